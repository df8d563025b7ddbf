/*
 * Builds archives in a streaming way. PlanArchive turns the items into a tree of WriterNodes,
 * orders the folders breadth-first and fixes every table offset, the directory size and where the
 * data area starts. PutArchiveFile then writes each file, scrambled and maybe compressed, at the
 * next free data position. FinishArchive writes the directory and, last of all, the header at
 * position 0. All shared state lives in the StreamingArchive, so the calls must run in that order,
 * and WriteArchive runs them into memory.
 */
#include "tools/archive_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "archive/archive_key.h"
#include "host/sjis.h"

// One node per folder or file. PlanArchive fills in the table offsets, and PutArchiveFile fills in
// dataOffset, dataSize and storedSize.
struct WriterNode {
  std::string name;
  std::string path;  // as the item gave it
  bool folder = false;
  bool compress = false;
  uint64_t created = 0;
  uint64_t lastWritten = 0;
  WriterNode* parent = nullptr;
  std::vector<std::unique_ptr<WriterNode>> children;
  uint32_t entryOffset = 0;   // in the file-entry table
  uint32_t folderOffset = 0;  // in the folder table
  uint32_t firstChild = 0;    // in the file-entry table
  uint32_t nameOffset = 0;    // in the name table
  uint32_t dataOffset = 0;    // a file's bytes, from the data area
  uint32_t dataSize = 0;
  // Stays kStoredUncompressed unless compression yields a non-empty stream.
  uint32_t storedSize = kStoredUncompressed;
  size_t item = 0;  // a file's index among the items planned (each file is one item's own node)
};

StreamingArchive::StreamingArchive() = default;
StreamingArchive::~StreamingArchive() = default;

namespace {

// Empty parts are dropped, so "a//b/" gives {"a", "b"} and "//" gives nothing; PlanArchive refuses
// the latter as an empty path.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  const char* part = path.c_str();
  while (const char* separator = SjisFindSeparator(part)) {
    if (separator != part) parts.emplace_back(part, separator);
    part = separator + 1;
  }
  if (*part != '\0') parts.emplace_back(part);
  return parts;
}

// Copies the value's raw bytes at offset at, so out must already be large enough.
template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

void Append(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + size);
}

WriterNode* AddChild(WriterNode* parent, const std::string& name, bool folder) {
  parent->children.push_back(std::make_unique<WriterNode>());
  WriterNode* node = parent->children.back().get();
  node->name = name;
  node->folder = folder;
  node->parent = parent;
  return node;
}

// Reuses a folder of the same name, so "sub/empty.bin" and "sub/deep/long.bin" share one "sub"
// node. Files always get a new node through AddChild.
WriterNode* ChildFolder(WriterNode* parent, const std::string& name) {
  for (auto& child : parent->children)
    if (child->folder && child->name == name) return child.get();
  return AddChild(parent, name, true);
}

ArchiveKey KeyFor(bool secondKey) {
  ArchiveKey key;
  if (secondKey) {
    key = SecondArchiveKey;
  } else {
    BuildArchiveKey(&key);
  }
  return key;
}

std::string LimitFailure() {
  return "the archive would pass the format's limit of " + std::to_string(kArchiveSizeLimit) +
         " bytes (2 GiB)";
}

// Scrambles plain bytes for their place in the file and hands them on, within the limit.
bool WriteScrambled(StreamingArchive* archive, uint64_t position, uint8_t* bytes, size_t size) {
  // The end position is checked before anything is scrambled, so a refused chunk leaves the buffer
  // untouched and nothing is written.
  if (!FitsArchiveLimit(position + size)) {
    archive->failure = LimitFailure();
    return false;
  }
  archive->failure.clear();
  // Returning here keeps an empty buffer's data() from reaching the scrambler or the write
  // callback.
  if (size == 0) return true;  // an empty file has no bytes (and maybe no buffer)
  // Scrambles in place with the chunk's file position, so each chunk is prepared for where it
  // lands and chunks can go out in any order. The caller's buffer is changed.
  UnscrambleBytes(bytes, static_cast<uint32_t>(size), static_cast<int32_t>(position), archive->key);
  return archive->write(position, bytes, size);
}

