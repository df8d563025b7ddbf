/*
 * Tests path lookup in an opened archive: how a path component becomes a SearchKey, how keys match
 * the name records the test writer produces, and how FindFileEntry, GetEntryLocation,
 * ChangeArchiveFolder and EnterSubFolder walk folders from the current one. Most tests build an
 * archive with WriteArchive, call ClearArchiveObject and then OpenArchiveImage on a buffer that
 * outlives the archive, and end with CloseArchive. The Lookups fixture turns each path into the
 * content it finds, decoding compressed entries, and checks that a lookup never moves the current
 * folder. The last tests patch single directory fields and require damaged parts to read as
 * missing without the image changing.
 */
#include "archive/archive_lookup.h"

#include <gtest/gtest.h>

#include "tests/archive/archive_test_support.h"

namespace {

// Shift-JIS names, written as bytes: a second byte of 0x5C (U+8868), a second
// byte that is a lower-case letter (U+FF22), half-width katakana.
const std::string kTable = "\x95\x5C";             // second byte is a backslash
const std::string kWideB = "\x82\x61";             // second byte is 'a'
const std::string kKatakana = "\xB1\xB2\xB3.txt";  // single-byte characters

// key.length counts 4-byte groups, so a key of length 2 yields 8 bytes here, zero fill included.
std::string KeyString(const SearchKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes), key.length * 4u);
}

// count is the number of input bytes the first component takes, up to but not including a
// separator; length is in 4-byte groups.
struct SearchKeyCase {
  const char* name;
  std::string input;
  int count;
  uint16_t length;
  std::string bytes;  // the key bytes that count, zero fill included
};

class SearchKeys : public testing::TestWithParam<SearchKeyCase> {};

// Filling the key with 0x77 first makes any byte BuildSearchKey leaves unwritten show up in the
// comparison. checkValue must be the 16-bit wrapping sum of the key bytes, where zero fill adds
// nothing. The last call checks that a null count pointer is accepted.
TEST_P(SearchKeys, HoldConvertedBytesCheckAndLength) {
  const SearchKeyCase& c = GetParam();
  SearchKey key;
  std::memset(&key, 0x77, sizeof key);
  int count = -1;
  EXPECT_EQ(BuildSearchKey(&key, c.input.c_str(), &count), 0);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(key.length, c.length);
  EXPECT_EQ(KeyString(key), c.bytes);
  uint16_t sum = 0;
  for (unsigned char b : c.bytes) sum = static_cast<uint16_t>(sum + b);
  EXPECT_EQ(key.checkValue, sum);
  EXPECT_EQ(BuildSearchKey(&key, c.input.c_str(), nullptr), 0);
}

using std::string_literals::operator""s;

// The cases show the sizing rule: the converted bytes plus at least one zero byte, rounded up to
// whole groups of 4. "abc" is 3+1 = 4 bytes, length 1; "x.pN" is 4 bytes, so it needs a second,
// all-zero group, length 2; 1023 'q' plus one zero is 1024 bytes, length 256. ASCII letters are
// upper-cased except a byte that follows a double-byte lead byte, so kWideB keeps its lower-case
// second byte.
INSTANTIATE_TEST_SUITE_P(
    ArchiveLookup, SearchKeys,
    testing::Values(SearchKeyCase{"empty", "", 0, 1, "\0\0\0\0"s},
                    SearchKeyCase{"three_bytes", "abc", 3, 1, "ABC\0"s},
                    SearchKeyCase{"four_bytes", "x.pN", 4, 2, "X.PN\0\0\0\0"s},
                    SearchKeyCase{"stops_at_slash", "ab/cd", 2, 1, "AB\0\0"s},
                    SearchKeyCase{"stops_at_backslash", "ab\\cd", 2, 1, "AB\0\0"s},
                    SearchKeyCase{"leading_separator", "/x", 0, 1, "\0\0\0\0"s},
                    SearchKeyCase{"second_byte_5c", kTable + "z/q", 3, 1, kTable + "Z\0"s},
                    SearchKeyCase{"second_byte_letter", kWideB + "b", 3, 1, kWideB + "B\0"s},
                    SearchKeyCase{"katakana", kKatakana, 7, 2, "\xB1\xB2\xB3.TXT\0"s},
                    SearchKeyCase{"other_single_bytes", "\x80\xA0\xFD\xFE\xFF", 5, 2,
                                  "\x80\xA0\xFD\xFE\xFF\0\0\0"s},
                    SearchKeyCase{"lead_byte_before_the_end", "a\x82", 2, 1, "A\x82\0\0"s},
                    SearchKeyCase{"longest", std::string(1023, 'q'), 1023, 256,
                                  std::string(1023, 'Q') + "\0"s}),
    [](const testing::TestParamInfo<SearchKeyCase>& info) { return std::string(info.param.name); });

