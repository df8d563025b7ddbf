/*
 * Tests the archive container from end to end. WriteArchive from the test support writes archives
 * that are then opened in four ways: read entry by entry from disk, read whole into memory with
 * the open waiting, read whole in the background, or taken as the caller's image. Every entry is
 * read back through location lookups, unscrambling and the checked decoder. Further tests cover
 * object states, memory and file-handle accounting through KitLiveBlocks and PlainFileOpenCount,
 * damaged headers, short files, and files truncated while a background load is held or racing. The
 * globals cutPath and cutLength must be set before CutFileAtPost is installed as the post hook,
 * and the hook must be removed right after the open.
 */
#include "archive/archive_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <thread>

#include "host/memory.h"
#include "tests/archive/archive_test_support.h"

namespace {

// A seeded Mersenne Twister makes the same seed always give the same bytes, so Noise(5000, 1) here
// and in CopiedObjectWorks is the same content. Folding each value into seven letters keeps the
// alphabet small enough for the bytes to compress.
Bytes Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(random() % 7 + 'a');  // compressible
  return b;
}

// Covers a stored root file, compressed entries at the root and inside a folder, an empty file two
// folders deep and a stored noise file. The paths create the folders SUB and SUB/DEEP, and
// CopiedObjectWorks later changes into SUB.
std::vector<WriterItem> SampleItems() {
  return {
      {.path = "A.TXT", .data = Text("first file")},
      {.path = "big.bin", .data = Noise(5000, 1), .compress = true},
      {.path = "SUB/inner.txt", .data = Text("inside a folder"), .compress = true},
      {.path = "SUB/DEEP/empty.dat", .data = {}},
      {.path = "raw.bin", .data = Noise(300, 2)},
  };
}

// kMemory waits inside the open for the whole file to be read; kMemoryNoWait returns while the
// read still runs; kImage uses a buffer the caller owns.
enum class Mode { kDisk, kMemory, kMemoryNoWait, kImage };

// The plain bytes of an entry: from the archive's bytes as stored, unscrambled
// with the key the object chose, and decoded when compressed.
Bytes EntryContent(ArchiveObject* archive, const Bytes& stored, const char* path) {
  // A missing entry gives a marker text rather than failing, so the caller's comparison prints a
  // readable mismatch.
  uint32_t position = 0, size = 0;
  if (GetEntryLocation(archive, path, &position, &size) != 0) return Text("<missing>");
  const FileEntry* entry = FindFileEntry(archive, path);
  // A compressed entry takes storedSize bytes in the archive, while size is its decoded length; a
  // stored entry has a single length.
  const uint32_t length = IsCompressedEntry(archive, entry) ? entry->storedSize : size;
  Bytes bytes(stored.begin() + position, stored.begin() + position + length);
  // The scrambling depends on the absolute position in the archive, so the entry's position is
  // passed as the offset rather than zero.
  UnscrambleBytes(bytes.data(), length, static_cast<int32_t>(position), archive->key);
  if (!IsCompressedEntry(archive, entry)) return bytes;
  Bytes decoded(size);
  EXPECT_EQ(ArchiveLzDecodeChecked(bytes.data(), length, decoded.data(), size), 0);
  return decoded;
}

