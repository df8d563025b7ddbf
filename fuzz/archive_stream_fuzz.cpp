// Arbitrary bytes written to a file in memory and opened as an archive on disk through the
// open-archive table (and the same bytes as an image); every file the archive holds is
// read through streams, in synchronous mode and, for some inputs, in asynchronous mode
// too, with seeks between the reads. Nothing may be read or written outside a buffer,
// every way must deliver the same bytes, and nothing may be left allocated after the
// closes and the table's release.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_stream.h"
#include "archive/archive_table.h"
#include "host/memory.h"
#include "host/win32.h"

namespace {

constexpr uint32_t kLargestContent = 1 << 20;  // larger entries are only opened and closed
constexpr size_t kCompared = 4096;             // bytes of each entry compared across the ways

int fileDescriptor = -1;

// The archive file lives in memory only (a memfd), so that nothing is left on disk however
// the run ends; the archive reader opens it again by its /proc name, as any file by its
// path. Kept open and rewritten in place, then cut to the input's length.
const std::string& ArchivePath() {
  static const std::string path = [] {
    fileDescriptor = memfd_create("archive_stream_fuzz.dxa", MFD_CLOEXEC);
    if (fileDescriptor < 0) return std::string();
    fchmod(fileDescriptor, 0600);  // memfds start writable by everyone; archives are not
    return "Z:/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fileDescriptor);
  }();
  return path;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void Settle(ArchiveStream* stream) {
  while (ArchiveStreamIdle(stream) == 0) Sleep(0);
}

// One read into a buffer of exactly the length asked for, so that a byte written past it
// is caught; returns what it delivered.
std::vector<uint8_t> ReadExactly(ArchiveStream* stream, int32_t length) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length > 0 ? length : 1]);
  const int32_t before = ArchiveStreamTell(stream);
  const int n = ArchiveStreamRead(stream, buffer.get(), length);
  Settle(stream);  // the buffer must outlive the pending read
  Check(n >= 0 && n <= (length > 0 ? length : 0));
  const int32_t after = ArchiveStreamTell(stream);
  Check(after >= before && after - before <= n);
  return std::vector<uint8_t>(buffer.get(), buffer.get() + n);
}

// Reads the start of the content, then wanders with seeks between reads. An asynchronous
// read costs a hand-over to the reader thread, so that mode takes fewer, longer steps.
std::vector<uint8_t> Exercise(ArchiveStream* stream) {
  const bool async = stream->async != 0;
  std::vector<uint8_t> start;
  while (start.size() < kCompared) {
    const std::vector<uint8_t> piece = ReadExactly(stream, async ? kCompared : 1500);
    if (piece.empty()) break;
    start.insert(start.end(), piece.begin(), piece.end());
  }
  if (start.size() > kCompared) start.resize(kCompared);
  ArchiveStreamSeek(stream, 0, 2);
  const int32_t size = ArchiveStreamTell(stream);
  Check(size >= 0);
  struct Step {
    int32_t offset;
    int origin;
    int32_t length;
  } steps[] = {{-5, 2, 10},     {size / 2, 0, 64}, {-7, 1, 1},
               {1 << 30, 1, 5}, {0, 9, -1},        {-(1 << 30), 2, 0}};
  for (const Step& step : steps) {
    if (async && (&step - steps) % 2 != 0) continue;
    Check(ArchiveStreamSeek(stream, step.offset, step.origin) == 0);
    const int32_t at = ArchiveStreamTell(stream);
    Check(at >= 0 && at <= size && ArchiveStreamEof(stream) == 0);
    ReadExactly(stream, step.length);
  }
  ReadExactly(stream, 3000);
  Check(ArchiveStreamEof(stream) == 0 || ArchiveStreamTell(stream) == size);
  return start;
}

struct Walker {
  ArchiveObject* disk;
  ArchiveObject* image;  // may be null
  int budget;            // entries looked at: a damaged archive may loop
  int asyncBudget;       // files also read asynchronously