// A component too long for the key still reports all 5000 bytes as taken, but length 0 and
// checkValue 0 are required, and the 0x77 fill past them is never read.
TEST(ArchiveLookup, TooLongComponentWritesNothingPastTheKeyAndMatchesNothing) {
  SearchKey key;
  std::memset(&key, 0x77, sizeof key);
  const std::string name(5000, 'q');
  int count = 0;
  EXPECT_EQ(BuildSearchKey(&key, name.c_str(), &count), 0);
  EXPECT_EQ(count, 5000);
  EXPECT_EQ(key.length, 0);
  EXPECT_EQ(key.checkValue, 0);
}

// A name record starts with a 2-byte length and a 2-byte check value, then length*4 name bytes.
// The key, laid out the same way in host byte order, must equal that prefix of the writer's
// record, whatever the case of the name.
TEST(ArchiveLookup, KeysEqualTheWritersNameRecords) {
  for (const std::string& name :
       {"x.png"s, "X.PNG"s, kTable + ".txt", kWideB, kKatakana, "a"s, "abcd"s}) {
    SearchKey key;
    BuildSearchKey(&key, name.c_str(), nullptr);
    const Bytes record = NameRecordBytes(name);
    std::string fromKey(4, '\0');
    std::memcpy(fromKey.data(), &key.length, 2);
    std::memcpy(fromKey.data() + 2, &key.checkValue, 2);
    fromKey += KeyString(key);
    EXPECT_EQ(fromKey, std::string(record.begin(), record.begin() + 4 + key.length * 4)) << name;
  }
}

// The fixture archive has a folder and a file both named BOTH, a file named MISSING with no folder
// of that name, a compressed SUB/X.PNG, a two-level folder, and names with non-ASCII bytes.
class Lookups : public testing::Test {
 protected:
  void SetUp() override {
    written_ = WriteArchive({
        {.path = "BOTH", .data = {}, .folder = true},
        {.path = "BOTH/in.txt", .data = Text("in both")},
        {.path = "BOTH", .data = Text("the file BOTH")},
        {.path = "X.PNG", .data = Text("root x")},
        {.path = "MISSING", .data = Text("a file, not a folder")},
        {.path = "SUB/X.PNG", .data = Text("sub x"), .compress = true},
        {.path = "SUB/DEEP/deep.bin", .data = Text("deep")},
        {.path = kTable + "/in.txt", .data = Text("under the table")},
        {.path = kWideB + ".txt", .data = Text("wide b")},
        {.path = kKatakana, .data = Text("katakana")},
    });
    // image_ is a member so the buffer given to OpenArchiveImage lives until TearDown closes the
    // archive; root_ records the folder that is current right after opening.
    image_ = written_.bytes;
    ClearArchiveObject(&archive_);
    ASSERT_EQ(OpenArchiveImage(&archive_, image_.data(), static_cast<uint32_t>(image_.size())), 0);
    root_ = archive_.currentFolder;
  }
  void TearDown() override { CloseArchive(&archive_); }