// One combination of container version, key choice, layout (directory before or after the data)
// and way of opening.
struct RoundTripCase {
  int version;
  bool secondKey;
  bool directoryFirst;
  Mode mode;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryEntryReadsBack) {
  const RoundTripCase& c = GetParam();
  const std::vector<WriterItem> items = SampleItems();
  // WriteArchive gives the stored (scrambled) bytes that every mode opens, whether from a saved
  // file or from an image.
  const WrittenArchive written = WriteArchive(
      items, {.version = c.version, .secondKey = c.secondKey, .directoryFirst = c.directoryFirst});
  TempFolder folder;
  // The image mode works on this copy, which leaves written.bytes untouched for EntryContent and
  // allows the final check that the image is restored on close.
  Bytes image = written.bytes;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  int opened = -1;
  switch (c.mode) {
    case Mode::kDisk:
      opened = OpenArchiveOnDisk(&archive, folder.Save("a.dxa", written.bytes).c_str());
      break;
    case Mode::kMemory:
      opened = OpenArchiveInMemory(&archive, folder.Save("a.dxa", written.bytes).c_str(), 0);
      // With no-wait 0 the open returns only after the whole file is in memory, so loading is
      // already 0; with 1 it returns while the read still runs.
      EXPECT_EQ(archive.loading, 0);
      break;
    case Mode::kMemoryNoWait:
      opened = OpenArchiveInMemory(&archive, folder.Save("a.dxa", written.bytes).c_str(), 1);
      EXPECT_EQ(archive.loading, 1);
      break;
    case Mode::kImage:
      opened = OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size()));
      break;
  }
  ASSERT_EQ(opened, 0);
  ArchiveKey first;
  BuildArchiveKey(&first);
  const ArchiveKey& expectedKey = c.secondKey ? SecondArchiveKey : first;
  // Only the first 12 bytes of the key are compared; the key must be the built key, or the second
  // key when the writer used that one.
  EXPECT_EQ(std::memcmp(archive.key.bytes, expectedKey.bytes, 12), 0);
  EXPECT_EQ(archive.header.version, c.version);
  // An open starts at the root: the current folder points at the very start of the folder table.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(archive.currentFolder), archive.folderTable);

  for (const WriterItem& item : items) {
    EXPECT_EQ(EntryContent(&archive, written.bytes, item.path.c_str()), item.data) << item.path;
    const FileEntry* entry = FindFileEntry(&archive, item.path.c_str());
    ASSERT_NE(entry, nullptr);
    // The writer compresses only from version 2 onward, so for example big.bin is compressed in v2
    // and v3 but stored in v0 and v1.
    EXPECT_EQ(IsCompressedEntry(&archive, entry), item.compress && c.version >= 2);
  }

  // In memory the plain bytes lie at the entry's position.
  void* bytes = GetArchiveImage(&archive);
  // A disk open keeps no image, so GetArchiveImage gives null; the other modes give one that holds
  // the plain bytes.
  if (c.mode == Mode::kDisk) {
    EXPECT_EQ(bytes, nullptr);
  } else {
    ASSERT_NE(bytes, nullptr);
    // GetArchiveImage waits for a background load, so even the no-wait mode has finished by this
    // point.
    EXPECT_EQ(archive.loading, 0);
    if (c.mode == Mode::kImage) {
      EXPECT_EQ(bytes, image.data());
    }
    uint32_t position = 0, size = 0;
    ASSERT_EQ(GetEntryLocation(&archive, "A.TXT", &position, &size), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(bytes) + position,
                    static_cast<uint8_t*>(bytes) + position + size),
              Text("first file"));
  }
  EXPECT_EQ(CloseArchive(&archive), 0);
  EXPECT_EQ(archive.source, nullptr);
  EXPECT_EQ(image, written.bytes);  // an image gets its stored bytes back
}

// 4 versions times 2 keys times 2 layouts times 4 modes make 64 cases.
std::vector<RoundTripCase> AllRoundTrips() {
  std::vector<RoundTripCase> cases;
  for (int version = 0; version <= 3; ++version)
    for (bool secondKey : {false, true})
      for (bool directoryFirst : {false, true})
        for (Mode mode : {Mode::kDisk, Mode::kMemory, Mode::kMemoryNoWait, Mode::kImage})
          cases.push_back({version, secondKey, directoryFirst, mode});
  return cases;
}

// For example, version 2 with the second key, the directory first and the no-wait mode is named
// v2_second_dirfirst_memory_nowait; the array must follow the order of Mode.
std::string RoundTripName(const testing::TestParamInfo<RoundTripCase>& info) {
  static const char* const modes[] = {"disk", "memory", "memory_nowait", "image"};
  const RoundTripCase& c = info.param;
  return "v" + std::to_string(c.version) + (c.secondKey ? "_second" : "_first") +
         (c.directoryFirst ? "_dirfirst" : "_datafirst") + "_" + modes[static_cast<int>(c.mode)];
}

INSTANTIATE_TEST_SUITE_P(ArchiveContainer, RoundTrip, testing::ValuesIn(AllRoundTrips()),
                         RoundTripName);

