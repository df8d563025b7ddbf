/*
 * Tests the archive find layer at three levels. The lowest is the byte-wise wildcard matcher and
 * path splitter, both aware of Shift-JIS lead bytes. The middle is searches run directly on an
 * archive image opened in memory. The top is find handles that pick the archive standing for a
 * path, or else fall back to the plain find. A search or find always runs First, then Next until
 * it returns -1, then Close. An exhausted handle keeps its slot, and any archive reference it
 * holds, until Close. Closed, forged or reused values are refused without touching the record, the
 * search inside or the reference count. The Searches fixture patches the plain directory bytes and
 * re-scrambles them to build damaged archives. The FindHandles fixture writes DATA.DXA beside
 * loose files and checks that every handle gives its archive reference and its memory blocks back.
 */
#include "archive/archive_find.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/archive_discovery.h"
#include "archive/archive_table.h"
#include "host/memory.h"
#include "host/win32.h"
#include "tests/archive/archive_test_support.h"

namespace {

using std::string_literals::operator""s;

// Shift-JIS names, written as bytes.
const std::string kA = "\x82\xA0";      // U+3042, a hiragana
// Used wherever a 0x5C trail byte must be taken as part of its character. It must not act as a
// folder separator in SplitPath, in searches or in archive folder names.
const std::string kTable = "\x95\x5C";  // U+8868: its second byte is a backslash
// Upper-casing byte by byte would turn this trail byte into 'A' and break the JP/ listings. Case
// folding therefore has to step over the whole character.
const std::string kWideB = "\x82\x61";  // U+FF22: its second byte is 'a'

// ---- MatchWildcard --------------------------------------------------------------------------

struct MatchCase {
  std::string pattern;
  std::string text;
  // 0 when the text matches the pattern, -1 when it does not, as MatchWildcard returns.
  int result;
};

TEST(MatchWildcard, TableOfCases) {
  // The table pins a matcher that does not backtrack. A run of '*' takes text up to the first byte
  // equal to the pattern byte after the run. So "*.PNG" stops at the first dot of "A.B.PNG" and
  // fails, and "*A" fails on "BAA".
  const std::vector<MatchCase> cases = {
      {"*", ".", 0},
      {"*.*", ".", -1},
      {"*.*", "..", 0},
      {"*.*", "A", -1},
      {"*.*", "A.", -1},
      {"*.*", "A.B", 0},
      {"*.PNG", "X.PNG", 0},
      {"*.PNG", "A.B.PNG", -1},  // the asterisk stops at the first dot
      {"*.*.C", "A.B.C", 0},
      {"**.PNG", "X.PNG", 0},
      {"A*", "AB", 0},
      {"A*", "A", -1},  // the text ends before the pattern
      {"*A", "BA", 0},
      {"*A", "BAA", -1},
      {"X.???", "X.PNG", 0},
      {"X.???", "X.PN", -1},
      {"", "A", -1},
      // Beyond the worked examples.
      {"", "", 0},
      {"*", "", 0},
      {"**", "", 0},
      {"?", "", -1},
      {"A", "", -1},
      {"*X", "", -1},
      {"X.PNG", "X.PNG", 0},
      {"X.PNG", "X.PNGX", -1},
      {"x.png", "X.PNG", -1},  // case is the caller's business: the search upper-cases
      {"*?", "A?", 0},         // the byte after a run is taken as it is, '?' included
      {"*?", "AB", -1},
      {"A?C", "ABC", 0},
      {"A?C", "AC", -1},
      // Double-byte characters.
      {kA, kA, 0},
      {kA, "\x82\xA1", -1},
      {kA, "\x81\xA0", -1},
      {kA + "X", kA, -1},
      {"??", kA, 0},  // '?' takes one byte, the lead byte included
      {"?", kA, -1},
      {"*" + kA, "X" + kA, 0},
      {"*" + kTable + ".TXT", "AB" + kTable + ".TXT", 0},
      {"*\xA0", kA, 0},  // a run ends at a byte without regard to characters
      {kTable + "*", kTable + "X", 0},
      {kWideB + "B", kWideB + "B", 0},
      {kWideB + "B",
       "\x82\x41"
       "B",
       -1},
      // A lead byte at the end of the pattern or the text: nothing past the NUL is read.
      {"A\x82", "A\x82", 0},
      {"A\x82", "A" + kA, -1},
      {"A\x82", "A", -1},
      {"A" + kA, "A\x82", -1},
      {"*\x82", "XY\x82", 0},
      {"*\x82", "XY", -1},
      {"\x82", "\x82", 0},
      {"?", "\x82", 0},
  };
  // MatchWildcard takes the text first and the pattern second, the reverse of the table's field
  // order. Swapping them would turn results such as "*" against "." around.
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text.c_str(), c.pattern.c_str()), c.result)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

// Only the result's range is checked here. What matters is that no byte past any terminator is
// read when a lead byte sits just before it.
TEST(MatchWildcard, ReadsNothingPastTheTerminatorOfATrailingLeadByte) {
  // Each text and pattern sits at the very end of its own block, so a read past the
  // NUL falls outside it (caught by the sanitizer build).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A\x82", "A\x82"},  {"A\x82\xA0", "A\x82"}, {"A\x82", "A\x82\xA0"},
      {"*\x82", "XX\x82"}, {"\x82", ""},           {"?\x82", "?"},
  };
  for (const auto& [pattern, text] : cases) {
    // Each block is exactly size + 1 bytes, so the NUL is the last byte of its allocation. A
    // matcher that skips two bytes for a trailing lead byte would then read outside the block.
    std::unique_ptr<char[]> p(new char[pattern.size() + 1]);
    std::unique_ptr<char[]> t(new char[text.size() + 1]);
    std::memcpy(p.get(), pattern.c_str(), pattern.size() + 1);
    std::memcpy(t.get(), text.c_str(), text.size() + 1);
    const int result = MatchWildcard(t.get(), p.get());
    EXPECT_TRUE(result == 0 || result == -1);
  }
}

// ---- SplitPath ------------------------------------------------------------------------------

struct SplitCase {
  std::string path;
  // Everything before the last separator that is not a trail byte. ':' counts as a separator too,
  // so "C:X" splits into "C" and "X", and a leading '/' leaves the folder empty.
  std::string folder;
  std::string name;
};

