// The archive-aware file functions: the kit's file-function table holds these in
// slots 1 to 9. An open decides once whether an archive stands for the path; the
// file is then read through a stream on that archive, or as the plain file of the
// path exactly as given. Handles are slot | kFileHandleBits; 0 is the open's failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_stream.h"
#include "host/plain_file.h"

constexpr int kOpenFileSlots = 512;
constexpr unsigned kFileHandleBits = 0xF0000000u;  // bits 28 to 31 of every handle
constexpr unsigned kFileSlotMask = 0x0FFFFFFFu;

inline int FileHandleOfSlot(int slot) {
  return static_cast<int>(kFileHandleBits | static_cast<unsigned>(slot));
}
// The slot a handle names, or -1 for a value no open could have returned (0 included).
inline int SlotOfFileHandle(int handle, int slots) {
  const unsigned value = static_cast<unsigned>(handle);
  if ((value & kFileHandleBits) != kFileHandleBits) return -1;
  const unsigned slot = value & kFileSlotMask;
  return slot < static_cast<unsigned>(slots) ? static_cast<int>(slot) : -1;
}

struct OpenFileRecord {
  int32_t inArchive;     // 1 archived, 0 plain
  PlainFile* plainFile;  // owned; plain files only
  int32_t archiveSlot;   // the record holds one reference on it; archived files only
  ArchiveStream stream;  // archived files only
};

// clang-format off
int ArchiveFileOpen(const char* path, int cache, int third, int async);           // a handle, or 0
int ArchiveFileClose(int handle);                                                 // 0, or -1
long long ArchiveFileTell(int handle);                                            // the position, or -1
int ArchiveFileSeek(int handle, long long offset, int origin);                    // 0, or -1
long long ArchiveFileRead(void* buffer, size_t size, size_t count, int handle);   // archived: bytes; plain: items; -1
int ArchiveFileEof(int handle);                                                   // -1 at the end or for a bad handle, else 0
int ArchiveFileIdle(int handle);                                                  // 1 idle, 0 busy, -1 bad handle
int ArchiveSetCurrentDir(const char* path);                                       // 0
int ArchiveGetCurrentDir(char* buffer);                                           // 0; buffer of 256 bytes

OpenFileRecord* OpenFileRecordAt(int slot);  // the record in slot, or null
int OpenFileCount();                         // occupied slots
// clang-format on