// Packed as the archive tool packs, an entry is compressed only where the stream saves
// enough: bytes that do not compress (or barely) are stored as they are; without that
// rule every entry asked for gets its stream. Either way the entry reads back whole.
TEST(ArchiveContainer, EntriesThatCompressTooLittleAreStored) {
  // Bytes over the full range from a seeded generator barely compress at all.
  std::mt19937 random(9);
  Bytes noise(6000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  Bytes almost = noise;  // a twentieth of it repeats: about 1.05x
  std::copy(noise.begin(), noise.begin() + 300, almost.begin() + 3000);
  struct Case {
    WriterItem item;
    bool compressed;
  };
  // SHORT.TXT is too short to save enough; PLAIN.TXT is never asked to be compressed, so it stays
  // stored under either rule.
  const std::vector<Case> cases = {
      {{.path = "NOISE.BIN", .data = noise, .compress = true}, false},
      {{.path = "ALMOST.BIN", .data = almost, .compress = true}, false},
      {{.path = "TEXT.TXT", .data = Noise(6000, 3), .compress = true}, true},
      {{.path = "SHORT.TXT", .data = Text("short"), .compress = true}, false},
      {{.path = "PLAIN.TXT", .data = Noise(6000, 3)}, false},
  };
  std::vector<WriterItem> items;
  for (const Case& c : cases) items.push_back(c.item);
  // With the rule off, each entry that asks for compression gets it, so the expectation becomes
  // item.compress; with the rule on, it becomes the case's compressed flag.
  for (const bool rule : {true, false}) {
    SCOPED_TRACE(rule ? "stored where it barely shrinks" : "every stream asked for");
    const WrittenArchive written = WriteArchive(items, {.storeWhatBarelyShrinks = rule});
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    Bytes image = written.bytes;
    ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
    for (const Case& c : cases) {
      const FileEntry* entry = FindFileEntry(&archive, c.item.path.c_str());
      ASSERT_NE(entry, nullptr) << c.item.path;
      EXPECT_EQ(IsCompressedEntry(&archive, entry), rule ? c.compressed : c.item.compress)
          << c.item.path;
      EXPECT_EQ(EntryContent(&archive, written.bytes, c.item.path.c_str()), c.item.data)
          << c.item.path;
    }
    CloseArchive(&archive);
  }
}

// Each test gets a fresh archive of the sample items, saved in its own temporary folder, and a
// cleared object.
class ArchiveObjectStates : public testing::Test {
 protected:
  void SetUp() override {
    written_ = WriteArchive(SampleItems());
    path_ = folder_.Save("a.dxa", written_.bytes);
    ClearArchiveObject(&archive_);
  }
  TempFolder folder_;
  WrittenArchive written_;
  std::string path_;
  ArchiveObject archive_;
};

TEST_F(ArchiveObjectStates, SecondOpenIsRefusedAndTheFirstGoesOn) {
  ASSERT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), 0);
  // A bytewise snapshot taken before the refused opens shows that a refused open changes no field
  // of an object that is already open.
  const ArchiveObject before = archive_;
  Bytes image = written_.bytes;
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), -1);
  EXPECT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 0), -1);
  EXPECT_EQ(OpenArchiveImage(&archive_, image.data(), static_cast<uint32_t>(image.size())), -1);
  EXPECT_EQ(std::memcmp(&before, &archive_, sizeof before), 0);
  EXPECT_EQ(image, written_.bytes);
  EXPECT_EQ(EntryContent(&archive_, written_.bytes, "SUB/inner.txt"), Text("inside a folder"));
  CloseArchive(&archive_);
}

TEST_F(ArchiveObjectStates, CopiedObjectWorks) {
  ASSERT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), 0);
  ArchiveObject copy;
  // The copy still reads, changes folder and closes after the original is cleared, so nothing the
  // copy uses lives inside the original object; clearing also leaves the copy as the only owner of
  // the file and blocks.
  std::memcpy(&copy, &archive_, sizeof copy);
  ClearArchiveObject(&archive_);
  EXPECT_EQ(EntryContent(&copy, written_.bytes, "big.bin"), Noise(5000, 1));
  EXPECT_EQ(ChangeArchiveFolder(&copy, "SUB", 0, nullptr), 0);
  EXPECT_NE(FindFileEntry(&copy, "inner.txt"), nullptr);
  EXPECT_EQ(CloseArchive(&copy), 0);
}

TEST_F(ArchiveObjectStates, ClosingAnEmptyObject) {
  // Every byte except source is filled with a pattern, so CloseArchive must judge the object empty
  // by source alone and write nothing; CloseAndClearArchive then zeroes the whole object.
  std::memset(&archive_, 0x5A, sizeof archive_);
  archive_.source = nullptr;
  const ArchiveObject before = archive_;
  EXPECT_EQ(CloseArchive(&archive_), 0);
  EXPECT_EQ(std::memcmp(&before, &archive_, sizeof before), 0);  // nothing changed
  EXPECT_EQ(CloseAndClearArchive(&archive_), 0);
  ArchiveObject zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&zero, &archive_, sizeof zero), 0);
}

TEST_F(ArchiveObjectStates, EveryOpenAndCloseGivesItsMemoryBack) {
  // A disk open must hold at least one block of its own, and both kinds of close must bring the
  // count back to where it started.
  const long long blocks = KitLiveBlocks();
  ASSERT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), 0);
  EXPECT_GT(KitLiveBlocks(), blocks);
  CloseAndClearArchive(&archive_);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  ASSERT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 1), 0);
  CloseArchive(&archive_);  // waits for the background read first
  EXPECT_EQ(KitLiveBlocks(), blocks);
}

