// Which archive stands for a path: a file named after a leading folder of the
// path's full path, with the extension DXA, lying in that folder's parent. The
// shallowest archive that opens wins; the path's last component is never tried.
// The last archive found is remembered, so paths under its folder need no probing.
// A candidate file that someone other than the user or root owns, or that everyone may
// write, counts as absent (PlainFileTrustedHandle), and probing goes on past it.
#pragma once

#include "archive/full_path.h"

struct LastArchiveCache {
  char archivePath[kFullPathBytes];  // as passed to OpenArchiveInTable (C:\GAMES\RPS\DATA.DXA)
  int prefixLength;                  // bytes of the archive's folder path; 0: empty
  int slot;                          // a hint only
};

// 0 when an archive stands for path: slot gets its table slot (one reference taken for the
// caller) and rest (kFullPathBytes, may be null) the path inside it. -1 when none does;
// nothing is taken or written then.
int FindArchiveForPath(const char* path, int* slot, char* rest);

LastArchiveCache* GetLastArchiveCache();  // the process's one cache entry

// Test hook: called with the path and hint of every table open made here
// (the cached archive and each probe), before the call; nullptr (the default) for none.
using ArchiveProbeObserver = void (*)(const char* candidate, int hint);
void SetArchiveProbeObserver(ArchiveProbeObserver observer);
