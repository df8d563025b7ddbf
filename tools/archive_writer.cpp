#include "tools/archive_writer.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "archive/archive_key.h"

namespace {

bool IsLead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsLead(c) && i + 1 < path.size()) {
      part += path[i];
      part += path[++i];
    } else if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

struct Node {
  std::string name;
  std::string path;  // as the item gave it
  bool folder = false;
  const WriterItem* item = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  uint32_t entryOffset = 0;   // in the file-entry table
  uint32_t folderOffset = 0;  // in the folder table
  uint32_t firstChild = 0;    // in the file-entry table
};

template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

void Append(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + size);
}

Node* ChildFolder(Node* parent, const std::string& name) {
  for (auto& child : parent->children)
    if (child->folder && child->name == name) return child.get();
  parent->children.push_back(std::make_unique<Node>());
  Node* node = parent->children.back().get();
  node->name = name;
  node->folder = true;
  return node;
}

}  // namespace

std::vector<uint8_t> NameRecordBytes(const std::string& name) {
  std::vector<uint8_t> key;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsLead(c) && i + 1 < name.size()) {
      key.push_back(c);
      key.push_back(static_cast<uint8_t>(name[++i]));
    } else {
      key.push_back(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
  }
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

std::vector<uint8_t> ScrambleArchive(const std::vector<uint8_t>& plain, bool secondKey) {
  ArchiveKey key;
  if (secondKey) {
    key = SecondArchiveKey;
  } else {
    BuildArchiveKey(&key);
  }
  std::vector<uint8_t> bytes = plain;
  UnscrambleBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, key);
  return bytes;
}

WrittenArchive WriteArchive(const std::vector<WriterItem>& items, const WriterOptions& options) {
  if (options.version < 0 || options.version > 3) throw std::invalid_argument("version");
  Node root;
  root.folder = true;
  for (const WriterItem& item : items) {
    const std::vector<std::string> parts = SplitPath(item.path);
    if (parts.empty()) throw std::invalid_argument("empty path");
    Node* folder = &root;
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i == 0 ? "" : "/") + parts[i];
      folder = ChildFolder(folder, parts[i]);
      if (folder->path.empty()) folder->path = prefix;
    }
    Node* node;
    if (item.folder) {
      node = ChildFolder(folder, parts.back());
    } else {
      folder->children.push_back(std::make_unique<Node>());
      node = folder->children.back().get();
      node->name = parts.back();
    }
    node->item = &item;
    node->path = item.path;
  }

  // Folders in breadth-first order; each folder's entries lie together.
  std::vector<Node*> folders{&root};
  for (size_t i = 0; i < folders.size(); ++i)
    for (auto& child : folders[i]->children)
      if (child->folder) folders.push_back(child.get());

  const uint32_t entrySize = options.version < 2 ? 40 : 44;
  std::vector<uint8_t> names;
  std::vector<uint8_t> entries;
  std::vector<uint8_t> folderTable(folders.size() * sizeof(FolderRecord));
  std::vector<uint8_t> data;
  for (size_t i = 0; i < folders.size(); ++i)
    folders[i]->folderOffset = static_cast<uint32_t>(i * 16);
  uint32_t nextEntry = 0;
  for (Node* folder : folders) {
    folder->firstChild = nextEntry;
    for (auto& child : folder->children) {
      child->entryOffset = nextEntry;
      nextEntry += entrySize;
    }
  }
  entries.resize(nextEntry);

  WrittenArchive result;
  result.folderOffsets[""] = 0;
  for (Node* folder : folders) {
    for (auto& child : folder->children) {
      const uint32_t nameOffset = static_cast<uint32_t>(names.size());
      const std::vector<uint8_t> record = NameRecordBytes(child->name);
      Append(names, record.data(), record.size());
      FileEntry entry{};
      entry.nameOffset = nameOffset;
      entry.attributes = child->folder ? kFolderAttribute : 0x20;
      if (child->item != nullptr) {
        entry.created = child->item->created;
        entry.lastWritten = child->item->lastWritten;
      }
      entry.storedSize = kStoredUncompressed;
      if (child->folder) {
        entry.dataOffset = child->folderOffset;
        entry.dataSize = 0;
      } else {
        const WriterItem& item = *child->item;
        entry.dataOffset = static_cast<uint32_t>(data.size());
        entry.dataSize = static_cast<uint32_t>(item.data.size());
        std::vector<uint8_t> stream;
        if (item.compress && options.version >= 2) {
          if (options.storeWhatBarelyShrinks) {
            LzCompressWhereItPays(item.data.data(), item.data.size(), options.lz, &stream);
          } else {
            stream = LzCompress(item.data, options.lz);
          }
        }
        if (!stream.empty()) {
          entry.storedSize = static_cast<uint32_t>(stream.size());
          Append(data, stream.data(), stream.size());
        } else {
          Append(data, item.data.data(), item.data.size());
        }
      }
      std::memcpy(entries.data() + child->entryOffset, &entry, entrySize);
      if (!child->path.empty()) result.entryOffsets[child->path] = child->entryOffset;
    }
    FolderRecord record{};
    record.unused = 0;
    record.parentOffset = kNoParentFolder;
    record.entryCount = static_cast<uint32_t>(folder->children.size());
    record.firstEntryOffset = folder->firstChild;
    for (Node* parent : folders)
      for (auto& child : parent->children)
        if (child.get() == folder) record.parentOffset = parent->folderOffset;
    std::memcpy(folderTable.data() + folder->folderOffset, &record, sizeof record);
    if (!folder->path.empty()) result.folderOffsets[folder->path] = folder->folderOffset;
  }

  std::vector<uint8_t> directory = names;
  const uint32_t fileTableOffset = static_cast<uint32_t>(directory.size());
  Append(directory, entries.data(), entries.size());
  for (auto& [path, offset] : result.entryOffsets) offset += fileTableOffset;
  const uint32_t folderTableOffset = static_cast<uint32_t>(directory.size());
  Append(directory, folderTable.data(), folderTable.size());

  ArchiveHeader& header = result.header;
  header.signature = kArchiveSignature;
  header.version = static_cast<uint16_t>(options.version);
  header.directorySize = static_cast<uint32_t>(directory.size());
  header.fileTableOffset = fileTableOffset;
  header.folderTableOffset = folderTableOffset;
  if (options.directoryFirst) {
    header.directoryOffset = sizeof(ArchiveHeader);
    header.dataOffset = sizeof(ArchiveHeader) + header.directorySize;
  } else {
    header.dataOffset = sizeof(ArchiveHeader);
    header.directoryOffset = sizeof(ArchiveHeader) + static_cast<uint32_t>(data.size());
  }
  std::vector<uint8_t>& plain = result.plain;
  Append(plain, &header, sizeof header);
  if (options.directoryFirst) {
    Append(plain, directory.data(), directory.size());
    Append(plain, data.data(), data.size());
  } else {
    Append(plain, data.data(), data.size());
    Append(plain, directory.data(), directory.size());
  }
  result.bytes = ScrambleArchive(plain, options.secondKey);
  return result;
}

std::string SaveArchiveFile(const std::string& linuxPath, const std::vector<uint8_t>& bytes) {
  std::ofstream file(linuxPath, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + linuxPath);
  return "Z:" + linuxPath;
}
