// Plain files, as the kit's file layer offers them. Direct mode (cache 0, async 0):
// opened and read on the caller's thread, always idle. Reader-thread mode (anything
// else): one reader thread per file for the file's lifetime; async lets a read return
// before its bytes arrive; cache adds a 128 KiB read-ahead buffer.
#pragma once
#include <cstddef>

// clang-format off
struct PlainFile;

// path is a Windows-style Shift-JIS path (see path_map.h). nullptr when it cannot be opened.
PlainFile* PlainFileOpen(const char* path, int cache, int third, int async);
int PlainFileClose(PlainFile* file);        // waits for the reader thread and ends it; 0
long long PlainFileTell(PlainFile* file);   // the position; a read moves it on as soon as it is issued
int PlainFileSeek(PlainFile* file, long long offset, int origin);  // origin 0 start, 1 current, 2 end;
                                                                   // -1 for a negative target, else 0
size_t PlainFileRead(void* buffer, size_t size, size_t count, PlainFile* file);  // whole items read
int PlainFileEof(PlainFile* file);          // -1 once a read found too little left, until a seek; else 0
int PlainFileIdle(PlainFile* file);         // 1 when no command is pending, 0 while one is

// Test hook: while held, the file's reader thread starts no command, so a test can
// see a posted read still pending. Closing the file lets it go. No effect in direct mode.
void PlainFileHoldReader(PlainFile* file, int hold);
// clang-format on

// Test hook: how many plain files are open now (opened and not yet closed), so a test can
// see that a failed or refused operation closed the file it opened.
int PlainFileOpenCount();