TEST(SplitPath, TableOfCases) {
  const std::vector<SplitCase> cases = {
      {"SUB/*.PNG", "SUB", "*.PNG"},
      {"A/B/C.X", "A/B", "C.X"},
      {"*.PNG", "", "*.PNG"},
      {"SUB/", "SUB", ""},
      {"C:X", "C", "X"},
      {"A\\B\\C", "A\\B", "C"},
      {"/X", "", "X"},
      {"", "", ""},
      {"C:\\GAMES\\*.*", "C:\\GAMES", "*.*"},
      {kTable + "\\*.TXT", kTable, "*.TXT"},  // a second byte 0x5C does not split
      {kTable, "", kTable},
      {"A/" + kTable, "A", kTable},
      {"A/\x82", "A", "\x82"},     // a lead byte before the NUL stays in the name
      {"A\x82/B", "", "A\x82/B"},  // the slash is the second byte of a character
  };
  for (const SplitCase& c : cases) {
    char name[kSearchTextBytes], folder[kSearchTextBytes];
    // The 0x55 fill makes an unterminated or unwritten part show up as garbage instead of passing
    // by chance.
    std::memset(name, 0x55, sizeof name);
    std::memset(folder, 0x55, sizeof folder);
    EXPECT_EQ(SplitPath(c.path.c_str(), name, folder), 0) << c.path;
    EXPECT_EQ(std::string(folder), c.folder) << c.path;
    EXPECT_EQ(std::string(name), c.name) << c.path;
    // Either output may be null on its own, and the other still receives its part. Both null still
    // returns 0.
    EXPECT_EQ(SplitPath(c.path.c_str(), name, nullptr), 0);
    EXPECT_EQ(std::string(name), c.name) << c.path;
    EXPECT_EQ(SplitPath(c.path.c_str(), nullptr, folder), 0);
    EXPECT_EQ(std::string(folder), c.folder) << c.path;
    EXPECT_EQ(SplitPath(c.path.c_str(), nullptr, nullptr), 0);
  }
}

TEST(SplitPath, RefusesAPartThatWouldNotFitAndWritesNothingPastItsBuffer) {
  struct Case {
    std::string path;
    int result;
  };
  const std::string longest(255, 'N');
  // Each part is measured on its own. 255 bytes fit, as in "longest/longest", and 256 are refused
  // whether the overlong part is the folder or the name.
  const std::vector<Case> cases = {
      {longest, 0},          {longest + "N", -1},        {longest + "/" + longest, 0},
      {longest + "F/X", -1}, {"F/" + longest + "N", -1}, {std::string(5000, 'Q'), -1},
  };
  for (const Case& c : cases) {
    // Guard bytes on both sides of each buffer show any write past it.
    char name[kSearchTextBytes + 8], folder[kSearchTextBytes + 8];
    std::memset(name, 0x55, sizeof name);
    std::memset(folder, 0x55, sizeof folder);
    EXPECT_EQ(SplitPath(c.path.c_str(), name, folder), c.result) << c.path.size();
    for (size_t i = kSearchTextBytes; i < sizeof name; ++i) {
      EXPECT_EQ(name[i], 0x55);
      EXPECT_EQ(folder[i], 0x55);
    }
    // On refusal both buffers are left as empty strings, so a caller never sees half of a path.
    if (c.result == -1) {
      EXPECT_EQ(name[0], 0);
      EXPECT_EQ(folder[0], 0);
    }
  }
}

// ---- Searches inside an archive -------------------------------------------------------------

constexpr uint64_t kCreated = 133000000000000000ULL;  // 2022-06-18, 00:53:20 UTC
constexpr uint64_t kWritten = 133500000000000000ULL;  // 2024-01-17

// The names are chosen per rule. "NOEXT" and "DOT." test how *.* handles dots, CASE holds two
// names equal but for case, and BIG.BIN is compressed so its listed size is the decoded one. SUB's
// two times are swapped against X.PNG's, so a mixed-up field shows. The JP entries and the kTable
// folder carry double-byte names.
std::vector<WriterItem> SearchItems() {
  return {
      {.path = "X.PNG", .data = Text("0123456789"), .created = kCreated, .lastWritten = kWritten},
      {.path = "A.B.PNG", .data = Text("ab")},
      {.path = "NOEXT", .data = Text("no extension")},
      {.path = "DOT.", .data = Text("dot")},
      {.path = "SUB", .data = {}, .folder = true, .created = kWritten, .lastWritten = kCreated},
      {.path = "SUB/y.png", .data = Text("y")},
      {.path = "SUB/Z.WAV", .data = Text("z")},
      {.path = "SUB/DEEP", .data = {}, .folder = true},
      {.path = "CASE/x.png", .data = Text("lower")},
      {.path = "CASE/X.PNG", .data = Text("upper")},
      {.path = "ONE/ONLY.TXT", .data = Text("one")},
      {.path = "BIG.BIN", .data = Bytes(3000, 'b'), .compress = true},
      {.path = "JP/" + kA + ".png", .data = Text("a")},
      {.path = "JP/" + kTable + ".txt", .data = Text("table")},
      {.path = "JP/" + kWideB + "b", .data = Text("wide")},
      {.path = kTable + "/IN.TXT", .data = Text("in")},
  };
}

// Everything that the search of path yields, in order, by record name; the search is closed.
std::vector<std::string> List(ArchiveObject* archive, const std::string& path) {
  std::vector<std::string> names;
  FindRecord record;
  const int search = ArchiveSearchFirst(archive, path.c_str(), &record);
  // -1 means no search was opened, so there is nothing to close.
  if (search == -1) return names;
  names.push_back(record.name);
  while (ArchiveSearchNext(search, &record) == 0) {
    names.push_back(record.name);
    // The cap keeps the loop finite when a damaged folder claims more entries than the image
    // holds.
    if (names.size() > 1000) break;
  }
  EXPECT_EQ(ArchiveSearchClose(search), 0);
  return names;
}

// Runs searches on an archive opened from bytes in memory. image_ holds the bytes handed to
// OpenArchiveImage for the fixture's life. root_ is the current folder right after opening, and
// every search must leave it there.
class Searches : public testing::Test {
 protected:
  void SetUp() override { Open(WriteArchive(SearchItems())); }
  void TearDown() override { CloseArchive(&archive_); }

  void Open(const WrittenArchive& written) {
    // Closing first lets a test reopen a different archive without leaving the previous one open.
    CloseArchive(&archive_);
    // written_ keeps the header and offset maps that EntryAt, FolderAt and Folder use. OpenPatched
    // leaves it alone, since in-place patches keep those offsets valid.
    written_ = written;
    image_ = written_.bytes;
    ClearArchiveObject(&archive_);
    ASSERT_EQ(OpenArchiveImage(&archive_, image_.data(), static_cast<uint32_t>(image_.size())), 0);
    root_ = archive_.currentFolder;
  }
  // Reopens the archive with the plain (unscrambled) bytes patched by hand.
  void OpenPatched(const Bytes& plain) {
    CloseArchive(&archive_);
    // Patches are made on the unscrambled bytes and turned back into the stored form here, so the
    // reader's own unscrambling sees the patched values.
    image_ = ScrambleArchive(plain);
    ClearArchiveObject(&archive_);
    ASSERT_EQ(OpenArchiveImage(&archive_, image_.data(), static_cast<uint32_t>(image_.size())), 0);
    root_ = archive_.currentFolder;
  }
  // Where an item's FileEntry lies in the archive file.
  size_t EntryAt(const std::string& path) const {
    // Entry offsets are relative to the directory block, so directoryOffset converts them to a
    // position in the whole file.
    return written_.header.directoryOffset + written_.entryOffsets.at(path);
  }
  size_t FolderAt(const std::string& path) const {
    // The folder table sits folderTableOffset bytes into the directory block.
    return written_.header.directoryOffset + written_.header.folderTableOffset +
           written_.folderOffsets.at(path);
  }
  FolderRecord* Folder(const std::string& path) {
    // A pointer into the opened archive's own folder table, comparable with currentFolder and
    // ArchiveSearch::folder.
    return reinterpret_cast<FolderRecord*>(archive_.folderTable + written_.folderOffsets.at(path));
  }