  // The content of the file a path finds, or "<none>".
  std::string Found(const std::string& path) {
    // A file lookup must leave currentFolder where it was, even when it fails.
    FolderRecord* before = archive_.currentFolder;
    const FileEntry* entry = FindFileEntry(&archive_, path.c_str());
    EXPECT_EQ(archive_.currentFolder, before) << path;
    if (entry == nullptr) return "<none>";
    uint32_t position = 0, size = 0;
    // position is an offset into the whole image, not into the data area.
    EXPECT_EQ(GetEntryLocation(&archive_, path.c_str(), &position, &size), 0);
    const uint8_t* bytes = static_cast<uint8_t*>(GetArchiveImage(&archive_)) + position;
    // For a compressed entry, size is the decoded size, so the stream at position is decoded into
    // a buffer of exactly that length.
    if (!IsCompressedEntry(&archive_, entry)) return std::string(bytes, bytes + size);
    std::string decoded(size, '\0');
    ArchiveLzDecode(bytes, decoded.data());
    return decoded;
  }
  FolderRecord* Folder(const std::string& path) {
    // Maps a path to its FolderRecord through the writer's byte offset into folderTable; the empty
    // path is the root record.
    return reinterpret_cast<FolderRecord*>(archive_.folderTable + written_.folderOffsets.at(path));
  }

  WrittenArchive written_;
  Bytes image_;
  ArchiveObject archive_;
  FolderRecord* root_ = nullptr;
};

// Matching ignores ASCII case only. A trailing separator still finds a file, while a path naming a
// folder finds no file. "." and ".." are ordinary names here, so they find nothing, and neither
// does a component too long for a key.
TEST_F(Lookups, FindFileEntryByPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X.PNG", "root x"},
      {"x.png", "root x"},
      {"X.pNg", "root x"},
      {"SUB/X.PNG", "sub x"},
      {"sub\\x.png", "sub x"},
      {"/SUB/X.PNG", "sub x"},
      {"\\SUB\\X.PNG", "sub x"},
      {"SUB//X.PNG", "root x"},  // an empty component goes back to the root
      {"SUB\\\\X.PNG", "root x"},
      {"X.PNG/", "root x"},
      {"SUB/DEEP/deep.bin", "deep"},
      {"SUB/DEEP/DEEP.BIN/", "deep"},
      {"SUB", "<none>"},
      {"SUB/", "<none>"},
      {"SUB/DEEP", "<none>"},
      {"MISSING/X.PNG", "<none>"},  // MISSING is a file, not a folder
      {"NOPE/DEEP/deep.bin", "<none>"},
      {"../X.PNG", "<none>"},
      {"./X.PNG", "<none>"},
      {"BOTH", "the file BOTH"},  // the folder of that name never matches as a file
      {"BOTH/in.txt", "in both"},
      {kTable + "/in.txt", "under the table"},
      {kTable + "\\IN.TXT", "under the table"},
      {kWideB + ".TXT", "wide b"},
      {"\x82\x41.txt", "<none>"},  // the second byte of a double-byte character is not a letter
      {kKatakana, "katakana"},
      {"\xB1\xB2\xB3.TXT", "katakana"},
      {"\xB1\xB2\xB4.txt", "<none>"},
      {"", "<none>"},
      {".", "<none>"},
      {"..", "<none>"},
      {"/", "<none>"},
      {std::string(2000, 'A'), "<none>"},
  };
  for (const auto& [path, content] : cases) EXPECT_EQ(Found(path), content) << path;
}

// After entering SUB, relative paths resolve from SUB, a leading separator restarts at the root,
// and in.txt, which lives under BOTH and under kTable, is not found.
TEST_F(Lookups, RelativeToTheCurrentFolder) {
  ASSERT_EQ(ChangeArchiveFolder(&archive_, "SUB", 0, nullptr), 0);
  EXPECT_EQ(archive_.currentFolder, Folder("SUB"));
  EXPECT_EQ(Found("X.PNG"), "sub x");
  EXPECT_EQ(Found("DEEP/deep.bin"), "deep");
  EXPECT_EQ(Found("/X.PNG"), "root x");
  EXPECT_EQ(Found("in.txt"), "<none>");
}

