// Dates of files and archive entries.
#pragma once
#include <cstdint>

struct DateTime {
  int year;
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
};

// A FILETIME (100 ns units since 1601-01-01 UTC) as local time.
void FileTimeToDateTime(uint64_t fileTime, DateTime* out);
