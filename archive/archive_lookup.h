// Lookups by path inside one open archive. Components are separated by '\' or
// '/'; names match without regard to the case of ASCII letters; Shift-JIS
// double-byte characters are never split.
#pragma once
#include <cstdint>

#include "archive/archive_container.h"

constexpr int kSearchKeyBytes = 1024;

// The search key of one path component: the same three fields as a NameRecord.
struct SearchKey {
  uint8_t bytes[kSearchKeyBytes];  // upper-cased component and 1-4 zero bytes; length * 4 count
  uint16_t checkValue;             // sum of those bytes, mod 65536
  uint16_t length;                 // in 4-byte units: (n + 4) / 4
};

// Fills key from name up to the first NUL or separator; count (may be null) gets the bytes read.
// A component longer than 1023 bytes gets length 0, which no name matches.
int BuildSearchKey(SearchKey* key, const char* name, int* count);
// Makes the sub-folder that key names the current folder: 0, or -1 with nothing moved.
int EnterSubFolder(ArchiveObject* archive, const SearchKey* key);
// Moves the current folder along path: 0 when it led to a folder. On -1 the folder stays where
// the walk stopped, or where it started when restore is 1. keyOut (may be null) gets the last key
// built.
int ChangeArchiveFolder(ArchiveObject* archive, const char* path, unsigned char restore,
                        SearchKey* keyOut);
// The entry of the file path names, or null; the current folder is left as it was.
FileEntry* FindFileEntry(ArchiveObject* archive, const char* path);
// 0 and the file's position in the archive and its size (outputs may be null); -1 untouched
// otherwise.
int GetEntryLocation(ArchiveObject* archive, const char* path, uint32_t* position, uint32_t* size);

// 1 when the entry is stored LZ-compressed (versions 2 and 3 only).
int IsCompressedEntry(const ArchiveObject* archive, const FileEntry* entry);