// ".", "..", "/" and "\\" given as the whole path move the folder without writing the key, even
// when ".." fails at the root.
TEST_F(Lookups, WholePathForms) {
  SearchKey key;
  std::memset(&key, 0x77, sizeof key);
  const SearchKey untouched = key;
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "..", 0, &key), -1);  // at the root
  EXPECT_EQ(archive_.currentFolder, root_);
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "SUB/DEEP", 0, nullptr), 0);
  EXPECT_EQ(archive_.currentFolder, Folder("SUB/DEEP"));
  EXPECT_EQ(ChangeArchiveFolder(&archive_, ".", 0, &key), 0);
  EXPECT_EQ(archive_.currentFolder, Folder("SUB/DEEP"));
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "..", 0, &key), 0);
  EXPECT_EQ(archive_.currentFolder, Folder("SUB"));
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "\\", 0, &key), 0);
  EXPECT_EQ(archive_.currentFolder, root_);
  ChangeArchiveFolder(&archive_, "SUB", 0, nullptr);
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "/", 0, &key), 0);
  EXPECT_EQ(archive_.currentFolder, root_);
  EXPECT_EQ(std::memcmp(&key, &untouched, sizeof key), 0);  // whole-path forms write no key
}

// With restore flag 1 a failed walk goes back to the starting folder. "SUB//SUB" succeeds because
// the empty component returns to the root before SUB is looked up again. ".." inside a longer path
// is looked up as a name, so "SUB/.." fails.
TEST_F(Lookups, ChangeFolderWalks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // path, folder reached ("-" for a failure that stays at the root)
      {"SUB", "SUB"},
      {"sub/", "SUB"},
      {"SUB/DEEP", "SUB/DEEP"},
      {"/SUB/DEEP/", "SUB/DEEP"},
      {"SUB//SUB", "SUB"},
      {"//", ""},
      {"BOTH", "BOTH"},
      {kTable, kTable},
      {"X.PNG", "-"},
      {"MISSING", "-"},
      {"..", "-"},
      {"SUB/..", "-"},
  };
  // Each case starts from the root, because a successful walk leaves the current folder moved.
  for (const auto& [path, folder] : cases) {
    archive_.currentFolder = root_;
    const int result = ChangeArchiveFolder(&archive_, path.c_str(), 1, nullptr);
    if (folder == "-") {
      EXPECT_EQ(result, -1) << path;
      EXPECT_EQ(archive_.currentFolder, root_) << path;
    } else {
      EXPECT_EQ(result, 0) << path;
      EXPECT_EQ(archive_.currentFolder, Folder(folder)) << path;
    }
  }
}

// Only restore value 1 returns to the start; 0 and 2 leave the folder at SUB, the last one
// reached. The key receives the failed component, upper-cased, so "nope" gives the same key as
// "NOPE".
TEST_F(Lookups, FailedWalkStopsOrRestoresByTheFlag) {
  SearchKey key;
  SearchKey expected;
  BuildSearchKey(&expected, "NOPE", nullptr);
  for (unsigned char restore : {0, 1, 2}) {
    archive_.currentFolder = root_;
    std::memset(&key, 0, sizeof key);
    EXPECT_EQ(ChangeArchiveFolder(&archive_, "SUB/nope/X", restore, &key), -1);
    EXPECT_EQ(archive_.currentFolder, restore == 1 ? root_ : Folder("SUB")) << int{restore};
    EXPECT_EQ(KeyString(key), KeyString(expected));
    EXPECT_EQ(key.checkValue, expected.checkValue);
  }
  archive_.currentFolder = root_;
  // Every component is walked as a folder: X.PNG is a file, so the walk stops in SUB/DEEP with
  // X.PNG's key.
  EXPECT_EQ(ChangeArchiveFolder(&archive_, "SUB/DEEP/X.PNG", 0, &key), -1);
  EXPECT_EQ(archive_.currentFolder, Folder("SUB/DEEP"));
  BuildSearchKey(&expected, "X.PNG", nullptr);
  EXPECT_EQ(KeyString(key), KeyString(expected));
}

