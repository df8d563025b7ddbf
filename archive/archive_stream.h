// Streams on archived files: a read cursor over one entry of an open archive that
// reads, seeks, tells and reports its end like a plain file. A plain entry is read
// from the archive at every read, straight into the caller's buffer; a compressed
// entry is read and decoded whole at the open and served from memory afterwards.
// Positions and sizes are those of the content as the caller sees it (decoded).
#pragma once
#include <cstdint>

#include "archive/archive_container.h"

// All zero while closed. The caller owns the storage and keeps the archive open for
// as long as the stream is open; the stream owns its two buffers.
struct ArchiveStream {
  ArchiveObject* archive;       // holds the file; not owned
  FileEntry* entry;             // inside the archive's directory block; not owned
  uint8_t* decoded;             // a compressed entry's whole content; null for a plain entry
  uint8_t* stored;              // a compressed entry's stored bytes while their read is pending
  int32_t atEnd;                // 1 once a read found the position at the end
  int32_t position;             // next byte to read, 0 to size
  int32_t async;                // 1: reads return before their bytes have arrived
  int32_t pending;              // 0 nothing; 1 the stored bytes are being read; 2 a caller's read
  int32_t filePosition;         // offset in the archive file of the latest read from disk
  uint8_t* pendingDestination;  // the caller's buffer of a pending read
  int32_t pendingLength;        // that read's length
  long long pendingArrived;     // the bytes the pending read really delivered; valid once idle
};

// clang-format off
int OpenArchiveStream(ArchiveStream* stream, ArchiveObject* archive, const char* path, int async);  // 0, or -1 with the stream untouched
int ArchiveStreamRead(ArchiveStream* stream, void* buffer, int32_t length);  // bytes transferred; 0 at the end
int ArchiveStreamSeek(ArchiveStream* stream, int32_t offset, int origin);    // clamped to the content; 0
int32_t ArchiveStreamTell(ArchiveStream* stream);                            // the position
int ArchiveStreamEof(ArchiveStream* stream);                                 // -1 once a read found the end, else 0
int ArchiveStreamIdle(ArchiveStream* stream);                                // 1 nothing pending, 0 a read under way
int ArchiveStreamClose(ArchiveStream* stream);                               // completes, releases, clears; 0
// clang-format on
