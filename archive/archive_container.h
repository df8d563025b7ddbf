// The archive container: the records of the format and one open archive.
// Records are read in place from the directory block, at whatever offsets the
// archive gives, so they are packed: no alignment is assumed.
#pragma once
#include <bit>
#include <cstdint>

#include "archive/archive_key.h"
#include "host/plain_file.h"

static_assert(std::endian::native == std::endian::little, "the records are read in place");

#pragma pack(push, 1)

struct ArchiveHeader {         // 24 bytes at offset 0 of the archive file
  uint16_t signature;          // "DX"
  uint16_t version;            // 0 to 3 open
  uint32_t directorySize;      // bytes in the directory block
  uint32_t dataOffset;         // data area, from the start of the file
  uint32_t directoryOffset;    // directory block, from the start of the file
  uint32_t fileTableOffset;    // file-entry table, from the start of the directory block
  uint32_t folderTableOffset;  // folder table, from the start of the directory block
};

struct NameRecord {     // followed by keyLength * 4 key bytes, then the name and a NUL
  uint16_t keyLength;   // in 4-byte units
  uint16_t checkValue;  // sum of the key bytes, mod 65536
};

struct FileEntry {        // 40 bytes below version 2 (no storedSize), else 44
  uint32_t nameOffset;    // NameRecord, from the start of the directory block
  uint32_t attributes;    // 0x10: a folder
  uint64_t created;       // FILETIME, UTC
  uint64_t lastAccessed;  // not read
  uint64_t lastWritten;   // FILETIME, UTC
  uint32_t dataOffset;    // file: from the data area; folder: its FolderRecord in the folder table
  uint32_t dataSize;      // decoded size for a compressed entry
  uint32_t storedSize;    // versions 2 and 3: the LZ stream's length, or kStoredUncompressed
};

struct FolderRecord {  // 16 bytes
  uint32_t unused;
  uint32_t parentOffset;  // in the folder table; kNoParentFolder for the root
  uint32_t entryCount;
  uint32_t firstEntryOffset;  // in the file-entry table
};

#pragma pack(pop)

static_assert(sizeof(ArchiveHeader) == 24 && sizeof(NameRecord) == 4);
static_assert(sizeof(FileEntry) == 44 && sizeof(FolderRecord) == 16);

constexpr uint16_t kArchiveSignature = 0x5844;  // "DX" read as a little-endian u16
constexpr uint16_t kNewestArchiveVersion = 3;
constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kStoredUncompressed = 0xFFFFFFFF;
constexpr uint32_t kNoParentFolder = 0xFFFFFFFF;

inline uint32_t FileEntrySize(uint16_t version) {
  return version < 2 ? 40 : 44;
}

// One open archive. All zero is the empty state; no field points into the
// object itself, so an open object may be moved by copying its bytes.
struct ArchiveObject {
  ArchiveHeader header;         // as unscrambled at the open
  void* source;                 // on disk the PlainFile, in memory the bytes; null: not open
  uint8_t* directory;           // the unscrambled directory block
  uint8_t* fileTable;           // directory + fileTableOffset
  uint8_t* folderTable;         // directory + folderTableOffset; the root's record
  uint8_t* nameTable;           // directory
  FolderRecord* currentFolder;  // where relative lookups start
  ArchiveKey key;               // the key the header fitted under
  int32_t inMemory;             // 1: the bytes are in memory (in-memory open or image)
  int32_t callerImage;          // 1: those bytes are the caller's image
  uint32_t imageSize;           // length of the bytes in memory
  int32_t loading;              // 1 while the background read of the in-memory open runs
  PlainFile* loadFile;          // the file that background read runs on
  uint32_t archiveSize;  // length of the archive file or image; every offset is checked against it
  // What the background read delivered, written by the reader thread. A block of its own, so
  // that it stays where the read reports even when the object is copied into another place.
  long long* loadArrived;
  int32_t loadFailed;  // 1: the background read came up short; the image is never served
};

int ClearArchiveObject(ArchiveObject* object);  // every field to zero; releases nothing
// The two opens of an archive file. With trustedOnly, a file that someone other than the user or
// root could have put there or changed (PlainFileTrustedHandle, judged on the file opened) fails
// as a missing one does, before anything is read from it.
int OpenArchiveOnDisk(ArchiveObject* object, const char* path,
                      int trustedOnly = 0);  // header and directory read; data stays in the file
int OpenArchiveInMemory(ArchiveObject* object, const char* path, int noWait,
                        int trustedOnly = 0);  // whole file read in the background
int OpenArchiveImage(ArchiveObject* object, void* image,
                     uint32_t imageSize);         // caller's stored bytes, unscrambled in place
int PollArchiveLoad(ArchiveObject* object);       // 1 done (whole or failed), 0 while it runs
int CloseArchive(ArchiveObject* object);          // releases, restores a caller's image, clears
int CloseAndClearArchive(ArchiveObject* object);  // CloseArchive, then clears even an empty object
void* GetArchiveImage(ArchiveObject* object);     // the bytes in memory; null on disk or short

// Waits, yielding, until a pending background read has been completed.
void WaitForArchiveLoad(ArchiveObject* object);
