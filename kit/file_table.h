// The table through which the kit's loaders reach every file. Handles are
// slot | 0xF0000000 (0 = the open failed); the loaders call nothing else.
#pragma once
#include <cstddef>

struct FindRecord;

using FileHandle = int;

struct FileFunctionTable {
  FileHandle (*open)(const char* path, int cache, int third, int async);  // 1
  int (*close)(FileHandle handle);                                        // 2
  long long (*tell)(FileHandle handle);                                   // 3
  int (*seek)(FileHandle handle, long long offset, int origin);           // 4
  long long (*read)(void* buffer, size_t size, size_t count, FileHandle handle);  // 5
  int (*eof)(FileHandle handle);                                          // 6: -1 at the end
  int (*idle)(FileHandle handle);                                         // 7: 1 idle
  int (*setCurrentDir)(const char* path);                                 // 8
  int (*getCurrentDir)(char* buffer);                                     // 9: buffer of 256 bytes
  int (*findFirst)(const char* pattern, FindRecord* record);              // 10
  int (*findNext)(int find, FindRecord* record);                          // 11
  int (*findClose)(int find);                                             // 12
  long long (*streamTell)(FileHandle handle);                             // 13 -> 3
  int (*streamSeek)(FileHandle handle, long long offset, int origin);     // 14 -> 4
  long long (*streamRead)(void* buffer, size_t size, size_t count, FileHandle handle);  // 15 -> 5
  int (*streamEof)(FileHandle handle);                                    // 16 -> 6
  int (*streamIdle)(FileHandle handle);                                   // 17 -> 7
  int (*streamClose)(FileHandle handle);                                  // 18 -> 2
  long long (*memoryTell)(FileHandle handle);                             // 19..24: the same over memory
  int (*memorySeek)(FileHandle handle, long long offset, int origin);
  long long (*memoryRead)(void* buffer, size_t size, size_t count, FileHandle handle);
  int (*memoryEof)(FileHandle handle);
  int (*memoryIdle)(FileHandle handle);
  int (*memoryClose)(FileHandle handle);
};

FileFunctionTable* GetFileFunctionTable();  // the kit's one table
