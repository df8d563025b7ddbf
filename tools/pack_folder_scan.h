// pack_archive's look at the folder it packs: every file and sub-folder, named in Shift-JIS, and
// what it must leave out or refuse, said on stderr one line each.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive_writer.h"

struct PackEntry {
  std::string diskPath;  // the file on disk, below the folder as given
  WriterItem item;       // its place in the archive (Shift-JIS), kind and times; no data yet
  uint64_t size = 0;     // a file's length when seen
};

// "pack_archive: WHAT: REASON" on stderr.
void ReportPackProblem(const std::string& what, const std::string& reason);

// Collects the entries below `folder` (its real path in realFolder, what stat says of it in
// folderInfo). Symbolic links are followed only where they lead to something inside the folder;
// others are left out with a line each.
// False when the folder cannot be packed as it is (a sub-folder or file that cannot be read, a
// name the archive cannot hold apart from another or cannot write, a file over the format's
// limit), each reason said.
bool ScanPackFolder(const std::string& folder, const std::string& realFolder,
                    const struct stat& folderInfo, bool compress, std::vector<PackEntry>* entries);

// Whether `path` (a real path) is `folder` (a real path) or lies below it.
bool PathIsWithin(const std::string& path, const std::string& folder);