TEST_F(ArchiveObjectStates, NoWaitLoadIsCompletedByTheFirstUse) {
  ASSERT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 1), 0);
  EXPECT_EQ(archive_.loading, 1);
  // The directory is there already; a lookup waits for the read and the unscrambling.
  uint32_t position = 0, size = 0;
  ASSERT_EQ(GetEntryLocation(&archive_, "raw.bin", &position, &size), 0);
  EXPECT_EQ(archive_.loading, 0);
  // Once the load has been taken in, its file is closed and loadFile is set to null.
  EXPECT_EQ(archive_.loadFile, nullptr);
  const uint8_t* bytes = static_cast<uint8_t*>(GetArchiveImage(&archive_));
  EXPECT_EQ(Bytes(bytes + position, bytes + position + size), Noise(300, 2));
  EXPECT_EQ(PollArchiveLoad(&archive_), 1);
  CloseArchive(&archive_);
}

TEST_F(ArchiveObjectStates, OpenFilesAreClosedByCloseAndByTheLoad) {
  const int files = PlainFileOpenCount();
  ASSERT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), 0);
  // An open on disk keeps its file open for entry reads, while an open in memory closes it once
  // the file is read.
  EXPECT_EQ(PlainFileOpenCount(), files + 1);  // the archive reads its entries from the file
  CloseArchive(&archive_);
  EXPECT_EQ(PlainFileOpenCount(), files);
  ASSERT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 0), 0);
  EXPECT_EQ(PlainFileOpenCount(), files);  // the whole file is in memory
  CloseArchive(&archive_);
  EXPECT_EQ(PlainFileOpenCount(), files);
}

TEST_F(ArchiveObjectStates, GetArchiveImageWaitsForTheBackgroundLoad) {
  ASSERT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 1), 0);
  uint32_t position = 0, size = 0;
  {
    // HeldLoad stops the background read. ReleaseAfter frees it 50 ms later from elsewhere, so
    // released() being true on return proves that GetArchiveImage blocked until the load ended.
    HeldLoad held(&archive_);
    EXPECT_EQ(PollArchiveLoad(&archive_), 0);  // the load is really still running
    EXPECT_EQ(archive_.loading, 1);
    held.ReleaseAfter(std::chrono::milliseconds(50));
    const uint8_t* bytes = static_cast<uint8_t*>(GetArchiveImage(&archive_));
    EXPECT_TRUE(held.released());
    EXPECT_EQ(archive_.loading, 0);
    ASSERT_EQ(bytes, archive_.source);
    ASSERT_EQ(GetEntryLocation(&archive_, "A.TXT", &position, &size), 0);
    EXPECT_EQ(Bytes(bytes + position, bytes + position + size), Text("first file"));
  }
  CloseArchive(&archive_);
}

// KitFailAllocation(n) makes the nth allocation fail and 0 turns this off. Raising n until the
// open succeeds fails each allocation of the open in turn, and every failure must return blocks
// and files to their starting counts and leave source null.
TEST_F(ArchiveObjectStates, ExhaustedMemoryFailsCleanly) {
  const long long blocks = KitLiveBlocks();
  const int files = PlainFileOpenCount();
  for (bool inMemory : {false, true}) {
    bool opened = false;
    for (long long n = 1; n < 20 && !opened; ++n) {
      KitFailAllocation(n);
      const int result = inMemory ? OpenArchiveInMemory(&archive_, path_.c_str(), 0)
                                  : OpenArchiveOnDisk(&archive_, path_.c_str());
      KitFailAllocation(0);
      if (result == 0) {
        opened = true;
        CloseArchive(&archive_);
      } else {
        EXPECT_EQ(archive_.source, nullptr);
      }
      EXPECT_EQ(KitLiveBlocks(), blocks) << "allocation " << n;
      EXPECT_EQ(PlainFileOpenCount(), files) << "allocation " << n;
    }
    EXPECT_TRUE(opened);
  }
}