// Lays out the name table, then each folder's entries in breadth-first order, then one record per
// folder, matching the offsets PlanArchive assigned.
std::vector<uint8_t> DirectoryBytes(const StreamingArchive& archive) {
  const uint32_t entrySize = FileEntrySize(static_cast<uint16_t>(archive.options.version));
  std::vector<uint8_t> directory = archive.names;
  for (const WriterNode* folder : archive.folders) {
    for (const auto& child : folder->children) {
      FileEntry entry{};
      entry.nameOffset = child->nameOffset;
      entry.attributes = child->folder ? kFolderAttribute : 0x20;
      entry.created = child->created;
      entry.lastWritten = child->lastWritten;
      entry.dataOffset = child->folder ? child->folderOffset : child->dataOffset;
      entry.dataSize = child->dataSize;
      entry.storedSize = child->storedSize;
      // Only entrySize bytes of the FileEntry are copied, since that size depends on the format
      // version.
      Append(directory, &entry, entrySize);
    }
  }
  for (const WriterNode* folder : archive.folders) {
    FolderRecord record{};
    // Only the root has no parent.
    record.parentOffset = folder->parent ? folder->parent->folderOffset : kNoParentFolder;
    record.entryCount = static_cast<uint32_t>(folder->children.size());
    record.firstEntryOffset = folder->firstChild;
    Append(directory, &record, sizeof record);
  }
  return directory;
}

}  // namespace

bool Utf8ToArchiveName(const std::string& utf8, std::string* sjis) {
  // JIS character -> the CP932 character of the same code, each in UTF-8.
  static const char* const kJisToCp932[][2] = {
      {"\u301C", "\uFF5E"},  // WAVE DASH -> FULLWIDTH TILDE (0x8160)
      {"\u2016", "\u2225"},  // DOUBLE VERTICAL LINE -> PARALLEL TO (0x8161)
      {"\u2212", "\uFF0D"},  // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS (0x817C)
      {"\u00A2", "\uFFE0"},  // CENT SIGN -> FULLWIDTH CENT SIGN (0x8191)
      {"\u00A3", "\uFFE1"},  // POUND SIGN -> FULLWIDTH POUND SIGN (0x8192)
      {"\u00AC", "\uFFE2"},  // NOT SIGN -> FULLWIDTH NOT SIGN (0x81CA)
      {"\u2014", "\u2015"},  // EM DASH -> HORIZONTAL BAR (0x815C)
  };
  // UTF-8 is self-synchronising: a whole character's bytes match only that character.
  std::string text = utf8;
  for (const auto& [jis, cp932] : kJisToCp932) {
    for (size_t at = text.find(jis); at != std::string::npos;
         at = text.find(jis, at + std::strlen(cp932)))
      text.replace(at, std::strlen(jis), cp932);
  }
  return Utf8ToSjis(text, sjis);
}

std::string ArchiveNameKey(const std::string& name) {
  std::string key = name;
  SjisUpper(key.data());
  return key;
}

// Record layout: a 16-bit unit count, a 16-bit sum of the upper-cased key's bytes (wrapping), the
// key zero-padded to units*4 bytes, then the name with its NUL, padded to 4. For "top.txt",
// units=(7+4)/4=2, giving 4+8+8=20 bytes.
std::vector<uint8_t> NameRecordBytes(const std::string& name) {
  std::string text = ArchiveNameKey(name);
  std::vector<uint8_t> key(text.begin(), text.end());
  // The +4 keeps at least one zero byte after the key, even when its length is a multiple of 4.
  const size_t units = (key.size() + 4) / 4;
  uint16_t check = 0;
  for (uint8_t b : key) check = static_cast<uint16_t>(check + b);
  key.resize(units * 4, 0);
  std::vector<uint8_t> record(4);
  Put(record, 0, static_cast<uint16_t>(units));
  Put(record, 2, check);
  Append(record, key.data(), key.size());
  Append(record, name.c_str(), name.size() + 1);
  record.resize((record.size() + 3) / 4 * 4, 0);
  return record;
}

// Runs the same position-based transform from offset 0 over a whole image. WriteArchive uses it to
// recover the plain form of what it wrote.
std::vector<uint8_t> ScrambleArchive(const std::vector<uint8_t>& plain, bool secondKey) {
  std::vector<uint8_t> bytes = plain;
  UnscrambleBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, KeyFor(secondKey));
  return bytes;
}

