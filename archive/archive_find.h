// Folder search with wildcards: the names of one folder that match a pattern ('*'
// and '?'), inside an archive or, where no archive stands for the path, on disk
// through the plain find. Slots 10 to 12 of the kit's file-function table.
#pragma once
#include <cstdint>

#include "archive/archive_container.h"
#include "host/plain_find.h"

constexpr int kSearchTextBytes = 256;  // a folder or name part: 255 characters and the NUL

// Searches and find handles are named by slots of tables of their own, never by an
// address: value = tag | generation << 9 | slot. The generation changes each time a
// slot is taken, so a closed value stays refused after its slot has been reused. The
// tags keep search values, find handles and file handles (0xF0000000) apart; no value
// is -1 or 0.
constexpr int kArchiveSearchSlots = 512;           // open ArchiveSearches; a further first gives -1
constexpr int kFindStateSlots = 512;               // open FindHandles; a further first gives -1
constexpr unsigned kSearchValueTag = 0x53000000u;  // 'S'
constexpr unsigned kFindHandleTag = 0x46000000u;   // 'F'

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
int SplitPath(const char* path, char* name, char* folder);          // outs kSearchTextBytes, may be null; 0, -1 (outs empty) when a part does not fit

int ArchiveSearchFirst(ArchiveObject* archive, const char* path, FindRecord* record);  // a search, or -1
int ArchiveSearchNext(int search, FindRecord* record);                                // 0 on a hit, -1 (also for a value that names no search)
int ArchiveSearchStep(ArchiveSearch* search, FindRecord* record);                     // 0 on a hit (index left on it), -1 exhausted
int ArchiveSearchClose(int search);                                                   // 0, or -1 for a value that names no search
ArchiveSearch* ArchiveSearchOf(int search);                                           // the open search a value names, or null

FindHandle ArchiveFindFirst(const char* pattern, FindRecord* record);  // slot 10: a handle, or -1
int ArchiveFindNext(FindHandle handle, FindRecord* record);            // slot 11: 0 on a hit, -1
int ArchiveFindClose(FindHandle handle);                               // slot 12: 0, or -1 for a value that names no search
FindState* FindStateOf(FindHandle handle);                             // the open state a handle names, or null
// clang-format on