  WrittenArchive written_;
  Bytes image_;
  ArchiveObject archive_{};
  FolderRecord* root_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(Searches, ListingsByPattern) {
  const Names root = {".",    "X.PNG", "A.B.PNG", "NOEXT", "DOT.", "SUB",
                      "CASE", "ONE",   "BIG.BIN", "JP",    kTable};
  const std::vector<std::pair<std::string, Names>> cases = {
      // The root has "." and no ".."; a sub-folder has both, then its entries in table order.
      {"*", root},
      {"SUB/*", {".", "..", "y.png", "Z.WAV", "DEEP"}},
      {"SUB\\DEEP\\*", {".", ".."}},
      {"/SUB/*", {".", "..", "y.png", "Z.WAV", "DEEP"}},
      {"SUB/DEEP/../*", {}},  // ".." inside a longer path is an ordinary name
      // *.* passes over names without a dot and names whose first dot is their last byte.
      {"*.*", {"X.PNG", "A.B.PNG", "BIG.BIN"}},
      {"SUB/*.*", {"..", "y.png", "Z.WAV"}},
      {"*.PNG", {"X.PNG"}},
      {"?.PNG", {"X.PNG"}},
      {"X.PNG", {"X.PNG"}},
      {"x.pNg", {"X.PNG"}},
      {"SUB/*.png", {"y.png"}},
      {"sub/Y*", {"y.png"}},
      // A pattern in any case finds the names; each record shows its stored case.
      {"CASE/*.png", {"x.png", "X.PNG"}},
      {"case/*.PnG", {"x.png", "X.PNG"}},
      {"CASE/X.png", {"x.png", "X.PNG"}},
      {"ONE/*", {".", "..", "ONLY.TXT"}},
      {"ONE/*.TXT", {"ONLY.TXT"}},
      {"DOT?", {"DOT."}},
      {"*.", {".", "DOT."}},
      {"N*", {"NOEXT"}},
      // Double-byte names: upper-casing leaves their second bytes alone.
      {"JP/*.PNG", {kA + ".png"}},
      {"jp/" + kTable + "*", {kTable + ".txt"}},
      {"JP/" + kWideB + "*", {kWideB + "b"}},
      {"JP/" + kWideB + "B", {kWideB + "b"}},
      {kTable + "/*.txt", {"IN.TXT"}},
      {kTable + "\\IN.TXT", {"IN.TXT"}},
      // Nothing matches, or the folder part names no folder: no search.
      {"*.JPG", {}},
      {"ONE/*.PNG", {}},
      {"MISSING/*", {}},
      {"X.PNG/*", {}},
      {"SUB/MISSING/*.PNG", {}},
      {"", {}},
      {"SUB/", {}},
  };
  // Reaching "SUB/..." walks the archive into SUB. The check shows that every listing, failed ones
  // included, sets the current folder back to the root.
  for (const auto& [path, names] : cases) {
    EXPECT_EQ(List(&archive_, path), names) << path;
    EXPECT_EQ(archive_.currentFolder, root_) << path;
  }
}

TEST_F(Searches, SameListingInEveryVersion) {
  for (int version = 0; version <= 3; ++version) {
    // Versions 0 to 3 are written with the same items, and the listings must come out identical.
    Open(WriteArchive(SearchItems(), {.version = version}));
    EXPECT_EQ(List(&archive_, "SUB/*"), (Names{".", "..", "y.png", "Z.WAV", "DEEP"})) << version;
    EXPECT_EQ(List(&archive_, "*.*"), (Names{"X.PNG", "A.B.PNG", "BIG.BIN"})) << version;
    EXPECT_EQ(List(&archive_, "CASE/*.PNG"), (Names{"x.png", "X.PNG"})) << version;
  }
}

TEST_F(Searches, RecordsOfFilesFoldersAndPseudoEntries) {
  Bytes plain = written_.plain;
  PatchU32(plain, EntryAt("SUB") + 36, 0x12345678);    // a folder's size field, as stored
  PatchU32(plain, EntryAt("NOEXT") + 36, 0xFFFFFFF0);  // beyond the archive: reported anyway
  OpenPatched(plain);

  FindRecord record;
  // The 0xAB fill shows that every checked field was written by the search, not left over from
  // before.
  std::memset(&record, 0xAB, sizeof record);
  int search = ArchiveSearchFirst(&archive_, "X.PNG", &record);
  ASSERT_NE(search, -1);
  EXPECT_STREQ(record.name, "X.PNG");
  EXPECT_EQ(record.isFolder, 0);
  EXPECT_EQ(record.sizeLow, 10u);
  EXPECT_EQ(record.sizeHigh, 0u);
  DateTime created, written;
  FileTimeToDateTime(kCreated, &created);
  FileTimeToDateTime(kWritten, &written);
  EXPECT_EQ(std::memcmp(&record.created, &created, sizeof created), 0);
  EXPECT_EQ(std::memcmp(&record.lastWritten, &written, sizeof written), 0);
  // Matching FileTimeToDateTime's output alone would pass even if both sides misconverted. The
  // loose year range checks the conversion itself.
  EXPECT_GE(record.created.year, 2022);
  EXPECT_LE(record.created.year, 2023);
  EXPECT_NE(record.created.year, record.lastWritten.year);
  ArchiveSearchClose(search);

  std::memset(&record, 0xAB, sizeof record);
  search = ArchiveSearchFirst(&archive_, "S*", &record);
  ASSERT_NE(search, -1);
  EXPECT_STREQ(record.name, "SUB");
  EXPECT_EQ(record.isFolder, 1);
  // A folder's size field is passed through as stored, not forced to zero the way the "." and ".."
  // entries are.
  EXPECT_EQ(record.sizeLow, 0x12345678u);
  EXPECT_EQ(record.sizeHigh, 0u);
  // SearchItems gives SUB X.PNG's times in reverse. A search that read created and lastWritten
  // from the wrong offsets would fail here or above.
  EXPECT_EQ(std::memcmp(&record.created, &written, sizeof written), 0);
  EXPECT_EQ(std::memcmp(&record.lastWritten, &created, sizeof created), 0);
  ArchiveSearchClose(search);

  search = ArchiveSearchFirst(&archive_, "NOEXT", &record);
  ASSERT_NE(search, -1);
  EXPECT_EQ(record.sizeLow, 0xFFFFFFF0u);
  EXPECT_EQ(record.sizeHigh, 0u);
  ArchiveSearchClose(search);

  search = ArchiveSearchFirst(&archive_, "BIG.BIN", &record);  // compressed: the decoded size
  ASSERT_NE(search, -1);
  EXPECT_EQ(record.sizeLow, 3000u);
  EXPECT_EQ(record.isFolder, 0);
  ArchiveSearchClose(search);

  // "." and "..": folders, with sizes and all six fields of both times zero.
  const DateTime zero{};
  for (const char* path : {"*", "SUB/*"}) {
    std::memset(&record, 0xAB, sizeof record);
    search = ArchiveSearchFirst(&archive_, path, &record);
    ASSERT_NE(search, -1);
    for (const char* name : {".", ".."}) {
      if (std::strcmp(name, "..") == 0) {
        // The root has no "..", so for "*" the loop stops after checking ".".
        if (std::strcmp(path, "*") == 0) break;
        std::memset(&record, 0xAB, sizeof record);
        ASSERT_EQ(ArchiveSearchNext(search, &record), 0);
      }
      EXPECT_STREQ(record.name, name);
      EXPECT_EQ(record.isFolder, 1);
      EXPECT_EQ(record.sizeLow, 0u);
      EXPECT_EQ(record.sizeHigh, 0u);
      EXPECT_EQ(std::memcmp(&record.created, &zero, sizeof zero), 0);
      EXPECT_EQ(std::memcmp(&record.lastWritten, &zero, sizeof zero), 0);
    }
    ArchiveSearchClose(search);
  }
}

// Two searches in the same folder with different patterns must each keep their own index and
// pattern. One's Next must not move the other.
TEST_F(Searches, TwoInterleavedSearchesInOneFolderEachYieldTheirOwnNames) {
  const Names png = List(&archive_, "CASE/*.PNG");
  const Names all = List(&archive_, "CASE/*");
  ASSERT_EQ(png, (Names{"x.png", "X.PNG"}));
  ASSERT_EQ(all, (Names{".", "..", "x.png", "X.PNG"}));

  FindRecord a, b;
  const int first = ArchiveSearchFirst(&archive_, "CASE/*", &a);
  const int second = ArchiveSearchFirst(&archive_, "case/*.png", &b);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  ASSERT_NE(first, second);
  Names gotAll = {a.name}, gotPng = {b.name};
  bool moreAll = true, morePng = true;
  while (moreAll || morePng) {
    // Once a search has returned -1 it is not called again. The loop ends when both are done.
    if (moreAll && (moreAll = ArchiveSearchNext(first, &a) == 0)) gotAll.push_back(a.name);
    if (morePng && (morePng = ArchiveSearchNext(second, &b) == 0)) gotPng.push_back(b.name);
  }
  EXPECT_EQ(gotAll, all);
  EXPECT_EQ(gotPng, png);
  EXPECT_EQ(ArchiveSearchClose(first), 0);
  EXPECT_EQ(ArchiveSearchClose(second), 0);
}

TEST_F(Searches, WithoutARecordTheSearchStillAdvances) {
  FindRecord record;
  const int search = ArchiveSearchFirst(&archive_, "SUB/*", nullptr);  // passes over "."
  ASSERT_NE(search, -1);
  ASSERT_EQ(ArchiveSearchNext(search, &record), 0);
  EXPECT_STREQ(record.name, "..");
  ASSERT_EQ(ArchiveSearchNext(search, nullptr), 0);  // passes over y.png
  ASSERT_EQ(ArchiveSearchNext(search, &record), 0);
  EXPECT_STREQ(record.name, "Z.WAV");
  ASSERT_EQ(ArchiveSearchNext(search, nullptr), 0);  // DEEP
  EXPECT_EQ(ArchiveSearchNext(search, nullptr), -1);
  EXPECT_EQ(ArchiveSearchClose(search), 0);
  // Without a hit, there is no search, with or without a record.
  EXPECT_EQ(ArchiveSearchFirst(&archive_, "*.JPG", nullptr), -1);
}

TEST_F(Searches, AnExhaustedSearchLeavesTheRecordAloneAndStillCloses) {
  FindRecord record;
  const int search = ArchiveSearchFirst(&archive_, "ONE/*.TXT", &record);
  ASSERT_NE(search, -1);
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  // Repeated Next calls after the end keep returning -1 and never write the record.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ArchiveSearchNext(search, &record), -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(ArchiveSearchClose(search), 0);
  // A failed first leaves it alone too.
  EXPECT_EQ(ArchiveSearchFirst(&archive_, "SUB/MISSING/*.PNG", &record), -1);
  EXPECT_EQ(ArchiveSearchFirst(&archive_, "*.JPG", &record), -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
}

TEST_F(Searches, TheStepLeavesTheIndexOnItsHit) {
  FindRecord record;
  const int value = ArchiveSearchFirst(&archive_, "SUB/*.*", &record);
  ASSERT_NE(value, -1);
  ArchiveSearch* search = ArchiveSearchOf(value);
  ASSERT_NE(search, nullptr);
  EXPECT_STREQ(record.name, "..");
  // In a sub-folder, index 0 is "." and index 1 is "..". Table entry k has index k + 2.
  EXPECT_EQ(search->nextIndex, 2);  // behind ".." at index 1
  EXPECT_EQ(search->folder, Folder("SUB"));
  EXPECT_STREQ(search->pattern, "*.*");
  // The step scans from nextIndex, finds y.png at index 2 and leaves the index on that hit. Moving
  // past it is the caller's business.
  EXPECT_EQ(ArchiveSearchStep(search, &record), 0);
  EXPECT_STREQ(record.name, "y.png");
  EXPECT_EQ(search->nextIndex, 2);  // y.png: entry 0, index 0 + 2
  EXPECT_EQ(ArchiveSearchStep(search, &record), 0);
  EXPECT_STREQ(record.name, "y.png");  // still there: the step alone does not move past it
  // Setting the index by hand stands in for the advance that ArchiveSearchNext makes between
  // steps.
  search->nextIndex = 3;
  EXPECT_EQ(ArchiveSearchStep(search, &record), 0);
  EXPECT_STREQ(record.name, "Z.WAV");
  search->nextIndex = 4;
  // Index 4 is DEEP, which *.* rejects. The scan runs off the end and parks at 5, which is three
  // entries plus "." and "..".
  EXPECT_EQ(ArchiveSearchStep(search, &record), -1);  // DEEP has no dot
  EXPECT_EQ(search->nextIndex, 5);                    // N + P: exhausted
  EXPECT_EQ(ArchiveSearchStep(search, &record), -1);
  EXPECT_EQ(search->nextIndex, 5);
  ArchiveSearchClose(value);
}

TEST_F(Searches, TheWalkStartsAtTheCurrentFolderAndPutsItBack) {
  // From SUB, a relative pattern resolves against SUB and "/ONE" against the root. Each search
  // restores SUB, not the root.
  ASSERT_EQ(ChangeArchiveFolder(&archive_, "SUB", 0, nullptr), 0);
  FolderRecord* const sub = archive_.currentFolder;
  EXPECT_EQ(List(&archive_, "*.*"), (Names{"..", "y.png", "Z.WAV"}));
  EXPECT_EQ(List(&archive_, "DEEP/*"), (Names{".", ".."}));
  EXPECT_EQ(archive_.currentFolder, sub);
  EXPECT_EQ(List(&archive_, "DEEP/MISSING/*"), Names{});  // fails after one step of its walk
  EXPECT_EQ(archive_.currentFolder, sub);
  EXPECT_EQ(List(&archive_, "/ONE/*.TXT"), (Names{"ONLY.TXT"}));
  EXPECT_EQ(archive_.currentFolder, sub);
  ASSERT_EQ(ChangeArchiveFolder(&archive_, "/", 0, nullptr), 0);
  // Back at the root, a plain lookup of a root entry still works, so no search left the archive in
  // a changed state.
  EXPECT_EQ(GetEntryLocation(&archive_, "X.PNG", nullptr, nullptr), 0);
}

TEST_F(Searches, ValuesThatNameNoOpenSearchAreRefused) {
  FindRecord record;
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  const int value = ArchiveSearchFirst(&archive_, "*", nullptr);
  ASSERT_NE(value, -1);
  const unsigned bits = static_cast<unsigned>(value);
  // Each value differs from the real one in one checked part: slot bits, the generation bit, or
  // the tag in the high byte. None may reach the open search, and none may write the record.
  const std::vector<int> forged = {
      -1,
      0,
      1,
      static_cast<int>(bits ^ 1u),           // another slot
      static_cast<int>(bits ^ (1u << 9)),    // another generation
      static_cast<int>(bits & 0x00FFFFFFu),  // no tag
      static_cast<int>((bits & 0x00FFFFFFu) | kFindHandleTag),
      static_cast<int>((bits & 0x00FFFFFFu) | 0xF0000000u),  // a file handle's tag
      static_cast<int>(bits | 0x1FFu),                       // slot 511, not open
  };
  for (int v : forged) {
    EXPECT_EQ(ArchiveSearchOf(v), nullptr) << std::hex << v;
    EXPECT_EQ(ArchiveSearchNext(v, &record), -1) << std::hex << v;
    EXPECT_EQ(ArchiveSearchClose(v), -1) << std::hex << v;
  }
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(ArchiveSearchNext(value, &record), 0);  // the real one still works
  EXPECT_EQ(ArchiveSearchClose(value), 0);

  // Closed: refused, also once a new search has taken its slot.
  EXPECT_EQ(ArchiveSearchNext(value, &record), -1);
  EXPECT_EQ(ArchiveSearchClose(value), -1);
  const int again = ArchiveSearchFirst(&archive_, "*", nullptr);
  ASSERT_NE(again, -1);
  // A new search in the same slot gets a different value, so the old value stays refused rather
  // than reaching the newcomer.
  EXPECT_NE(again, value);
  EXPECT_EQ(ArchiveSearchNext(value, &record), -1);
  EXPECT_EQ(ArchiveSearchClose(value), -1);
  EXPECT_EQ(ArchiveSearchNext(again, &record), 0);
  EXPECT_EQ(ArchiveSearchClose(again), 0);
}

TEST_F(Searches, AFullTableRefusesTheNextSearchAndGivesItsMemoryBack) {
  std::vector<int> open;
  for (int i = 0; i < kArchiveSearchSlots; ++i) {
    const int value = ArchiveSearchFirst(&archive_, "*", nullptr);
    ASSERT_NE(value, -1) << i;
    open.push_back(value);
  }
  const long long blocks = KitLiveBlocks();
  FindRecord record;
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  EXPECT_EQ(ArchiveSearchFirst(&archive_, "*", &record), -1);
  // The refused search leaves the live block count as it was. Whatever it allocated has been
  // freed, and the record is untouched.
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  ASSERT_EQ(ArchiveSearchClose(open.back()), 0);
  // Closing one search frees its slot for the next First.
  open.back() = ArchiveSearchFirst(&archive_, "*", &record);
  EXPECT_NE(open.back(), -1);
  for (int value : open) EXPECT_EQ(ArchiveSearchClose(value), 0);
}

TEST_F(Searches, AllocationFailureLeavesNothingBehind) {
  const long long blocks = KitLiveBlocks();
  ASSERT_EQ(ChangeArchiveFolder(&archive_, "SUB", 0, nullptr), 0);
  FolderRecord* const sub = archive_.currentFolder;
  FindRecord record;
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  // The first allocation of a search fails. The search must leave no block behind, not move the
  // current folder away from SUB, and not write the record.
  KitFailAllocation(1);
  EXPECT_EQ(ArchiveSearchFirst(&archive_, "DEEP/*", &record), -1);
  KitFailAllocation(0);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(archive_.currentFolder, sub);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  const int value = ArchiveSearchFirst(&archive_, "DEEP/*", &record);
  // A live search costs exactly one block, which its close gives back.
  EXPECT_EQ(KitLiveBlocks(), blocks + 1);
  EXPECT_EQ(ArchiveSearchClose(value), 0);
  EXPECT_EQ(KitLiveBlocks(), blocks);
}

TEST_F(Searches, TooLongAPathIsRefused) {
  const std::string longName(300, 'A');
  EXPECT_EQ(List(&archive_, longName), Names{});
  EXPECT_EQ(List(&archive_, std::string(256, '*')), Names{});
  // 255 asterisks still fit the pattern buffer and match all 11 root names. One more byte and the
  // pattern is refused.
  EXPECT_EQ(List(&archive_, std::string(255, '*')).size(), 11u);  // it fits: every name
  EXPECT_EQ(List(&archive_, longName + "/*"), Names{});
  EXPECT_EQ(archive_.currentFolder, root_);
}

// ---- Damaged archives -----------------------------------------------------------------------

TEST_F(Searches, EntriesOutsideTheDirectoryBlockAreNeverRead) {
  // The directory block is the last thing in the image, so a read past it leaves the image.
  ASSERT_EQ(written_.header.directoryOffset + written_.header.directorySize, image_.size());
  Bytes plain = written_.plain;
  PatchU32(plain, FolderAt("") + 8, 0x7FFFFFFF);  // the root claims every entry there could be
  OpenPatched(plain);
  const Names all = List(&archive_, "*");
  // Every entry that lies in the block is listed once; what lies past it is never reached.
  ASSERT_GE(all.size(), 11u);
  EXPECT_EQ(Names(all.begin(), all.begin() + 11),
            (Names{".", "X.PNG", "A.B.PNG", "NOEXT", "DOT.", "SUB", "CASE", "ONE", "BIG.BIN", "JP",
                   kTable}));
  // Fewer than 40 names shows the walk stopped at the block instead of going on to the claimed
  // count.
  EXPECT_LT(all.size(), 40u);

  // Offset 8 of a folder record is its entry count and offset 12 its first entry's offset, as
  // these patches use them.
  PatchU32(plain, FolderAt("") + 8, 3);
  PatchU32(plain, FolderAt("") + 12, 0xFFFFFFF0);  // first entry far past the block
  OpenPatched(plain);
  // "." needs no entry record, so it is still listed. Every real entry lies outside the block and
  // is skipped.
  EXPECT_EQ(List(&archive_, "*"), Names{"."});
  EXPECT_EQ(List(&archive_, "X*"), Names{});

  PatchU32(plain, FolderAt("") + 8, 0x80000000);  // a negative count: no entries
  PatchU32(plain, FolderAt("") + 12, 0);
  OpenPatched(plain);
  EXPECT_EQ(List(&archive_, "*"), Names{"."});
}

TEST_F(Searches, DamagedNameRecordsArePassedOver) {
  Bytes plain = written_.plain;
  const size_t names = written_.header.directoryOffset;
  // An entry's first four bytes are the offset of its name record from the start of the directory
  // block.
  auto nameOffset = [&](const std::string& path) {
    uint32_t offset;
    std::memcpy(&offset, plain.data() + EntryAt(path), 4);
    return names + offset;
  };
  // A name record past the block, a key length of 0, a key without its zero fill and a
  // key length that runs past the block.
  PatchU32(plain, EntryAt("A.B.PNG"), 0xFFFFFFFF);
  PatchU16(plain, nameOffset("NOEXT"), 0);
  std::memset(plain.data() + nameOffset("DOT.") + 4, 'D', 8);  // "DOT." then 4 zero bytes
  PatchU16(plain, nameOffset("BIG.BIN"), 0xFFFF);
  OpenPatched(plain);
  // The four damaged entries drop out and the rest keep their table order, so one bad record does
  // not end the listing.
  EXPECT_EQ(List(&archive_, "*"), (Names{".", "X.PNG", "SUB", "CASE", "ONE", "JP", kTable}));
}

TEST_F(Searches, StoredNamesLongerThanTheRecordAreNotListed) {
  // A name of 259 bytes plus its NUL fits the record's name field. At 260 it does not, and the
  // entry is passed over whole rather than cut.
  const std::string fits(259, 'F');
  const std::string tooLong(260, 'L');
  Open(WriteArchive({{.path = fits, .data = Text("f")},
                     {.path = tooLong, .data = Text("l")},
                     {.path = "LAST", .data = Text("z")}}));
  FindRecord record;
  const int search = ArchiveSearchFirst(&archive_, "*", nullptr);
  ASSERT_NE(search, -1);
  ASSERT_EQ(ArchiveSearchNext(search, &record), 0);
  EXPECT_EQ(std::string(record.name), fits);
  ASSERT_EQ(ArchiveSearchNext(search, &record), 0);
  EXPECT_STREQ(record.name, "LAST");
  EXPECT_EQ(ArchiveSearchNext(search, &record), -1);
  ArchiveSearchClose(search);
  // "L*" finds only LAST, because the overlong name is never copied even in part.
  EXPECT_EQ(List(&archive_, "L*"), Names{"LAST"});
}

TEST_F(Searches, AStoredNameThatRunsToTheBlocksEndIsNotListed) {
  Open(WriteArchive({{.path = "FIRST", .data = Text("f")}}));
  // A name record appended at the block's end (the last bytes of the image): the key, then
  // the stored name with its NUL (listed) or cut before it (passed over, nothing read past).
  for (const size_t storedBytes : {6u, 3u}) {
    Bytes plain = written_.plain;
    const uint32_t oldSize = written_.header.directorySize;
    Bytes record = NameRecordBytes("FIRST");
    // Four header bytes, the eight key bytes, then storedBytes of the stored name.
    record.resize(4 + 8 + storedBytes);
    plain.insert(plain.end(), record.begin(), record.end());
    // The directory size at offset 4 is grown so the appended record lies inside the block.
    // FIRST's entry is then pointed at it, at the old size.
    PatchU32(plain, 4, static_cast<uint32_t>(oldSize + record.size()));
    PatchU32(plain, EntryAt("FIRST"), oldSize);
    OpenPatched(plain);
    EXPECT_EQ(List(&archive_, "*"), storedBytes == 6 ? (Names{".", "FIRST"}) : Names{"."});
  }
}

// ---- Find handles: archives found for a path, or the plain find -----------------------------

// Everything that the find of path yields, in order, as records; the handle is closed.
std::vector<FindRecord> FindRecords(const std::string& path) {
  std::vector<FindRecord> records;
  FindRecord record;
  const FindHandle handle = ArchiveFindFirst(path.c_str(), &record);
  if (handle == -1) return records;
  do {
    records.push_back(record);
  } while (records.size() < 1000 && ArchiveFindNext(handle, &record) == 0);
  EXPECT_EQ(ArchiveFindClose(handle), 0);
  return records;
}

Names NamesOf(const std::vector<FindRecord>& records) {
  Names names;
  for (const FindRecord& record : records) names.push_back(record.name);
  return names;
}

Names FindList(const std::string& path) {
  return NamesOf(FindRecords(path));
}

// Writes DATA.DXA and loose files into a temporary folder. Paths are given as "Z:" plus the
// folder, the form the find functions are called with here. The fixture records the archive's
// reference count and live blocks after setup, and each test must leave both as it found them.
class FindHandles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    base_ = "Z:" + folder_.path() + "/";
    folder_.Save("DATA.DXA", WriteArchive(SearchItems()).bytes);
    // Loose files under the folder that DATA.DXA stands for, and a folder no archive covers.
    Put("DATA/LOOSE.TXT", "loose");
    Put("DATA/X.PNG", "a loose X.PNG");
    Put("DATA/SUB/LOOSE.PNG", "loose");
    Put("DATA/ONLYONDISK/IN.TXT", "loose");
    Put("PLAIN/a.txt", "12345");
    Put("PLAIN/b.png", "png");
    std::filesystem::create_directories(folder_.path() + "/PLAIN/SUBDIR");
    // Learn the archive's slot; the lookup's reference is given back at once.
    ASSERT_EQ(FindArchiveForPath(Path("DATA/X.PNG").c_str(), &slot_, nullptr), 0);
    ASSERT_EQ(DropArchiveReference(slot_), 0);
    references_ = References();
    blocks_ = KitLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(References(), references_) << "every find handle gave its reference back";
    ReleaseUnusedArchives();
  }