// For a single component the key is copied out whether or not the walk succeeds. length is
// asserted first so KeyString never reads past the key.
TEST_F(Lookups, OneComponentWalkCopiesItsKeyOut) {
  struct Case {
    std::string path;
    int result;
  };
  for (const Case& c : {Case{"sub", 0}, Case{"Both", 0}, Case{"nope.txt", -1}, Case{kTable, 0},
                        Case{"x.png", -1}}) {
    archive_.currentFolder = root_;
    SearchKey key;
    std::memset(&key, 0x77, sizeof key);
    SearchKey expected;
    BuildSearchKey(&expected, c.path.c_str(), nullptr);
    EXPECT_EQ(ChangeArchiveFolder(&archive_, c.path.c_str(), 1, &key), c.result) << c.path;
    ASSERT_EQ(key.length, expected.length) << c.path;  // before reading length * 4 bytes
    EXPECT_EQ(key.checkValue, expected.checkValue) << c.path;
    EXPECT_EQ(KeyString(key), KeyString(expected)) << c.path;
  }
}

// EnterSubFolder matches folder records only, so the file x.png fails, while "both" enters the
// folder BOTH even though a file of that name exists.
TEST_F(Lookups, EnterSubFolderMatchesFoldersOnly) {
  SearchKey key;
  BuildSearchKey(&key, "x.png", nullptr);
  EXPECT_EQ(EnterSubFolder(&archive_, &key), -1);
  EXPECT_EQ(archive_.currentFolder, root_);
  BuildSearchKey(&key, "both", nullptr);
  EXPECT_EQ(EnterSubFolder(&archive_, &key), 0);
  EXPECT_EQ(archive_.currentFolder, Folder("BOTH"));
}

// On failure GetEntryLocation leaves both outputs as they were, and null outputs are accepted. For
// the compressed SUB/X.PNG, size is 5, the length of "sub x", and ArchiveLzDecode with a null
// destination returns that same size.
TEST_F(Lookups, GetEntryLocation) {
  uint32_t position = 111, size = 222;
  EXPECT_EQ(GetEntryLocation(&archive_, "SUB/NOPE.PNG", &position, &size), -1);
  EXPECT_EQ(position, 111u);
  EXPECT_EQ(size, 222u);
  EXPECT_EQ(GetEntryLocation(&archive_, "SUB", &position, &size), -1);
  EXPECT_EQ(GetEntryLocation(&archive_, "X.PNG", nullptr, nullptr), 0);
  const FileEntry* entry = FindFileEntry(&archive_, "SUB/X.PNG");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(GetEntryLocation(&archive_, "SUB/X.PNG", &position, &size), 0);
  EXPECT_EQ(position, archive_.header.dataOffset + entry->dataOffset);
  EXPECT_EQ(size, 5u);  // the decoded size, while the position is the stream's start
  EXPECT_EQ(ArchiveLzDecode(static_cast<uint8_t*>(GetArchiveImage(&archive_)) + position, nullptr),
            5u);
}

// Damage inside the directory block: the damaged part reads as missing and
// nothing outside the image is touched.
struct DirectoryDamage {
  // Used only as the test name.
  const char* name;
  const char* path;  // the entry (or folder) patched
  // Byte offset of the patched 32-bit field within the record.
  size_t field;      // offset in its FileEntry, or in its FolderRecord when folderRecord
  bool folderRecord;
  uint32_t value;
  const char* lookup;  // a path that must then come out as missing
};

class DamagedDirectory : public testing::TestWithParam<DirectoryDamage> {};

// The patch goes into the unscrambled bytes, which are then scrambled into an image. A folder
// record lies at directoryOffset + folderTableOffset + its offset; a file entry lies at
// directoryOffset + its offset. Comparing the image with stored at the end shows the lookups wrote
// nothing into it.
TEST_P(DamagedDirectory, ReadsAsMissing) {
  const DirectoryDamage& d = GetParam();
  const std::vector<WriterItem> items = {
      {.path = "A.TXT", .data = Text("aaaa")},
      {.path = "C.LZ", .data = Text("compressed compressed compressed"), .compress = true},
      {.path = "SUB/B.TXT", .data = Text("bbbb")},
  };
  const WrittenArchive written = WriteArchive(items);
  Bytes plain = written.plain;
  const ArchiveHeader& h = written.header;
  const size_t at = d.folderRecord
                        ? h.directoryOffset + h.folderTableOffset + written.folderOffsets.at(d.path)
                        : h.directoryOffset + written.entryOffsets.at(d.path);
  PatchU32(plain, at + d.field, d.value);
  Bytes image = ScrambleArchive(plain);
  const Bytes stored = image;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
  EXPECT_EQ(FindFileEntry(&archive, d.lookup), nullptr);
  uint32_t position = 7;
  EXPECT_EQ(GetEntryLocation(&archive, d.lookup, &position, nullptr), -1);
  EXPECT_EQ(position, 7u);
  // Every other kind of lookup stays inside the image too.
  for (const char* path : {"A.TXT", "SUB/B.TXT", "SUB", "..", "SUB/..", "C.LZ", "NOPE"}) {
    FindFileEntry(&archive, path);
    ChangeArchiveFolder(&archive, path, 1, nullptr);
    // Resetting to the start of folderTable, the root record, keeps each walk starting from the
    // root.
    archive.currentFolder = reinterpret_cast<FolderRecord*>(archive.folderTable);
  }
  CloseArchive(&archive);
  EXPECT_EQ(image, stored);
}

