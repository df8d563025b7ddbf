// Writes archives (the archive tool and the tests): any format version 0 to 3, either key, stored
// and LZ-compressed entries, Shift-JIS names, nested folders. The result is the archive file's
// bytes as stored, which is also the image form.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_container.h"
#include "tools/lz_compress.h"

struct WriterItem {
  std::string path;           // Shift-JIS; components separated by '\' or '/'
  std::vector<uint8_t> data;  // a file's bytes
  bool folder = false;        // an explicit folder (folders on a file's path are made anyway)
  bool compress = false;      // stored as an LZ stream (versions 2 and 3 only)
  uint64_t created = 0;       // FILETIME
  uint64_t lastWritten = 0;   // FILETIME
};

struct WriterOptions {
  int version = 3;
  bool secondKey = false;       // scramble with SecondArchiveKey instead of the first key
  bool directoryFirst = false;  // directory block before the data area (the reader fixes no order)
  // Entries to compress are stored as they are where their stream would save too little
  // (LzStoreRatherThanCompress), as the archive tool packs them. Off, every such entry
  // gets its stream, which tests of compressed entries need.
  bool storeWhatBarelyShrinks = false;
  LzCompressOptions lz = {};
};

struct WrittenArchive {
  std::vector<uint8_t> bytes;  // as stored: scrambled
  std::vector<uint8_t> plain;  // the same bytes unscrambled
  ArchiveHeader header;
  // Offset of each item's FileEntry in the directory block, by the path as given.
  std::map<std::string, uint32_t> entryOffsets;
  // Offset of each folder's FolderRecord in the folder table, by the path as given ("" is the
  // root).
  std::map<std::string, uint32_t> folderOffsets;
};

WrittenArchive WriteArchive(const std::vector<WriterItem>& items,
                            const WriterOptions& options = {});

// Scrambles plain archive bytes with the first key (or the second): for archives patched by hand.
std::vector<uint8_t> ScrambleArchive(const std::vector<uint8_t>& plain, bool secondKey = false);

// The NameRecord fields of a name, computed here independently of the reader.
std::vector<uint8_t> NameRecordBytes(const std::string& name);

// Saves bytes to a Linux path; returns the Windows-style path (Z:/...) the reader opens it by.
std::string SaveArchiveFile(const std::string& linuxPath, const std::vector<uint8_t>& bytes);