bool PlanArchive(StreamingArchive* archive, const std::vector<WriterItem>& items,
                 const WriterOptions& options, ArchiveWriteFunction write) {
  // Every field is reset before validation, so a reused StreamingArchive starts clean even when
  // planning fails.
  archive->options = options;
  archive->write = std::move(write);
  archive->key = KeyFor(options.secondKey);
  archive->root = std::make_unique<WriterNode>();
  archive->root->folder = true;
  archive->items.clear();
  archive->fileOrder.clear();
  archive->dataSize = 0;
  archive->failure.clear();
  if (options.version < 0 || options.version > 3) {
    archive->failure = "no such format version";
    return false;
  }
  for (const WriterItem& item : items) {
    const std::vector<std::string> parts = SplitPath(item.path);
    if (parts.empty()) {
      archive->failure = "an empty path";
      return false;
    }
    WriterNode* folder = archive->root.get();
    std::string prefix;
    // Creates the folders along the path. The first item to reach a folder gives it a "/"-joined
    // path.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i == 0 ? "" : "/") + parts[i];
      folder = ChildFolder(folder, parts[i]);
      if (folder->path.empty()) folder->path = prefix;
    }
    // A folder item merges with a folder another item's path already implied.
    WriterNode* node =
        item.folder ? ChildFolder(folder, parts.back()) : AddChild(folder, parts.back(), false);
    node->path = item.path;
    node->created = item.created;
    node->lastWritten = item.lastWritten;
    // Only versions 2 and up store compressed files.
    node->compress = item.compress && options.version >= 2;
    node->item = archive->items.size();
    archive->items.push_back(node);
  }

  // Folders in breadth-first order; each folder's entries lie together.
  std::vector<WriterNode*>& folders = archive->folders;
  folders.assign(1, archive->root.get());
  // Indexing rather than iterators, because push_back grows folders during the walk.
  for (size_t i = 0; i < folders.size(); ++i)
    for (auto& child : folders[i]->children)
      if (child->folder) folders.push_back(child.get());
  for (size_t i = 0; i < folders.size(); ++i)
    folders[i]->folderOffset = static_cast<uint32_t>(i * sizeof(FolderRecord));

  const uint64_t entrySize = FileEntrySize(static_cast<uint16_t>(options.version));
  uint64_t entryCount = 0;
  archive->names.clear();
  for (WriterNode* folder : folders) {
    // Must be set before the children are numbered, so it points at the folder's first entry.
    folder->firstChild = static_cast<uint32_t>(entryCount * entrySize);
    for (auto& child : folder->children) {
      child->entryOffset = static_cast<uint32_t>(entryCount++ * entrySize);
      child->nameOffset = static_cast<uint32_t>(archive->names.size());
      const std::vector<uint8_t> record = NameRecordBytes(child->name);
      Append(archive->names, record.data(), record.size());
      // Checked per record so a huge name table stops before its size could overflow a uint32_t
      // offset.
      if (!FitsArchiveLimit(archive->names.size())) {
        archive->failure = LimitFailure();
        return false;
      }
    }
  }
  const uint64_t directorySize =
      archive->names.size() + entryCount * entrySize + folders.size() * sizeof(FolderRecord);
  if (!FitsArchiveLimit(sizeof(ArchiveHeader) + directorySize)) {
    archive->failure = LimitFailure();
    return false;
  }
  archive->directorySize = static_cast<uint32_t>(directorySize);
  // With directoryFirst the data follows the directory. Otherwise it follows the header directly,
  // and FinishArchive puts the directory after the data.
  archive->dataOffset = sizeof(ArchiveHeader) + (options.directoryFirst ? directorySize : 0);

  // Directory order of the files. Streaming in this order gives the same bytes as WriteArchive.
  for (WriterNode* folder : folders)
    for (auto& child : folder->children)
      if (!child->folder) archive->fileOrder.push_back(child->item);
  return true;
}

uint64_t PlannedArchiveSize(const StreamingArchive& archive, uint64_t dataBytes) {
  return sizeof(ArchiveHeader) + archive.directorySize + dataBytes;
}