// Field offsets as the cases patch them: in a FileEntry the name offset at 0, the data offset at
// 32, the data size at 36 and the stored size at 40; in a FolderRecord the parent at 4, the entry
// count at 8 and the first entry at 12.
constexpr size_t kNameOffset = 0, kDataOffsetField = 32, kDataSize = 36, kStoredSize = 40;
constexpr size_t kParent = 4, kCount = 8, kFirstEntry = 12;

INSTANTIATE_TEST_SUITE_P(
    ArchiveLookup, DamagedDirectory,
    testing::Values(
        DirectoryDamage{"name_outside", "A.TXT", kNameOffset, false, 0xFFFFFFFE, "A.TXT"},
        DirectoryDamage{"name_near_end", "A.TXT", kNameOffset, false, 0x7FFFFFFF, "A.TXT"},
        DirectoryDamage{"data_outside", "A.TXT", kDataOffsetField, false, 0x7FFFFFF0, "A.TXT"},
        DirectoryDamage{"data_wraps", "A.TXT", kDataOffsetField, false, 0xFFFFFFF0, "A.TXT"},
        DirectoryDamage{"size_outside", "A.TXT", kDataSize, false, 0x10000000, "A.TXT"},
        DirectoryDamage{"size_negative", "A.TXT", kDataSize, false, 0x80000000, "A.TXT"},
        DirectoryDamage{"stored_outside", "C.LZ", kStoredSize, false, 0x10000000, "C.LZ"},
        DirectoryDamage{"stored_below_header", "C.LZ", kStoredSize, false, 8, "C.LZ"},
        DirectoryDamage{"folder_record_outside", "SUB", kDataOffsetField, false, 0x7FFFFFF0,
                        "SUB/B.TXT"},
        DirectoryDamage{"folder_record_wraps", "SUB", kDataOffsetField, false, 0xFFFFFFF8,
                        "SUB/B.TXT"},
        DirectoryDamage{"count_huge", "SUB", kCount, true, 0x7FFFFFFF, "SUB/NOPE"},
        DirectoryDamage{"count_negative", "SUB", kCount, true, 0x80000000, "SUB/B.TXT"},
        DirectoryDamage{"first_entry_outside", "SUB", kFirstEntry, true, 0x7FFFFFF0, "SUB/B.TXT"},
        DirectoryDamage{"first_entry_wraps", "SUB", kFirstEntry, true, 0xFFFFFFFC, "SUB/B.TXT"},
        DirectoryDamage{"root_count_huge", "", kCount, true, 0x7FFFFFFF, "NOPE"}),
    [](const testing::TestParamInfo<DirectoryDamage>& info) {
      return std::string(info.param.name);
    });

// Patching the parent field of SUB's record makes ".." fail, and with restore flag 0 the folder
// stays at SUB.
TEST(ArchiveLookup, ParentOutsideTheDirectoryIsMissing) {
  const WrittenArchive written = WriteArchive({{.path = "SUB/B.TXT", .data = Text("b")}});
  Bytes plain = written.plain;
  const ArchiveHeader& h = written.header;
  PatchU32(plain, h.directoryOffset + h.folderTableOffset + written.folderOffsets.at("SUB") + 4,
           0x7FFFFFF0);
  Bytes image = ScrambleArchive(plain);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
  ASSERT_EQ(ChangeArchiveFolder(&archive, "SUB", 0, nullptr), 0);
  FolderRecord* sub = archive.currentFolder;
  EXPECT_EQ(ChangeArchiveFolder(&archive, "..", 0, nullptr), -1);
  EXPECT_EQ(archive.currentFolder, sub);
  CloseArchive(&archive);
}

