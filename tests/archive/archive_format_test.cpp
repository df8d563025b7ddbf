// One small archive laid out byte by byte from docs/archive-format.md, without the reader's
// record structs or key code, so a change to the record layout or the key shows here even
// when the writer in tests/support changes along with the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/archive/archive_test_support.h"

namespace {

void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

// A NameRecord: key length in 4-byte units, check sum, upper-cased key with 1 to 4 zero bytes,
// the name and its NUL, padded to 4 bytes. ASCII names only.
Bytes NameRecordOf(const std::string& name) {
  Bytes key;
  for (char c : name) key.push_back(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
  const size_t units = (name.size() + 4) / 4;
  key.resize(units * 4, 0);
  uint16_t check = 0;
  for (uint8_t b : key) check = static_cast<uint16_t>(check + b);
  Bytes record;
  PutU16(record, static_cast<uint16_t>(units));
  PutU16(record, check);
  record.insert(record.end(), key.begin(), key.end());
  PutBytes(record, name);
  record.push_back(0);
  while (record.size() % 4 != 0) record.push_back(0);
  return record;
}

// The two keys, as the format document gives their bytes.
const uint8_t kFirstKey[12] = {0x94, 0x5B, 0xBA, 0x92, 0x9A, 0xB5,
                               0x25, 0x29, 0x5F, 0xF6, 0xEE, 0xA4};

// The document's example LZ stream: D = 12, S = 18, E = 0xFF; decodes to "ABCDABCDDABC".
const Bytes kExampleStream = {0x0C, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xFF,
                              0x41, 0x42, 0x43, 0x44, 0xFF, 0x00, 0x03, 0xFF, 0x03};

constexpr uint64_t kCreated = 0x01D9A1B2C3D4E5F6;
constexpr uint64_t kAccessed = 0x0102030405060708;
constexpr uint64_t kWritten = 0x01DAF6E5D4C3B2A1;

// Where everything lies; each offset differs from every other, so a reader that takes one
// field for another finds something else.
struct Layout {
  uint16_t version;
  uint32_t entrySize;
  uint32_t directoryOffset = 24;   // the directory block right after the header
  uint32_t directorySize = 0;      // filled in
  uint32_t fileTableOffset = 0;    // in the directory block, filled in
  uint32_t folderTableOffset = 0;  // in the directory block, filled in
  uint32_t dataOffset = 0;         // after the block and 12 filler bytes, filled in
  // The root holds x.png ("hello, world"), lz.bin (the example stream, compressed from
  // version 2 on) and the folder SUB; SUB holds in.txt ("inner").
  uint32_t xPngData = 7;  // a few filler bytes open the data area
  uint32_t lzData = 7 + 12;
  uint32_t innerData = 0;  // filled in
};

struct BuiltArchive {
  Layout layout;
  Bytes plain;
};

BuiltArchive Build(uint16_t version) {
  Layout l{.version = version, .entrySize = version < 2 ? 40u : 44u};
  const bool compressed = version >= 2;
  const Bytes lzStored = compressed ? kExampleStream : Text("ABCDABCDDABC");
  l.innerData = l.lzData + static_cast<uint32_t>(lzStored.size()) + 3;

  // Name table at offset 0 of the directory block.
  Bytes directory;
  const uint32_t xPngName = static_cast<uint32_t>(directory.size());
  const Bytes xPng = NameRecordOf("x.png");
  directory.insert(directory.end(), xPng.begin(), xPng.end());
  const uint32_t lzName = static_cast<uint32_t>(directory.size());
  const Bytes lz = NameRecordOf("lz.bin");
  directory.insert(directory.end(), lz.begin(), lz.end());
  const uint32_t subName = static_cast<uint32_t>(directory.size());
  const Bytes sub = NameRecordOf("SUB");
  directory.insert(directory.end(), sub.begin(), sub.end());
  const uint32_t innerName = static_cast<uint32_t>(directory.size());
  const Bytes inner = NameRecordOf("in.txt");
  directory.insert(directory.end(), inner.begin(), inner.end());

  // Folder table first, then the file-entry table: the order is the header's business.
  l.folderTableOffset = static_cast<uint32_t>(directory.size());
  const uint32_t rootRecord = 0, subRecord = 16;
  PutU32(directory, 0);  // root: unused, no parent, 3 entries from offset 0
  PutU32(directory, 0xFFFFFFFF);
  PutU32(directory, 3);
  PutU32(directory, 0);
  PutU32(directory, 0);  // SUB: unused, parent the root, 1 entry after the root's three
  PutU32(directory, rootRecord);
  PutU32(directory, 1);
  PutU32(directory, 3 * l.entrySize);
  for (int i = 0; i < 8; ++i) directory.push_back(0xEE);  // filler between the tables

  l.fileTableOffset = static_cast<uint32_t>(directory.size());
  auto entry = [&](uint32_t name, uint32_t attributes, uint32_t offset, uint32_t size,
                   uint32_t stored) {
    PutU32(directory, name);
    PutU32(directory, attributes);
    PutU64(directory, kCreated);
    PutU64(directory, kAccessed);
    PutU64(directory, kWritten);
    PutU32(directory, offset);
    PutU32(directory, size);
    if (l.entrySize == 44) PutU32(directory, stored);
  };
  entry(xPngName, 0x20, l.xPngData, 12, 0xFFFFFFFF);
  entry(lzName, 0x20, l.lzData, 12, compressed ? 18 : 0xFFFFFFFF);
  entry(subName, 0x10, subRecord, 0, 0xFFFFFFFF);
  entry(innerName, 0x20, l.innerData, 5, 0xFFFFFFFF);
  l.directorySize = static_cast<uint32_t>(directory.size());
  l.dataOffset = l.directoryOffset + l.directorySize + 12;

  Bytes data(l.xPngData, 0xDD);
  PutBytes(data, "hello, world");
  data.insert(data.end(), lzStored.begin(), lzStored.end());
  data.insert(data.end(), 3, 0xDD);
  PutBytes(data, "inner");
  data.insert(data.end(), 5, 0xDD);

  Bytes plain;
  PutBytes(plain, "DX");
  PutU16(plain, l.version);
  PutU32(plain, l.directorySize);
  PutU32(plain, l.dataOffset);
  PutU32(plain, l.directoryOffset);
  PutU32(plain, l.fileTableOffset);
  PutU32(plain, l.folderTableOffset);
  plain.insert(plain.end(), directory.begin(), directory.end());
  plain.insert(plain.end(), 12, 0xCC);
  plain.insert(plain.end(), data.begin(), data.end());
  return {l, plain};
}

Bytes Scramble(const Bytes& plain, bool secondKey) {
  Bytes stored = plain;
  for (size_t p = 0; p < stored.size(); ++p) stored[p] ^= secondKey ? 0xA9 : kFirstKey[p % 12];
  return stored;
}

enum class Open { kImage, kDisk, kMemory };

struct FormatCase {
  uint16_t version;
  bool secondKey;
  Open open;
};

class HandMadeArchive : public testing::TestWithParam<FormatCase> {};

TEST_P(HandMadeArchive, ReadsAsTheFormatLaysItOut) {
  const FormatCase& c = GetParam();
  const BuiltArchive built = Build(c.version);
  const Layout& l = built.layout;
  const Bytes stored = Scramble(built.plain, c.secondKey);
  Bytes image = stored;
  TempFolder folder;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  switch (c.open) {
    case Open::kImage:
      ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
      break;
    case Open::kDisk:
      ASSERT_EQ(OpenArchiveOnDisk(&archive, folder.Save("hand.dxa", stored).c_str()), 0);
      break;
    case Open::kMemory:
      ASSERT_EQ(OpenArchiveInMemory(&archive, folder.Save("hand.dxa", stored).c_str(), 0), 0);
      break;
  }
  const uint8_t* key = c.secondKey ? SecondArchiveKey.bytes : kFirstKey;
  EXPECT_EQ(Bytes(archive.key.bytes, archive.key.bytes + 12), Bytes(key, key + 12));

  // The header, field by field.
  EXPECT_EQ(archive.header.signature, 0x5844);
  EXPECT_EQ(archive.header.version, l.version);
  EXPECT_EQ(archive.header.directorySize, l.directorySize);
  EXPECT_EQ(archive.header.dataOffset, l.dataOffset);
  EXPECT_EQ(archive.header.directoryOffset, l.directoryOffset);
  EXPECT_EQ(archive.header.fileTableOffset, l.fileTableOffset);
  EXPECT_EQ(archive.header.folderTableOffset, l.folderTableOffset);

  // The root's record and the entries, field by field.
  const FolderRecord* root = archive.currentFolder;
  EXPECT_EQ(root->parentOffset, 0xFFFFFFFFu);
  EXPECT_EQ(root->entryCount, 3u);
  EXPECT_EQ(root->firstEntryOffset, 0u);
  const FileEntry* x = FindFileEntry(&archive, "X.PNG");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(x), archive.directory + l.fileTableOffset);
  EXPECT_EQ(x->nameOffset, 0u);
  EXPECT_EQ(x->attributes, 0x20u);
  EXPECT_EQ(x->created, kCreated);
  EXPECT_EQ(x->lastAccessed, kAccessed);
  EXPECT_EQ(x->lastWritten, kWritten);
  EXPECT_EQ(x->dataOffset, l.xPngData);
  EXPECT_EQ(x->dataSize, 12u);
  EXPECT_EQ(IsCompressedEntry(&archive, x), 0);
  const FileEntry* lz = FindFileEntry(&archive, "lz.bin");
  ASSERT_NE(lz, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(lz),
            archive.directory + l.fileTableOffset + l.entrySize);
  EXPECT_EQ(IsCompressedEntry(&archive, lz), c.version >= 2 ? 1 : 0);
  if (c.version >= 2) {
    EXPECT_EQ(lz->storedSize, 18u);
  }

  // Positions and contents, taken from the stored bytes with the document's key.
  auto content = [&](const char* path, uint32_t expectedPosition) -> std::string {
    uint32_t position = 0, size = 0;
    if (GetEntryLocation(&archive, path, &position, &size) != 0) return "<missing>";
    EXPECT_EQ(position, expectedPosition) << path;
    const FileEntry* entry = FindFileEntry(&archive, path);
    const uint32_t length = IsCompressedEntry(&archive, entry) ? entry->storedSize : size;
    if (uint64_t{position} + length > stored.size()) return "<outside>";
    Bytes bytes(stored.begin() + position, stored.begin() + position + length);
    for (uint32_t i = 0; i < length; ++i)
      bytes[i] ^= c.secondKey ? 0xA9 : kFirstKey[(position + i) % 12];
    if (!IsCompressedEntry(&archive, entry)) return std::string(bytes.begin(), bytes.end());
    std::string decoded(size, '\0');
    EXPECT_EQ(ArchiveLzDecodeChecked(bytes.data(), length, decoded.data(), size), 0) << path;
    return decoded;
  };
  EXPECT_EQ(content("x.png", l.dataOffset + l.xPngData), "hello, world");
  EXPECT_EQ(content("LZ.BIN", l.dataOffset + l.lzData), "ABCDABCDDABC");
  EXPECT_EQ(content("sub/IN.TXT", l.dataOffset + l.innerData), "inner");
  EXPECT_EQ(content("in.txt", 0), "<missing>");
  EXPECT_EQ(content("SUB", 0), "<missing>");  // a folder never answers a file lookup

  // The sub-folder's record and its way back up.
  ASSERT_EQ(ChangeArchiveFolder(&archive, "sub", 0, nullptr), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(archive.currentFolder),
            archive.directory + l.folderTableOffset + 16);
  EXPECT_EQ(archive.currentFolder->parentOffset, 0u);
  EXPECT_EQ(archive.currentFolder->entryCount, 1u);
  EXPECT_EQ(archive.currentFolder->firstEntryOffset, 3 * l.entrySize);
  EXPECT_EQ(content("in.txt", l.dataOffset + l.innerData), "inner");
  ASSERT_EQ(ChangeArchiveFolder(&archive, "..", 0, nullptr), 0);
  EXPECT_EQ(archive.currentFolder, root);

  // In memory, the unscrambled bytes lie at the entry's position.
  if (c.open != Open::kDisk) {
    const uint8_t* bytes = static_cast<uint8_t*>(GetArchiveImage(&archive));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(Bytes(bytes, bytes + built.plain.size()), built.plain);
  }
  CloseArchive(&archive);
  EXPECT_EQ(image, stored);
}

TEST(ArchiveFormat, NameRecordMatchesTheDocumentsExample) {
  const Bytes record = NameRecordOf("x.png");
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 12),
            (Bytes{0x02, 0x00, 0x6B, 0x01, 0x58, 0x2E, 0x50, 0x4E, 0x47, 0x00, 0x00, 0x00}));
  SearchKey key;
  BuildSearchKey(&key, "x.png", nullptr);
  EXPECT_EQ(key.length, 2);
  EXPECT_EQ(key.checkValue, 0x016B);
}

std::vector<FormatCase> AllFormatCases() {
  std::vector<FormatCase> cases;
  for (uint16_t version : {0, 1, 2, 3})
    for (bool secondKey : {false, true})
      for (Open open : {Open::kImage, Open::kDisk, Open::kMemory})
        cases.push_back({version, secondKey, open});
  return cases;
}

std::string FormatCaseName(const testing::TestParamInfo<FormatCase>& info) {
  static const char* const opens[] = {"image", "disk", "memory"};
  const FormatCase& c = info.param;
  return "v" + std::to_string(c.version) + (c.secondKey ? "_second_" : "_first_") +
         opens[static_cast<int>(c.open)];
}

INSTANTIATE_TEST_SUITE_P(ArchiveFormat, HandMadeArchive, testing::ValuesIn(AllFormatCases()),
                         FormatCaseName);

}  // namespace