  void Put(const std::string& name, const std::string& content) {
    const std::string linux = folder_.path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(linux).parent_path());
    std::ofstream(linux, std::ios::binary) << content;
  }
  std::string Path(const std::string& inside) const { return base_ + inside; }
  int References() const {
    const OpenArchiveRecord* record = OpenArchiveRecordAt(slot_);
    // -100 cannot be a real count, so a released archive shows up as a mismatch instead of as
    // zero.
    return record == nullptr ? -100 : record->references;
  }

  TempFolder folder_;
  std::string base_;  // Z:/tmp/archive_test_.../
  int slot_ = -1;
  int references_ = 0;
  long long blocks_ = 0;
};

TEST_F(FindHandles, ListTheArchivesFolderAndNeverTheLooseFiles) {
  // Listing through a find handle must give exactly what a direct search of the archive gives.
  EXPECT_EQ(FindList(Path("DATA/*")), List(ArchiveInSlot(slot_), "*"));
  EXPECT_EQ(FindList(Path("DATA/*")).size(), 11u);
  EXPECT_EQ(FindList(Path("data/sub/*")), (Names{".", "..", "y.png", "Z.WAV", "DEEP"}));
  EXPECT_EQ(FindList(Path("DATA\\SUB\\*.PNG")), Names{"y.png"});
  EXPECT_EQ(FindList(Path("DATA/CASE/*.png")), (Names{"x.png", "X.PNG"}));
  EXPECT_EQ(FindList(Path("DATA/SUB/../*.PNG")), Names{"X.PNG"});  // the full path resolves ".."
  // Loose files where the archive has no match, or no such folder: nothing at all.
  EXPECT_EQ(FindList(Path("DATA/*.TXT")), Names{});
  EXPECT_EQ(FindList(Path("DATA/SUB/LOOSE*")), Names{});
  EXPECT_EQ(FindList(Path("DATA/ONLYONDISK/*")), Names{});
  EXPECT_EQ(FindList(Path("DATA/LOOSE.TXT")), Names{});

  // A relative pattern path finds the same archive.
  char saved[260];
  // The relative-path case changes the process's current directory, and the directory is put back
  // before any assertion can end the test early.
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  ASSERT_NE(SetCurrentDirectoryA(base_.c_str()), 0);
  EXPECT_EQ(FindList("data/SUB/*.*"), (Names{"..", "y.png", "Z.WAV"}));
  EXPECT_EQ(FindList("DATA/*.TXT"), Names{});
  ASSERT_NE(SetCurrentDirectoryA(saved), 0);
}

