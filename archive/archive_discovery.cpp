// Archive discovery. Called by the file functions and folder search on every path;
// builds the full path and opens candidate archives through the open-archive table.
#include "archive/archive_discovery.h"

#include <cstring>

#include "archive/archive_table.h"
#include "host/sjis.h"

namespace {

LastArchiveCache cache;  // empty at start; set by every successful probe, by nothing else
ArchiveProbeObserver probeObserver = nullptr;

int OpenCandidate(const char* candidate, int hint) {
  if (probeObserver != nullptr) probeObserver(candidate, hint);
  // Only the user's own or root's archives, which nobody else can write, stand for a folder:
  // in a shared folder such as /tmp anyone could plant one.
  return OpenTrustedArchiveInTable(candidate, hint);
}

// The end of the component that starts at p: the next separator or the terminator,
// double-byte characters taken whole.
const char* ComponentEnd(const char* p) {
  const char* separator = SjisFindSeparator(p);
  return separator != nullptr ? separator : p + std::strlen(p);
}

}  // namespace

int FindArchiveForPath(const char* path, int* slot, char* rest) {
  if (slot == nullptr) return -1;  // the reference taken would have no holder
  char full[kFullPathBytes];
  if (BuildFullPath(path, full) != 0) return -1;
  const int fullLength = static_cast<int>(std::strlen(full));

  int found = -1;
  const char* inside = nullptr;
  const int cached = cache.prefixLength;
  if (cached > 0 && fullLength > cached && std::memcmp(full, cache.archivePath, cached) == 0 &&
      IsPathSeparator(static_cast<unsigned char>(full[cached]))) {
    // Under the last archive's folder: that archive or none, without probing.
    found = OpenCandidate(cache.archivePath, cache.slot);
    if (found < 0) return -1;
    inside = full + cached + 1;
  } else {
    char candidate[kFullPathBytes];
    int prefixLength = 0;
    const char* p = full;
    if (full[0] == '\\' && full[1] == '\\') {
      std::memcpy(candidate, full, 2);  // UNC: probing starts at the server name
      prefixLength = 2;
      p += 2;
    }
    for (;;) {
      const char* end = ComponentEnd(p);
      if (*end == '\0' || end == p) return -1;  // the last component is never an archive's
      const int length = static_cast<int>(end - p);
      // The prefix, ".DXA" and the NUL must fit; deeper candidates would not fit either.
      if (prefixLength + length + 5 > kFullPathBytes) return -1;
      std::memcpy(candidate + prefixLength, p, static_cast<size_t>(length));
      prefixLength += length;
      std::memcpy(candidate + prefixLength, ".DXA", 5);
      found = OpenCandidate(candidate, -1);
      if (found >= 0) {
        std::memcpy(cache.archivePath, candidate, static_cast<size_t>(prefixLength) + 5);
        cache.prefixLength = prefixLength;
        cache.slot = found;
        inside = end + 1;
        break;
      }
      candidate[prefixLength++] = '\\';
      p = end + 1;
    }
  }

  // The rest is a part of the full path, so it fits a buffer of the full path's size.
  *slot = found;
  if (rest != nullptr) std::strcpy(rest, inside);
  return 0;
}

LastArchiveCache* GetLastArchiveCache() {
  return &cache;
}

void SetArchiveProbeObserver(ArchiveProbeObserver observer) {
  probeObserver = observer;
}