// Each file goes right after the ones already put, in calling order, so any order works. Each
// index should be put once, because dataSize only grows.
bool PutArchiveFile(StreamingArchive* archive, size_t index, std::vector<uint8_t>* data) {
  WriterNode* node = archive->items.at(index);
  const uint64_t position = archive->dataOffset + archive->dataSize;
  // A file to compress counts by its stream, which is known only once made.
  if (!node->compress && !FitsArchiveLimit(position + data->size())) {
    archive->failure = LimitFailure();
    return false;
  }
  // Relative to the data area, not the file.
  node->dataOffset = static_cast<uint32_t>(archive->dataSize);
  node->dataSize = static_cast<uint32_t>(data->size());
  node->storedSize = kStoredUncompressed;
  std::vector<uint8_t> stream;
  if (node->compress) {
    if (archive->options.storeWhatBarelyShrinks) {
      LzCompressWhereItPays(data->data(), data->size(), archive->options.lz, &stream);
    } else {
      stream = LzCompress(*data, archive->options.lz);
    }
  }
  std::vector<uint8_t>* bytes = data;
  // An empty stream means the raw bytes are stored: either no compression was asked for, or the
  // compressor gave nothing.
  if (!stream.empty()) {
    node->storedSize = static_cast<uint32_t>(stream.size());
    // Frees the input once the stream replaces it.
    std::vector<uint8_t>().swap(*data);
    bytes = &stream;
  }
  if (!WriteScrambled(archive, position, bytes->data(), bytes->size())) return false;
  // Reached only on success, so a refused file leaves the data area's end where it was.
  archive->dataSize += bytes->size();
  return true;
}

bool FinishArchive(StreamingArchive* archive) {
  const WriterOptions& options = archive->options;
  std::vector<uint8_t> directory = DirectoryBytes(*archive);
  ArchiveHeader& header = archive->header;
  header.signature = kArchiveSignature;
  header.version = static_cast<uint16_t>(options.version);
  header.directorySize = archive->directorySize;
  header.dataOffset = archive->dataOffset;
  header.fileTableOffset = static_cast<uint32_t>(archive->names.size());
  // The folder table is the directory's tail, and the file-entry table starts right after the
  // names.
  header.folderTableOffset = static_cast<uint32_t>(archive->directorySize -
                                                   archive->folders.size() * sizeof(FolderRecord));
  const uint64_t directoryOffset =
      options.directoryFirst ? sizeof(ArchiveHeader) : archive->dataOffset + archive->dataSize;
  // Checked before either write, so on failure neither the directory nor the header goes out.
  if (!FitsArchiveLimit(directoryOffset + directory.size())) {
    archive->failure = LimitFailure();
    return false;
  }
  header.directoryOffset = archive->directoryOffset = static_cast<uint32_t>(directoryOffset);
  // A copy is scrambled so archive->header stays readable.
  ArchiveHeader scrambled = header;
  // && skips the header if the directory write fails, so the header is always the final write.
  return WriteScrambled(archive, directoryOffset, directory.data(), directory.size()) &&
         WriteScrambled(archive, 0, reinterpret_cast<uint8_t*>(&scrambled), sizeof scrambled);
}

WrittenArchive WriteArchive(const std::vector<WriterItem>& items, const WriterOptions& options) {
  WrittenArchive result;
  std::vector<uint8_t>& bytes = result.bytes;
  auto keep = [&bytes](uint64_t position, const uint8_t* data, size_t size) {
    if (bytes.size() < position + size) bytes.resize(position + size);
    std::memcpy(bytes.data() + position, data, size);
    return true;
  };
  StreamingArchive archive;
  // A bad plan throws invalid_argument, while passing the size limit throws length_error.
  if (!PlanArchive(&archive, items, options, keep)) throw std::invalid_argument(archive.failure);
  for (size_t index : archive.fileOrder) {
    std::vector<uint8_t> data = items[index].data;
    if (!PutArchiveFile(&archive, index, &data)) throw std::length_error(archive.failure);
  }
  if (!FinishArchive(&archive)) throw std::length_error(archive.failure);
  result.header = archive.header;
  result.plain = ScrambleArchive(bytes, options.secondKey);
  const uint32_t fileTableOffset = archive.header.fileTableOffset;
  // The root maps to folder offset 0 under the empty path. Other paths map to offsets within their
  // tables.
  result.folderOffsets[""] = 0;
  for (const WriterNode* folder : archive.folders) {
    for (const auto& child : folder->children)
      if (!child->path.empty())
        result.entryOffsets[child->path] = fileTableOffset + child->entryOffset;
    if (!folder->path.empty()) result.folderOffsets[folder->path] = folder->folderOffset;
  }
  return result;
}

// Throws if the stream fails at any point. On success it returns the path with "Z:" in front.
std::string SaveArchiveFile(const std::string& linuxPath, const std::vector<uint8_t>& bytes) {
  std::ofstream file(linuxPath, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + linuxPath);
  return "Z:" + linuxPath;
}