TEST_F(FindHandles, ReferenceCountsAfterFailedAndSuccessfulFindsAndAfterClose) {
  FindRecord record;
  for (const char* failing :
       {"DATA/*.JPG", "DATA/SUB/MISSING/*.PNG", "DATA/X.PNG/*", "DATA/ONE/*.PNG", "DATA/LOOSE*"}) {
    EXPECT_EQ(ArchiveFindFirst(Path(failing).c_str(), &record), -1) << failing;
    EXPECT_EQ(References(), references_) << failing;
  }
  const FindHandle first = ArchiveFindFirst(Path("DATA/*").c_str(), &record);
  ASSERT_NE(first, -1);
  // A successful find holds one archive reference, and its handle records the slot and the inner
  // search.
  EXPECT_EQ(References(), references_ + 1);
  const FindState* state = FindStateOf(first);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->inArchive, 1);
  EXPECT_EQ(state->archiveSlot, slot_);
  EXPECT_NE(ArchiveSearchOf(state->inner), nullptr);
  const int inner = state->inner;

  const FindHandle second = ArchiveFindFirst(Path("DATA/SUB/*").c_str(), &record);
  ASSERT_NE(second, -1);
  EXPECT_EQ(References(), references_ + 2);
  while (ArchiveFindNext(second, &record) == 0) {
  }
  EXPECT_EQ(References(), references_ + 2) << "an exhausted handle holds on until its close";
  EXPECT_EQ(ArchiveFindClose(second), 0);
  EXPECT_EQ(References(), references_ + 1);
  EXPECT_EQ(ArchiveFindNext(first, &record), 0);
  EXPECT_EQ(ArchiveFindClose(first), 0);
  EXPECT_EQ(References(), references_);
  EXPECT_EQ(ArchiveSearchOf(inner), nullptr) << "the close closes the search";
  EXPECT_EQ(KitLiveBlocks(), blocks_);
}