// Names that differ only in the case of ASCII letters have one key: the first such entry of the
// folder answers, for files and for folders alike.
TEST(ArchiveLookup, FirstMatchingEntryWins) {
  // Both orders are written, so the winner is shown to be the first entry in the folder, not one
  // particular case.
  for (bool lowerFirst : {true, false}) {
    const std::string file1 = lowerFirst ? "x.png" : "X.PNG";
    const std::string file2 = lowerFirst ? "X.PNG" : "x.png";
    const std::string folder1 = lowerFirst ? "sub" : "SUB";
    const std::string folder2 = lowerFirst ? "SUB" : "sub";
    const WrittenArchive written = WriteArchive({
        {.path = file1, .data = Text("first")},
        {.path = folder1 + "/in.txt", .data = Text("in the first folder")},
        {.path = file2, .data = Text("second")},
        {.path = folder2 + "/in.txt", .data = Text("in the second folder")},
    });
    Bytes image = written.bytes;
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
    const uint8_t* bytes = static_cast<uint8_t*>(GetArchiveImage(&archive));
    for (const char* path : {"x.png", "X.PNG", "X.png"}) {
      uint32_t position = 0, size = 0;
      ASSERT_EQ(GetEntryLocation(&archive, path, &position, &size), 0) << path;
      EXPECT_EQ(std::string(bytes + position, bytes + position + size), "first") << path;
      // The exact entry pointer is compared, so a second record with the same key cannot pass.
      EXPECT_EQ(FindFileEntry(&archive, path),
                reinterpret_cast<FileEntry*>(archive.directory + written.entryOffsets.at(file1)));
    }
    for (const char* path : {"sub", "SUB", "Sub"}) {
      archive.currentFolder = reinterpret_cast<FolderRecord*>(archive.folderTable);
      ASSERT_EQ(ChangeArchiveFolder(&archive, path, 0, nullptr), 0) << path;
      EXPECT_EQ(reinterpret_cast<uint8_t*>(archive.currentFolder),
                archive.folderTable + written.folderOffsets.at(folder1))
          << path;
    }
    archive.currentFolder = reinterpret_cast<FolderRecord*>(archive.folderTable);
    uint32_t position = 0, size = 0;
    ASSERT_EQ(GetEntryLocation(&archive, "Sub/In.txt", &position, &size), 0);
    EXPECT_EQ(std::string(bytes + position, bytes + position + size), "in the first folder");
    CloseArchive(&archive);
  }
}

// OpenArchiveInMemory with 1 starts a background load. HeldLoad keeps it from finishing, and
// PollArchiveLoad returning 0 shows it is still running. The hold is lifted after 50 ms, so
// EnterSubFolder must wait for the load: when it returns, the hold is released, loading is 0 and
// SUB is current.
TEST(ArchiveLookup, EnterSubFolderWaitsForTheBackgroundLoad) {
  const WrittenArchive written = WriteArchive({{.path = "SUB/in.txt", .data = Text("inside")}});
  TempFolder folder;
  const std::string path = folder.Save("a.dxa", written.bytes);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  ASSERT_EQ(OpenArchiveInMemory(&archive, path.c_str(), 1), 0);
  {
    HeldLoad held(&archive);
    EXPECT_EQ(PollArchiveLoad(&archive), 0);  // the load is really still running
    held.ReleaseAfter(std::chrono::milliseconds(50));
    SearchKey key;
    BuildSearchKey(&key, "sub", nullptr);
    EXPECT_EQ(EnterSubFolder(&archive, &key), 0);
    EXPECT_TRUE(held.released());
    EXPECT_EQ(archive.loading, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(archive.currentFolder),
              archive.folderTable + written.folderOffsets.at("SUB"));
  }
  CloseArchive(&archive);
}

}  // namespace
