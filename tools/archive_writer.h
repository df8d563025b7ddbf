// Writes archives (the archive tool and the tests): any format version 0 to 3, either key, stored
// and LZ-compressed entries, Shift-JIS names, nested folders.
//
// Two forms share one body of code. WriteArchive makes the whole archive in memory (the tests).
// The streaming form (PlanArchive, PutArchiveFile, FinishArchive) hands the archive's bytes,
// scrambled, to a write function at their place in the file, one file's bytes at a time, so only
// the directory stays in memory (the archive tool).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_container.h"
#include "tools/lz_compress.h"

struct WriterItem {
  std::string path;           // Shift-JIS; components separated by '\' or '/'
  std::vector<uint8_t> data;  // a file's bytes (WriteArchive; the streaming form takes them later)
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

// The longest archive the format allows: every position in it fits a signed 32-bit integer.
constexpr uint64_t kArchiveSizeLimit = 0x7FFFFFFF;
inline bool FitsArchiveLimit(uint64_t size) {
  return size <= kArchiveSizeLimit;
}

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

// Receives scrambled archive bytes for their position in the file; false when they could not be
// written (the function keeps its own reason).
using ArchiveWriteFunction =
    std::function<bool(uint64_t position, const uint8_t* bytes, size_t size)>;

struct WriterNode;

// An archive being written piece by piece: its directory, laid out from every entry's path before
// any file's bytes, and how far the data area has grown.
struct StreamingArchive {
  WriterOptions options;
  ArchiveWriteFunction write;
  ArchiveKey key = {};
  std::unique_ptr<WriterNode> root;
  std::vector<WriterNode*> folders;  // breadth-first, the root first: the folder table's order
  std::vector<WriterNode*> items;    // by the index of the item planned
  // Indexes of the file items in the order the data area holds them (each folder's files
  // together, as the file-entry table lists them).
  std::vector<size_t> fileOrder;
  std::vector<uint8_t> names;  // the name table
  uint32_t directorySize = 0;
  uint32_t dataOffset = 0;
  uint32_t directoryOffset = 0;
  uint64_t dataSize = 0;  // bytes in the data area so far
  ArchiveHeader header = {};
  std::string failure;  // why the last step failed: "" for the write function's own failure
  StreamingArchive();
  ~StreamingArchive();
};

// Lays out the directory of these items (their data is not looked at). False, with the reason in
// archive->failure, for a version the format lacks, an empty path or a directory past the limit.
bool PlanArchive(StreamingArchive* archive, const std::vector<WriterItem>& items,
                 const WriterOptions& options, ArchiveWriteFunction write);
// The least the archive can take once its files hold dataBytes bytes together.
uint64_t PlannedArchiveSize(const StreamingArchive& archive, uint64_t dataBytes);
// Compresses (as the item asked, where it pays) and writes the bytes of planned item `index`;
// *data is scrambled in place or released. False when the archive would pass the format's limit
// or the write function failed.
bool PutArchiveFile(StreamingArchive* archive, size_t index, std::vector<uint8_t>* data);
// Writes the directory and the header once every file is put.
bool FinishArchive(StreamingArchive* archive);

// Scrambles plain archive bytes with the first key (or the second): for archives patched by hand.
std::vector<uint8_t> ScrambleArchive(const std::vector<uint8_t>& plain, bool secondKey = false);

// A name on disk (UTF-8) as the archive holds it, in Shift-JIS as code page 932 writes it. The
// characters that JIS mappings give to a few Shift-JIS codes whose CP932 reading is another
// character (WAVE DASH U+301C for 0x8160, which CP932 reads as U+FF5E, and its kind) are written
// as those codes too. False when the name has no Shift-JIS form.
bool Utf8ToArchiveName(const std::string& utf8, std::string* sjis);

// A name's lookup key as the reader compares it: ASCII letters upper-cased, double-byte
// characters as they are. Names with equal keys cannot be told apart in one folder.
std::string ArchiveNameKey(const std::string& name);

// The NameRecord fields of a name, computed here independently of the reader.
std::vector<uint8_t> NameRecordBytes(const std::string& name);

// Saves bytes to a Linux path; returns the Windows-style path (Z:/...) the reader opens it by.
std::string SaveArchiveFile(const std::string& linuxPath, const std::vector<uint8_t>& bytes);