TEST_F(FindHandles, AFailedWalkLeavesTheArchiveAtItsRoot) {
  EXPECT_EQ(FindList(Path("DATA/SUB/MISSING/*.PNG")), Names{});
  EXPECT_EQ(FindList(Path("DATA/SUB/Z.WAV/*")), Names{});
  ArchiveObject* archive = ArchiveInSlot(slot_);
  ASSERT_NE(archive, nullptr);
  // The root is the first record of the folder table, and a failed walk must leave the archive
  // there.
  EXPECT_EQ(archive->currentFolder, reinterpret_cast<FolderRecord*>(archive->folderTable));
  EXPECT_EQ(FindList(Path("DATA/*.PNG")), Names{"X.PNG"});
  // Plain lookups after the failed walks still resolve from the root.
  EXPECT_NE(FindFileEntry(archive, "X.PNG"), nullptr);
  EXPECT_EQ(GetEntryLocation(archive, "SUB/y.png", nullptr, nullptr), 0);
}

TEST_F(FindHandles, ThePlainFindServesWhereNoArchiveStands) {
  const std::vector<FindRecord> found = FindRecords(Path("PLAIN/*"));
  EXPECT_EQ(NamesOf(found), (Names{".", "..", "a.txt", "b.png", "SUBDIR"}));
  // Record for record what the plain find gives for the same path.
  std::vector<FindRecord> plain;
  FindRecord record;
  const int handle = PlainFindFirst(Path("PLAIN/*").c_str(), &record);
  ASSERT_NE(handle, -1);
  do {
    plain.push_back(record);
  } while (PlainFindNext(handle, &record) == 0);
  PlainFindClose(handle);
  ASSERT_EQ(found.size(), plain.size());
  // Records are compared byte for byte, so the plain path passes through every field untouched.
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(std::memcmp(&found[i], &plain[i], sizeof(FindRecord)), 0) << found[i].name;
  // a.txt holds "12345", so sizeLow is 5. SUBDIR is listed as a folder.
  EXPECT_EQ(found[2].sizeLow, 5u);
  EXPECT_EQ(found[2].isFolder, 0);
  EXPECT_EQ(found[4].isFolder, 1);

  const FindHandle find = ArchiveFindFirst(Path("plain/*.TXT").c_str(), &record);
  ASSERT_NE(find, -1);
  EXPECT_STREQ(record.name, "a.txt");
  ASSERT_NE(FindStateOf(find), nullptr);
  EXPECT_EQ(FindStateOf(find)->inArchive, 0);
  EXPECT_EQ(ArchiveFindNext(find, &record), -1);
  EXPECT_EQ(ArchiveFindClose(find), 0);

  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  EXPECT_EQ(ArchiveFindFirst(Path("MISSING/*").c_str(), &record), -1);
  EXPECT_EQ(ArchiveFindFirst(Path("PLAIN/*.JPG").c_str(), &record), -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(KitLiveBlocks(), blocks_);
}

TEST_F(FindHandles, HandlesInAnArchiveAndOnDiskAdvanceIndependently) {
  FindRecord a, b;
  const FindHandle inArchive = ArchiveFindFirst(Path("DATA/SUB/*").c_str(), &a);
  const FindHandle onDisk = ArchiveFindFirst(Path("PLAIN/*").c_str(), &b);
  ASSERT_NE(inArchive, -1);
  ASSERT_NE(onDisk, -1);
  Names gotA = {a.name}, gotB = {b.name};
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (moreA && (moreA = ArchiveFindNext(inArchive, &a) == 0)) gotA.push_back(a.name);
    // A null record still advances the disk find: four more names follow ".".
    if (moreB && (moreB = ArchiveFindNext(onDisk, nullptr) == 0)) gotB.push_back("-");
  }
  EXPECT_EQ(gotA, (Names{".", "..", "y.png", "Z.WAV", "DEEP"}));
  EXPECT_EQ(gotB, (Names{".", "-", "-", "-", "-"}));
  EXPECT_EQ(ArchiveFindClose(inArchive), 0);
  EXPECT_EQ(ArchiveFindClose(onDisk), 0);
}