  bool NameOf(const FileEntry* entry, std::string* name) const {
    const uint64_t size = disk->header.directorySize;
    uint64_t at = entry->nameOffset;
    if (at + 4 > size) return false;
    uint16_t keyLength;
    std::memcpy(&keyLength, disk->directory + at, 2);
    at += 4 + uint64_t{keyLength} * 4;
    name->clear();
    for (; at < size && disk->directory[at] != 0 && name->size() < 64; ++at)
      name->push_back(static_cast<char>(disk->directory[at]));
    return at < size;
  }

  void Read(const std::string& path, const FileEntry* entry) {
    const bool large = entry != nullptr && entry->dataSize > kLargestContent;
    std::vector<uint8_t> seen[3];
    int opened[3];
    ArchiveObject* archives[3] = {disk, disk, image};
    const bool async = asyncBudget > 0;
    if (async && entry != nullptr) --asyncBudget;
    for (int way = 0; way < 3; ++way) {
      opened[way] = -1;
      if (archives[way] == nullptr || (way == 1 && !async)) continue;
      ArchiveStream stream;
      opened[way] = OpenArchiveStream(&stream, archives[way], path.c_str(), way == 1);
      if (opened[way] != 0) continue;
      Settle(&stream);
      if (!large) seen[way] = Exercise(&stream);
      Check(ArchiveStreamClose(&stream) == 0);
    }
    // An asynchronous open learns of damage only when the bytes arrive; otherwise the
    // three ways agree.
    if (opened[0] == 0 && async) Check(opened[1] == 0 && seen[1] == seen[0]);
    if (image != nullptr) {
      Check(opened[2] == opened[0]);
      if (opened[0] == 0) Check(seen[2] == seen[0]);
    }
  }

  void Walk(const FolderRecord* folder, const std::string& prefix, int depth) {
    if (depth > 4) return;
    const uint32_t entrySize = FileEntrySize(disk->header.version);
    const uint64_t size = disk->header.directorySize;
    const int32_t count = static_cast<int32_t>(folder->entryCount);
    for (int32_t i = 0; i < count && budget > 0; ++i, --budget) {
      const uint64_t at = uint64_t{disk->header.fileTableOffset} + folder->firstEntryOffset +
                          uint64_t(i) * entrySize;
      if (at + entrySize > size) return;
      const FileEntry* entry = reinterpret_cast<const FileEntry*>(disk->directory + at);
      std::string name;
      if (!NameOf(entry, &name)) continue;
      const std::string path = prefix + name;
      const bool folderEntry = (entry->attributes & kFolderAttribute) != 0;
      Read(path, folderEntry ? nullptr : entry);
      if (folderEntry) {
        const uint64_t record = uint64_t{disk->header.folderTableOffset} + entry->dataOffset;
        if (record + sizeof(FolderRecord) <= size)
          Walk(reinterpret_cast<const FolderRecord*>(disk->directory + record), path + "\\",
               depth + 1);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& path = ArchivePath();
  if (fileDescriptor < 0) return 0;
  if (size > 0 && pwrite(fileDescriptor, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  if (ftruncate(fileDescriptor, static_cast<off_t>(size)) != 0) return 0;

  const long long live = KitLiveBlocks();
  ArchiveObject image;
  ClearArchiveObject(&image);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  // On disk through the open-archive table, as the file functions open archives.
  const int slot = OpenArchiveInTable(path.c_str(), -1, 0, 0);
  ArchiveObject* disk = slot >= 0 ? ArchiveInSlot(slot) : nullptr;
  const int imageOpened = OpenArchiveImage(&image, bytes.get(), static_cast<uint32_t>(size));
  Check((disk != nullptr) == (imageOpened == 0));
  if (disk != nullptr) {
    // An asynchronous read starts the archive file's reader thread and waits for a
    // hand-over to it at every read, which costs far more than the rest of a run: one
    // input in four (by its last byte) reads its first files in both modes.
    const bool bothModes = (data[size - 1] & 3) == 0;
    Walker walker{disk, &image, 16, bothModes ? 4 : 0};
    walker.Walk(disk->currentFolder, "", 0);
    walker.Read("MISSING", nullptr);
    Check(DropArchiveReference(slot) == 0);
  }
  // The next input is another file under the same path: nothing may be revived from here.
  ReleaseUnusedArchives();
  Check(OpenArchiveCount() == 0);
  CloseArchive(&image);
  Check(KitLiveBlocks() == live);
  return 0;
}