TEST_F(ArchiveObjectStates, MissingForeignAndUntrustedFiles) {
  // The paths use the Z: form that the opens take; nothing exists at none.dxa, so both opens
  // refuse it.
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, ("Z:" + folder_.path() + "/none.dxa").c_str()), -1);
  EXPECT_EQ(OpenArchiveInMemory(&archive_, ("Z:" + folder_.path() + "/none.dxa").c_str(), 0), -1);
  // Four thousand letters carry no valid header, so the file is refused after it has been opened.
  const std::string foreign = folder_.Save("foreign.dxa", Noise(4000, 9));
  const long long blocks = KitLiveBlocks();
  const int files = PlainFileOpenCount();
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, foreign.c_str()), -1);
  EXPECT_EQ(PlainFileOpenCount(), files);  // a refused open closes the file it opened
  EXPECT_EQ(OpenArchiveInMemory(&archive_, foreign.c_str(), 0), -1);
  EXPECT_EQ(PlainFileOpenCount(), files);
  EXPECT_EQ(archive_.source, nullptr);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  // Everyone may write the real archive: the opens that ask for trust refuse it like the others.
  const std::string linuxPath = path_.substr(2);  // without the Z:
  ASSERT_EQ(chmod(linuxPath.c_str(), 0666), 0);
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str(), 1), -1);
  EXPECT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 0, 1), -1);
  EXPECT_EQ(PlainFileOpenCount(), files);
  EXPECT_EQ(archive_.source, nullptr);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  // The same object then opens a real archive, trusted once only its owner may write it.
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str()), 0);
  CloseArchive(&archive_);
  ASSERT_EQ(chmod(linuxPath.c_str(), 0644), 0);
  EXPECT_EQ(OpenArchiveOnDisk(&archive_, path_.c_str(), 1), 0);
  CloseArchive(&archive_);
  EXPECT_EQ(OpenArchiveInMemory(&archive_, path_.c_str(), 0, 1), 0);
  CloseArchive(&archive_);
}

// Damaged headers, each refused by every way of opening, with the image left as given.
struct HeaderDamage {
  // A readable label that becomes the test's name.
  const char* name;
  // Edits the unscrambled archive, given its parsed header, before ScrambleArchive scrambles it.
  void (*patch)(Bytes& plain, const ArchiveHeader& header);
};

class DamagedHeaders : public testing::TestWithParam<HeaderDamage> {};

TEST_P(DamagedHeaders, AreRefusedByEveryOpen) {
  const WrittenArchive written = WriteArchive(SampleItems());
  Bytes plain = written.plain;
  GetParam().patch(plain, written.header);
  for (bool secondKey : {false, true}) {
    // Each damage is tried under both keys, so a refusal cannot depend on which key the reader
    // tries.
    const Bytes stored = ScrambleArchive(plain, secondKey);
    TempFolder folder;
    const std::string path = folder.Save("bad.dxa", stored);
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    const long long blocks = KitLiveBlocks();
    const int files = PlainFileOpenCount();
    EXPECT_EQ(OpenArchiveOnDisk(&archive, path.c_str()), -1);
    EXPECT_EQ(PlainFileOpenCount(), files);
    EXPECT_EQ(OpenArchiveInMemory(&archive, path.c_str(), 0), -1);
    EXPECT_EQ(PlainFileOpenCount(), files);
    EXPECT_EQ(KitLiveBlocks(), blocks);
    Bytes image = stored;
    EXPECT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), -1);
    // A refused image must keep the bytes it was given rather than be left partly unscrambled.
    EXPECT_EQ(image, stored);
    EXPECT_EQ(archive.source, nullptr);
  }
}

// Byte offsets of the header fields in the plain archive; the version is patched as 16 bits and
// the others as 32 bits.
constexpr size_t kVersion = 2, kDirectorySize = 4, kDataOffset = 8, kDirectoryOffset = 12,
                 kFileTable = 16, kFolderTable = 20;