TEST_F(FindHandles, WithoutARecordTheFindStillAdvances) {
  FindRecord record;
  const FindHandle handle = ArchiveFindFirst(Path("DATA/SUB/*").c_str(), nullptr);  // "."
  ASSERT_NE(handle, -1);
  ASSERT_EQ(ArchiveFindNext(handle, nullptr), 0);  // ".."
  ASSERT_EQ(ArchiveFindNext(handle, &record), 0);
  EXPECT_STREQ(record.name, "y.png");
  ASSERT_EQ(ArchiveFindNext(handle, nullptr), 0);  // Z.WAV
  ASSERT_EQ(ArchiveFindNext(handle, &record), 0);
  EXPECT_STREQ(record.name, "DEEP");
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  EXPECT_EQ(ArchiveFindNext(handle, &record), -1);
  EXPECT_EQ(ArchiveFindNext(handle, &record), -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(ArchiveFindClose(handle), 0);
}

TEST_F(FindHandles, StaleAndForgedHandlesAreRefused) {
  FindRecord record;
  const FindHandle handle = ArchiveFindFirst(Path("DATA/*").c_str(), &record);
  ASSERT_NE(handle, -1);
  const int inner = FindStateOf(handle)->inner;
  const FindHandle plain = ArchiveFindFirst(Path("PLAIN/*").c_str(), &record);
  ASSERT_NE(plain, -1);
  const int plainInner = FindStateOf(plain)->inner;
  const unsigned bits = static_cast<unsigned>(handle);
  const std::vector<int> forged = {
      -1,
      0,
      inner,       // the search inside is no find handle
      plainInner,  // nor is the plain find's handle
      static_cast<int>(bits ^ 2u),
      static_cast<int>(bits ^ (1u << 12)),
      static_cast<int>((bits & 0x00FFFFFFu) | kSearchValueTag),
      static_cast<int>((bits & 0x00FFFFFFu) | 0xF0000000u),
      static_cast<int>(bits | 0x1FFu),
      0x7FFFFFFF,
      static_cast<int>(0x80000000u),
  };
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  for (int value : forged) {
    // A forged value that happens to equal a live handle is skipped, since it would rightly be
    // accepted.
    if (value == handle || value == plain) continue;
    EXPECT_EQ(FindStateOf(value), nullptr) << std::hex << value;
    EXPECT_EQ(ArchiveFindNext(value, &record), -1) << std::hex << value;
    EXPECT_EQ(ArchiveFindClose(value), -1) << std::hex << value;
  }
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(References(), references_ + 1) << "no forged close dropped a reference";
  EXPECT_EQ(ArchiveSearchNext(inner, nullptr), 0) << "no forged close touched the search";

  EXPECT_EQ(ArchiveFindClose(handle), 0);
  EXPECT_EQ(ArchiveFindClose(plain), 0);
  // Closed: refused, and its reference is not dropped twice.
  EXPECT_EQ(ArchiveFindNext(handle, &record), -1);
  EXPECT_EQ(ArchiveFindClose(handle), -1);
  EXPECT_EQ(ArchiveFindNext(plain, &record), -1);
  EXPECT_EQ(ArchiveFindClose(plain), -1);
  EXPECT_EQ(References(), references_);
  // Still refused once a new handle has taken the same slot.
  const FindHandle again = ArchiveFindFirst(Path("DATA/*").c_str(), &record);
  ASSERT_NE(again, -1);
  // The new handle reuses the old slot bits but differs elsewhere, which is what keeps the stale
  // value refused.
  EXPECT_EQ(static_cast<unsigned>(again) & 0x1FFu, bits & 0x1FFu);
  EXPECT_EQ(ArchiveFindNext(handle, &record), -1);
  EXPECT_EQ(ArchiveFindClose(handle), -1);
  EXPECT_EQ(References(), references_ + 1);
  EXPECT_EQ(ArchiveFindClose(again), 0);
}

TEST_F(FindHandles, AllocationFailuresLeaveMemoryAndReferencesAsTheyWere) {
  FindRecord record;
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  // With the archive open in the table: the FindState, then the ArchiveSearch.
  for (long long n : {1, 2}) {
    KitFailAllocation(n);
    EXPECT_EQ(ArchiveFindFirst(Path("DATA/SUB/*").c_str(), &record), -1) << n;
    KitFailAllocation(0);
    EXPECT_EQ(KitLiveBlocks(), blocks_) << n;
    EXPECT_EQ(References(), references_) << n;
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << n;
  }
  // The plain find fails at its first allocation, the FindState, and leaves no block behind.
  KitFailAllocation(1);
  EXPECT_EQ(ArchiveFindFirst(Path("PLAIN/*").c_str(), &record), -1);
  KitFailAllocation(0);
  EXPECT_EQ(KitLiveBlocks(), blocks_);

  // With the archive not yet open: each allocation in turn fails, up to the first success.
  ReleaseUnusedArchives();
  ASSERT_EQ(OpenArchiveRecordAt(slot_), nullptr);
  const long long closed = KitLiveBlocks();
  bool succeeded = false;
  // Opening the archive adds allocations before the find's own. Failing each in turn, from the
  // first, checks every failure point until one open succeeds.
  for (long long n = 1; n < 20 && !succeeded; ++n) {
    KitFailAllocation(n);
    const FindHandle handle = ArchiveFindFirst(Path("DATA/SUB/*").c_str(), &record);
    KitFailAllocation(0);
    if (handle != -1) {
      succeeded = true;
      EXPECT_STREQ(record.name, ".");
      EXPECT_EQ(ArchiveFindClose(handle), 0);
    } else {
      EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << n;
    }
    // Whatever the failure, no reference is left: the release takes everything back.
    ReleaseUnusedArchives();
    EXPECT_EQ(KitLiveBlocks(), closed) << n;
  }
  EXPECT_TRUE(succeeded);
  // Reopen for the fixture's check of the count.
  int slot = -1;
  // The archive may come back in another slot after the releases, so slot_ is relearned for
  // TearDown's reference check.
  ASSERT_EQ(FindArchiveForPath(Path("DATA/X.PNG").c_str(), &slot, nullptr), 0);
  DropArchiveReference(slot);
  slot_ = slot;
}

TEST_F(FindHandles, AFullHandleTableRefusesTheNextFind) {
  std::vector<FindHandle> open;
  for (int i = 0; i < kFindStateSlots; ++i) {
    const FindHandle handle = ArchiveFindFirst(Path("DATA/*").c_str(), nullptr);
    ASSERT_NE(handle, -1) << i;
    open.push_back(handle);
  }
  EXPECT_EQ(References(), references_ + kFindStateSlots);
  const long long blocks = KitLiveBlocks();
  FindRecord record;
  std::memset(&record, 0xAB, sizeof record);
  const FindRecord untouched = record;
  EXPECT_EQ(ArchiveFindFirst(Path("DATA/*").c_str(), &record), -1);
  // The plain find is refused too once every FindState slot is taken, because both kinds of handle
  // share the same table.
  EXPECT_EQ(ArchiveFindFirst(Path("PLAIN/*").c_str(), &record), -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(References(), references_ + kFindStateSlots);
  for (FindHandle handle : open) EXPECT_EQ(ArchiveFindClose(handle), 0);
  EXPECT_EQ(References(), references_);
  EXPECT_EQ(KitLiveBlocks(), blocks_);
}

}  // namespace
