// Folder search with wildcards: the names of one folder that match a pattern ('*'
// and '?'), inside an archive or, where no archive stands for the path, on disk
// through the plain find. Slots 10 to 12 of the kit's file-function table.
#pragma once
#include <cstdint>

#include "archive/archive_container.h"
#include "host/plain_find.h"

constexpr int kSearchTextBytes = 256;  // a folder or name part: 255 characters and the NUL

// One search inside an open archive.
struct ArchiveSearch {
  ArchiveObject* archive;  // not owned; the FindState above it holds the reference
  char pattern[260];       // the name part, upper-cased
  FolderRecord* folder;    // the folder searched, inside the directory block
  int32_t nextIndex;       // where the next step starts: 0 ".", 1 ".." (not in the root), entries
};

// The state behind a FindHandle.
struct FindState {
  int32_t inArchive;    // 1 in an archive, 0 the plain find
  int32_t archiveSlot;  // the archive's table slot, holding one reference
  int32_t inner;        // the plain find's handle, or the ArchiveSearch's
};

using FindHandle = int;  // -1 is never valid

// clang-format off
int MatchWildcard(const char* text, const char* pattern);           // 0 on a match, -1 otherwise
int SplitPath(const char* path, char* name, char* folder);          // outs kSearchTextBytes, may be null; 0, -1 when a part does not fit

int ArchiveSearchFirst(ArchiveObject* archive, const char* path, FindRecord* record);  // a search, or -1
int ArchiveSearchNext(int search, FindRecord* record);                                // 0 on a hit, -1
int ArchiveSearchStep(ArchiveSearch* search, FindRecord* record);                     // 0 on a hit (index left on it), -1 exhausted
int ArchiveSearchClose(int search);                                                   // 0

FindHandle ArchiveFindFirst(const char* pattern, FindRecord* record);  // slot 10: a handle, or -1
int ArchiveFindNext(FindHandle handle, FindRecord* record);            // slot 11: 0 on a hit, -1
int ArchiveFindClose(FindHandle handle);                               // slot 12: 0, or -1 for a value that names no search
// clang-format on