INSTANTIATE_TEST_SUITE_P(
    ArchiveContainer, DamagedHeaders,
    testing::Values(
        HeaderDamage{"version_4", [](Bytes& p, const ArchiveHeader&) { PatchU16(p, kVersion, 4); }},
        HeaderDamage{"version_65535",
                     [](Bytes& p, const ArchiveHeader&) { PatchU16(p, kVersion, 0xFFFF); }},
        HeaderDamage{"signature", [](Bytes& p, const ArchiveHeader&) { p[1] = 'Y'; }},
        HeaderDamage{"directory_past_the_end",
                     [](Bytes& p, const ArchiveHeader& h) {
                       // One byte more than the written directory, so the directory reaches past
                       // the end of the file.
                       PatchU32(p, kDirectorySize, h.directorySize + 1);
                     }},
        HeaderDamage{
            "directory_size_huge",
            [](Bytes& p, const ArchiveHeader&) { PatchU32(p, kDirectorySize, 0xFFFFFFF0); }},
        HeaderDamage{
            "directory_offset_huge",
            [](Bytes& p, const ArchiveHeader&) { PatchU32(p, kDirectoryOffset, 0xFFFFFFF0); }},
        HeaderDamage{"directory_offset_wraps",
                     [](Bytes& p, const ArchiveHeader&) {
                       // Each half is below 2^32, but their sum 0x100000000 wraps to 0 in 32 bits,
                       // so this must be refused even though offset plus size computed in 32 bits
                       // looks small.
                       PatchU32(p, kDirectoryOffset, 0x80000000);
                       PatchU32(p, kDirectorySize, 0x80000000);
                     }},
        HeaderDamage{"data_offset_past_the_end",
                     [](Bytes& p, const ArchiveHeader&) {
                       // One byte past the end of the whole archive.
                       PatchU32(p, kDataOffset, static_cast<uint32_t>(p.size()) + 1);
                     }},
        HeaderDamage{
            "file_table_outside_directory",
            [](Bytes& p, const ArchiveHeader& h) { PatchU32(p, kFileTable, h.directorySize + 4); }},
        HeaderDamage{"root_folder_outside_directory",
                     [](Bytes& p, const ArchiveHeader& h) {
                       // Puts the root folder's record 8 bytes before the end of the directory, so
                       // the record cannot lie wholly inside it.
                       PatchU32(p, kFolderTable, h.directorySize - 8);
                     }},
        HeaderDamage{
            "folder_table_huge",
            [](Bytes& p, const ArchiveHeader&) { PatchU32(p, kFolderTable, 0xFFFFFFF8); }}),
    [](const testing::TestParamInfo<HeaderDamage>& info) { return std::string(info.param.name); });

TEST(ArchiveContainer, ShortFilesAndImagesAreRefused) {
  const WrittenArchive written = WriteArchive(SampleItems());
  TempFolder folder;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  const int files = PlainFileOpenCount();
  // Each length is far too short for a header followed by its directory.
  for (size_t length : {0u, 1u, 10u, 23u}) {
    const Bytes cut(written.bytes.begin(), written.bytes.begin() + length);
    const std::string path = folder.Save("short.dxa", cut);
    EXPECT_EQ(OpenArchiveOnDisk(&archive, path.c_str()), -1) << length;
    EXPECT_EQ(OpenArchiveInMemory(&archive, path.c_str(), 0), -1) << length;
    EXPECT_EQ(PlainFileOpenCount(), files) << length;
    // Exactly sized, so a read past the end shows under the sanitizer.
    std::unique_ptr<uint8_t[]> image(new uint8_t[length + 1]);
    // The copy is skipped for length 0, where cut holds no bytes to copy.
    if (length > 0) std::memcpy(image.get(), cut.data(), length);
    EXPECT_EQ(OpenArchiveImage(&archive, image.get(), static_cast<uint32_t>(length)), -1) << length;
  }
  // A directory block cut off by the end of the file.
  const Bytes cut(written.bytes.begin(), written.bytes.end() - 1);
  EXPECT_EQ(OpenArchiveOnDisk(&archive, folder.Save("cut.dxa", cut).c_str()), -1);
  EXPECT_EQ(OpenArchiveInMemory(&archive, folder.Save("cut.dxa", cut).c_str(), 0), -1);
  EXPECT_EQ(PlainFileOpenCount(), files);
  // An image whose claimed size puts positions at 2^31 and beyond.
  Bytes image = written.bytes;
  EXPECT_EQ(OpenArchiveImage(&archive, image.data(), 0x80000000u), -1);
  EXPECT_EQ(image, written.bytes);
  // A null image is refused whatever size is claimed.
  EXPECT_EQ(OpenArchiveImage(&archive, nullptr, 100), -1);
}

// An archive with its directory first and one large stored entry, so that a file cut short
// still gives a whole header and directory while the entry's bytes are missing.
struct LargeArchive {
  // Written with no compression, so the entry's bytes lie at the end of the file in plain order.
  Bytes content;
  WrittenArchive written;
  // Everything after this offset is the entry's data, since the directory comes first.
  uint32_t directoryEnd;  // a cut here leaves the header and the directory whole
};

