#include "archive/archive_container.h"

#include <cstring>

#include "host/memory.h"
#include "host/win32.h"

namespace {

constexpr uint32_t kLargestArchive = 0x7FFFFFFF;  // positions are signed 32-bit

bool SignatureFits(const ArchiveHeader& header) {
  return header.signature == kArchiveSignature;
}

// Refuses a header whose blocks do not lie inside the archive, so that nothing
// read later through them can stray outside the file or the image.
bool HeaderFits(const ArchiveHeader& header, uint32_t archiveSize) {
  if (!SignatureFits(header) || header.version > kNewestArchiveVersion) return false;
  const uint64_t directoryEnd = uint64_t{header.directoryOffset} + header.directorySize;
  if (directoryEnd > archiveSize || header.dataOffset > archiveSize) return false;
  if (header.fileTableOffset > header.directorySize) return false;
  // The root folder's record must be there.
  return uint64_t{header.folderTableOffset} + sizeof(FolderRecord) <= header.directorySize;
}

void SetTables(ArchiveObject* object, uint8_t* directory) {
  object->directory = directory;
  object->nameTable = directory;
  object->fileTable = directory + object->header.fileTableOffset;
  object->folderTable = directory + object->header.folderTableOffset;
  object->currentFolder = reinterpret_cast<FolderRecord*>(object->folderTable);
}

// The file's length, or false when it cannot hold a header or is too long for 32-bit positions.
bool MeasureFile(PlainFile* file, uint32_t* size) {
  PlainFileSeek(file, 0, 2);
  const long long length = PlainFileTell(file);
  PlainFileSeek(file, 0, 0);
  if (length < static_cast<long long>(sizeof(ArchiveHeader)) || length > kLargestArchive)
    return false;
  *size = static_cast<uint32_t>(length);
  return true;
}

// Takes the header under the first key, then under the second when the
// signature does not fit. The key that fitted stays in the object.
// A header that did not arrive whole (the file shrank after it was measured) is refused.
bool TakeHeaderFromFile(ArchiveObject* object, PlainFile* file) {
  constexpr uint32_t kHeaderBytes = sizeof(ArchiveHeader);
  BuildArchiveKey(&object->key);
  if (ReadAndUnscramble(&object->header, kHeaderBytes, file, object->key) != kHeaderBytes)
    return false;
  if (SignatureFits(object->header)) return true;
  object->key = SecondArchiveKey;
  PlainFileSeek(file, 0, 0);
  if (ReadAndUnscramble(&object->header, kHeaderBytes, file, object->key) != kHeaderBytes)
    return false;
  return SignatureFits(object->header);
}

bool TakeHeaderFromImage(ArchiveObject* object, const void* image) {
  BuildArchiveKey(&object->key);
  std::memcpy(&object->header, image, sizeof(ArchiveHeader));
  UnscrambleBytes(&object->header, sizeof(ArchiveHeader), 0, object->key);
  if (SignatureFits(object->header)) return true;
  object->key = SecondArchiveKey;
  std::memcpy(&object->header, image, sizeof(ArchiveHeader));
  UnscrambleBytes(&object->header, sizeof(ArchiveHeader), 0, object->key);
  return SignatureFits(object->header);
}

// Reads the directory block into a buffer of its own; null when it cannot be had whole.
uint8_t* ReadDirectory(ArchiveObject* object, PlainFile* file) {
  const uint32_t size = object->header.directorySize;
  uint8_t* directory = static_cast<uint8_t*>(KitAlloc(size, "", 0));
  if (directory == nullptr) return nullptr;
  PlainFileSeek(file, object->header.directoryOffset, 0);
  if (ReadAndUnscramble(directory, size, file, object->key) != size) {
    KitFree(directory);
    return nullptr;
  }
  return directory;
}

// The archive file, opened for reading; null when it cannot be, or when it must be trusted and
// is not.
PlainFile* OpenArchiveFile(const char* path, int trustedOnly) {
  PlainFile* file = PlainFileOpen(path, 0, 1, 1);
  if (file != nullptr && trustedOnly != 0 && PlainFileTrustedHandle(file, path) == 0) {
    PlainFileClose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

int ClearArchiveObject(ArchiveObject* object) {
  std::memset(object, 0, sizeof *object);
  return 0;
}

int OpenArchiveOnDisk(ArchiveObject* object, const char* path, int trustedOnly) {
  if (object->source != nullptr) return -1;
  PlainFile* file = OpenArchiveFile(path, trustedOnly);
  if (file == nullptr) return -1;
  uint32_t size = 0;
  uint8_t* directory = nullptr;
  if (MeasureFile(file, &size) && TakeHeaderFromFile(object, file) &&
      HeaderFits(object->header, size) && (directory = ReadDirectory(object, file)) != nullptr) {
    object->source = file;
    SetTables(object, directory);
    object->inMemory = 0;
    object->callerImage = 0;
    object->archiveSize = size;
    return 0;
  }
  PlainFileClose(file);
  object->source = nullptr;
  object->directory = nullptr;
  return -1;
}

int OpenArchiveInMemory(ArchiveObject* object, const char* path, int noWait, int trustedOnly) {
  if (object->source != nullptr) return -1;
  object->loadFile = nullptr;
  PlainFile* file = OpenArchiveFile(path, trustedOnly);
  if (file == nullptr) return -1;
  uint32_t size = 0;
  uint8_t* image = nullptr;
  long long* arrived = nullptr;
  uint8_t* directory = nullptr;
  if (MeasureFile(file, &size) && (image = static_cast<uint8_t*>(KitAlloc(size, "", 0))) &&
      (arrived = static_cast<long long*>(KitAlloc(sizeof *arrived, "", 0))) &&
      TakeHeaderFromFile(object, file) && HeaderFits(object->header, size) &&
      (directory = ReadDirectory(object, file)) != nullptr) {
    object->source = image;
    SetTables(object, directory);
    object->imageSize = size;
    object->archiveSize = size;
    object->inMemory = 1;
    object->callerImage = 0;
    object->loadFailed = 0;
    // The reader thread fills the image while we return; PollArchiveLoad finishes it.
    *arrived = 0;
    object->loadArrived = arrived;
    PlainFileSeek(file, 0, 0);
    PlainFileReadCounted(image, size, 1, file, arrived);
    object->loadFile = file;
    object->loading = 1;
    if (noWait != 0) return 0;
    WaitForArchiveLoad(object);
    if (object->loadFailed == 0) return 0;
    CloseArchive(object);  // the file shrank while it was read
    return -1;
  }
  PlainFileClose(file);
  KitFree(image);
  KitFree(arrived);
  object->source = nullptr;
  object->directory = nullptr;
  object->loadArrived = nullptr;
  object->loading = 0;
  return -1;
}

int OpenArchiveImage(ArchiveObject* object, void* image, uint32_t imageSize) {
  if (object->source != nullptr) return -1;
  if (image == nullptr || imageSize < sizeof(ArchiveHeader) || imageSize > kLargestArchive)
    return -1;
  // Everything is judged on a copy of the header, so a refused image is never touched.
  if (!TakeHeaderFromImage(object, image) || !HeaderFits(object->header, imageSize)) return -1;
  UnscrambleBytes(image, imageSize, 0, object->key);
  uint8_t* bytes = static_cast<uint8_t*>(image);
  object->source = image;
  SetTables(object, bytes + object->header.directoryOffset);
  object->inMemory = 1;
  object->callerImage = 1;
  object->imageSize = imageSize;
  object->archiveSize = imageSize;
  return 0;
}

int PollArchiveLoad(ArchiveObject* object) {
  if (object->loading == 0) return 1;
  if (PlainFileIdle(object->loadFile) == 0) return 0;
  // A file that shrank while it was read left the image's tail unfilled: that is never
  // unscrambled nor served, and the archive stays failed until it is closed. Its length is
  // looked at again too: a cut that races a read can hand back zeros for the bytes it cut while
  // the read still counts them.
  const bool whole =
      *object->loadArrived == static_cast<long long>(object->imageSize) &&
      PlainFileLengthNow(object->loadFile) >= static_cast<long long>(object->imageSize);
  PlainFileClose(object->loadFile);
  object->loadFile = nullptr;
  KitFree(object->loadArrived);
  object->loadArrived = nullptr;
  if (whole) {
    UnscrambleBytes(object->source, object->imageSize, 0, object->key);
  } else {
    object->loadFailed = 1;
  }
  object->loading = 0;
  return 1;
}

void WaitForArchiveLoad(ArchiveObject* object) {
  if (object->loading == 0) return;
  while (PollArchiveLoad(object) == 0) Sleep(0);
}

int CloseArchive(ArchiveObject* object) {
  if (object->source == nullptr) return 0;
  WaitForArchiveLoad(object);
  if (object->inMemory != 0) {
    if (object->callerImage != 0) {
      UnscrambleBytes(object->source, object->imageSize, 0, object->key);
    } else {
      KitFree(object->source);
      KitFree(object->directory);
    }
  } else {
    PlainFileClose(static_cast<PlainFile*>(object->source));
    KitFree(object->directory);
  }
  ClearArchiveObject(object);
  return 0;
}

int CloseAndClearArchive(ArchiveObject* object) {
  CloseArchive(object);
  return ClearArchiveObject(object);
}

void* GetArchiveImage(ArchiveObject* object) {
  WaitForArchiveLoad(object);
  return object->inMemory != 0 && object->loadFailed == 0 ? object->source : nullptr;
}
