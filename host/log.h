// The kit's log: lines appended to "Log.txt" in the log folder while the log is on.
#pragma once

// clang-format off
void WriteLogLine(const char* text);    // appends text (Shift-JIS) to Log.txt; nothing while the log is off
void SetLogEnabled(int on);             // the switch behind SetLogOutput; on at process start
int LogEnabled();                       // 1 while the log is on
void SetLogFolder(const char* folder);  // Windows-style Shift-JIS folder; until set, the current directory
// clang-format on