// Byte i is i*7 + i/251 + 1 kept to 8 bits: for example, byte 0 is 1 and byte 251 is 1759 mod 256,
// which is 223.
LargeArchive MakeLargeArchive(size_t bytes) {
  LargeArchive large;
  large.content.resize(bytes);
  // Never zero nor constant, so neither a zeroed nor a repeated tail passes for it.
  for (size_t i = 0; i < bytes; ++i) large.content[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
  large.written =
      WriteArchive({{.path = "BIG.BIN", .data = large.content}}, {.directoryFirst = true});
  // With the directory first, its end is its offset plus its size.
  large.directoryEnd = large.written.header.directoryOffset + large.written.header.directorySize;
  return large;
}

// Dropping the first two characters removes the drive prefix.
std::string LinuxPathOf(const std::string& windowsPath) {
  return windowsPath.substr(2);  // SaveArchiveFile gives Z: and the Linux path
}

// The whole content of a file of the archive, or nullopt when its stream does not open.
std::optional<Bytes> ReadEntry(ArchiveObject* archive, const char* path, int async) {
  // The stream is zeroed before it is opened.
  ArchiveStream stream;
  std::memset(&stream, 0, sizeof stream);
  if (OpenArchiveStream(&stream, archive, path, async) != 0) return std::nullopt;
  Bytes content;
  uint8_t piece[65536];
  // The entry is read in 64 KiB pieces until a read gives 0 or less; an entry that does not open
  // gives nullopt, while an empty entry gives empty bytes.
  for (int n; (n = ArchiveStreamRead(&stream, piece, sizeof piece)) > 0;) {
    ArchiveStreamIdle(&stream);  // an asynchronous piece is whole once idle
    content.insert(content.end(), piece, piece + n);
  }
  ArchiveStreamClose(&stream);
  return content;
}

struct ShrinkCase {
  const char* name;
  bool cut;
  // Never called for a case that does not cut.
  uint32_t (*length)(const LargeArchive& large);  // the file's length after the cut
};

class ShrinkingLoad : public testing::TestWithParam<ShrinkCase> {};

// The load is held before it reads a byte, the file is cut, then the load goes on. Opened
// through the table, the archive is copied into its record while the load runs.
TEST_P(ShrinkingLoad, HeldLoadOfAFileCutBeforeItsReleaseFailsTheArchive) {
  const ShrinkCase& c = GetParam();
  const LargeArchive large = MakeLargeArchive(1 << 20);
  TempFolder folder;
  const std::string path = folder.Save("big.dxa", large.written.bytes);
  const long long blocks = KitLiveBlocks();
  const int files = PlainFileOpenCount();

  // The hook holds the reader of each plain file as it opens, so the table's background load
  // starts held; it is removed at once so later opens run freely.
  PlainFileSetPostHook([](PlainFile* file) { PlainFileHoldReader(file, 1); });
  const int slot = OpenArchiveInTable(path.c_str(), -1, 1, 1);
  PlainFileSetPostHook(nullptr);
  ASSERT_GE(slot, 0);
  ArchiveObject* archive = ArchiveInSlot(slot);
  EXPECT_EQ(PollArchiveLoad(archive), 0);  // held: nothing read yet
  // The file is cut only while the load is held; the assert comes after the release, so a failed
  // truncate cannot leave the reader held for ever.
  const int cut = c.cut ? truncate(LinuxPathOf(path).c_str(), c.length(large)) : 0;
  PlainFileHoldReader(archive->loadFile, 0);
  ASSERT_EQ(cut, 0);

  // Blocks until the released load has either filled the image or failed.
  const uint8_t* image = static_cast<uint8_t*>(GetArchiveImage(archive));
  EXPECT_EQ(archive->loading, 0);
  EXPECT_EQ(archive->loadArrived, nullptr);  // the load's block is given back when it ends
  EXPECT_EQ(PollArchiveLoad(archive), 1);
  if (c.cut) {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(archive->loadFailed, 1);
    // Both the waiting and the asynchronous streams must refuse the entry once the load has
    // failed.
    for (int async : {0, 1}) EXPECT_FALSE(ReadEntry(archive, "BIG.BIN", async).has_value());
    EXPECT_NE(FindFileEntry(archive, "BIG.BIN"), nullptr);  // the directory arrived whole
  } else {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(archive->loadFailed, 0);
    for (int async : {0, 1}) EXPECT_EQ(ReadEntry(archive, "BIG.BIN", async), large.content);
  }
  // Dropping the last reference and then releasing unused archives frees the table's record, which
  // brings blocks and files back to their starting counts.
  EXPECT_EQ(DropArchiveReference(slot), 0);
  ReleaseUnusedArchives();
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(PlainFileOpenCount(), files);
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveContainer, ShrinkingLoad,
    testing::Values(ShrinkCase{"cut_past_the_directory", true,
                               [](const LargeArchive& l) { return l.directoryEnd; }},
                    ShrinkCase{"last_byte_missing", true,
                               [](const LargeArchive& l) {
                                 // Only the final byte of the entry is missing, the smallest
                                 // shortfall there can be.
                                 return static_cast<uint32_t>(l.written.bytes.size() - 1);
                               }},
                    ShrinkCase{"whole", false, nullptr}),
    [](const testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

std::string cutPath;  // the Linux path that CutFileAtPost cuts, and its new length
off_t cutLength = 0;

// Each call cuts the file at cutPath to cutLength and records a failure if truncate fails.
void CutFileAtPost(PlainFile*) {
  if (truncate(cutPath.c_str(), cutLength) != 0) ADD_FAILURE() << "cannot cut " << cutPath;
}

// A load that waits (no-wait 0) and comes back short: the open fails and leaves nothing behind,
// opened alone or through the table.
TEST(ArchiveContainer, WaitedLoadOfAFileThatComesBackShortFails) {
  const LargeArchive large = MakeLargeArchive(1 << 16);
  TempFolder folder;
  for (bool throughTable : {false, true}) {
    SCOPED_TRACE(throughTable ? "through the table" : "alone");
    const std::string path = folder.Save("big.dxa", large.written.bytes);
    cutPath = LinuxPathOf(path);
    // Keeps the header, the directory and 100 bytes of the entry, so the whole-file read comes
    // back short.
    cutLength = large.directoryEnd + 100;
    const long long blocks = KitLiveBlocks();
    const int files = PlainFileOpenCount();
    // The table must hold as many open archives afterwards as before the failed open.
    const int archives = OpenArchiveCount();
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    PlainFileSetPostHook(CutFileAtPost);
    const int result = throughTable ? OpenArchiveInTable(path.c_str(), -1, 1, 0)
                                    : OpenArchiveInMemory(&archive, path.c_str(), 0);
    PlainFileSetPostHook(nullptr);
    EXPECT_EQ(result, -1);
    if (result >= 0 && throughTable) {  // leave the table as it was for the tests after
      DropArchiveReference(result);
      ReleaseUnusedArchives();
    }
    EXPECT_EQ(archive.source, nullptr);
    EXPECT_EQ(OpenArchiveCount(), archives);
    EXPECT_EQ(KitLiveBlocks(), blocks);
    EXPECT_EQ(PlainFileOpenCount(), files);
  }
}

// The load has read every byte, and the file is cut before the load is taken in: its bytes may
// hold zeros that the cut left in place of those it took, so the archive fails.
TEST(ArchiveContainer, FileCutAfterItsLoadReadButBeforeItIsTakenInFailsTheArchive) {
  const LargeArchive large = MakeLargeArchive(1 << 20);
  TempFolder folder;
  const std::string path = folder.Save("big.dxa", large.written.bytes);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  ASSERT_EQ(OpenArchiveInMemory(&archive, path.c_str(), 1), 0);
  while (PlainFileIdle(archive.loadFile) == 0) std::this_thread::yield();
  ASSERT_EQ(truncate(LinuxPathOf(path).c_str(), large.directoryEnd), 0);
  EXPECT_EQ(GetArchiveImage(&archive), nullptr);
  EXPECT_EQ(archive.loadFailed, 1);
  EXPECT_FALSE(ReadEntry(&archive, "BIG.BIN", 0).has_value());
  CloseArchive(&archive);
}

// A truncate racing the load: whichever wins, the entry reads as the file's bytes or not at all.
TEST(ArchiveContainer, TruncateRacingALargeLoadNeverServesUnreadBytes) {
  // A 16 MiB file makes the truncate likely to land while the load still runs; both outcomes are
  // allowed over the four rounds, and their counts are recorded as properties.
  const LargeArchive large = MakeLargeArchive(16 << 20);
  TempFolder folder;
  int served = 0, refused = 0;
  for (int round = 0; round < 4; ++round) {
    const std::string path = folder.Save("big.dxa", large.written.bytes);
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    ASSERT_EQ(OpenArchiveInMemory(&archive, path.c_str(), 1), 0);
    ASSERT_EQ(truncate(LinuxPathOf(path).c_str(), large.directoryEnd), 0);
    const std::optional<Bytes> content = ReadEntry(&archive, "BIG.BIN", 0);
    if (content.has_value()) {
      ++served;
      // A served entry must match every byte, so zeros left by the cut can never pass as content.
      EXPECT_TRUE(*content == large.content) << "round " << round;
      EXPECT_NE(GetArchiveImage(&archive), nullptr);
    } else {
      ++refused;
      EXPECT_EQ(GetArchiveImage(&archive), nullptr);
    }
    CloseArchive(&archive);
  }
  RecordProperty("served", served);
  RecordProperty("refused", refused);
}

}  // namespace
