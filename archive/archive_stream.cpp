// Streams on archived files, for the archive-aware file functions above; they read
// through the container's plain file (or its bytes in memory) below.
#include "archive/archive_stream.h"

#include <cstring>

#include "archive/archive_lookup.h"
#include "archive/lz_decode.h"
#include "host/memory.h"
#include "host/win32.h"

namespace {

constexpr int32_t kLargestContent = 0x7FFFFFFF;  // positions are signed 32-bit
// The most output one stream byte can stand for: the longest back-reference, 8195 bytes,
// takes three. An entry claiming more than its stream could ever make is damaged, and is
// refused before a buffer of that size is asked for.
constexpr uint64_t kMostOutputPerStreamByte = 2732;

PlainFile* ArchiveFile(const ArchiveStream* stream) {
  return static_cast<PlainFile*>(stream->archive->source);
}

// Where the entry's bytes begin in the archive file or image.
uint64_t EntryStart(const ArchiveObject* archive, const FileEntry* entry) {
  return uint64_t{archive->header.dataOffset} + entry->dataOffset;
}

// The content's size. A compressed entry whose stream turned out damaged when its
// asynchronous read completed has lost its decoded buffer and reads as empty.
int32_t ContentSize(const ArchiveStream* stream) {
  if (stream->decoded == nullptr && IsCompressedEntry(stream->archive, stream->entry)) return 0;
  return static_cast<int32_t>(stream->entry->dataSize);
}

// The entry's bytes lie wholly inside the archive, and its content fits signed positions.
bool EntryFits(const ArchiveObject* archive, const FileEntry* entry) {
  const uint64_t start = EntryStart(archive, entry);
  if (entry->dataSize > static_cast<uint32_t>(kLargestContent)) return false;
  if (!IsCompressedEntry(archive, entry)) return start + entry->dataSize <= archive->archiveSize;
  const uint32_t stored = entry->storedSize;
  if (stored < kLzStreamHeaderSize || start + stored > archive->archiveSize) return false;
  return entry->dataSize <= (uint64_t{stored} - kLzStreamHeaderSize) * kMostOutputPerStreamByte;
}

// Decodes a whole stream of the entry's stored size into exactly the entry's data size. Its
// header must agree with the entry, and the body is decoded within those two sizes only.
bool DecodeEntry(const uint8_t* source, const FileEntry* entry, uint8_t* decoded) {
  uint32_t decodedSize, streamSize;
  std::memcpy(&decodedSize, source, 4);
  std::memcpy(&streamSize, source + 4, 4);
  if (decodedSize != entry->dataSize || streamSize != entry->storedSize) return false;
  return ArchiveLzDecodeChecked(source, entry->storedSize, decoded, entry->dataSize) == 0;
}

void CompletePending(ArchiveStream* stream) {
  if (stream->async == 0 || stream->pending == 0) return;
  while (ArchiveStreamIdle(stream) == 0) Sleep(1);
}

}  // namespace

int OpenArchiveStream(ArchiveStream* stream, ArchiveObject* archive, const char* path, int async) {
  if (archive == nullptr || archive->source == nullptr || path == nullptr) return -1;
  WaitForArchiveLoad(archive);
  if (archive->loadFailed != 0) return -1;  // its bytes never all arrived
  FileEntry* entry = FindFileEntry(archive, path);
  if (entry == nullptr || !EntryFits(archive, entry)) return -1;

  ArchiveStream opened = {};
  opened.archive = archive;
  opened.entry = entry;
  opened.async = async != 0 ? 1 : 0;
  if (!IsCompressedEntry(archive, entry)) {
    *stream = opened;
    return 0;  // nothing is read at the open
  }

  // KitAlloc gives a block for 0 bytes too, so an empty entry still has its buffer.
  uint8_t* decoded = static_cast<uint8_t*>(KitAlloc(entry->dataSize, "", 0));
  if (decoded == nullptr) return -1;
  const uint64_t start = EntryStart(archive, entry);
  if (archive->inMemory != 0) {
    // The bytes in memory are already unscrambled as a whole.
    if (!DecodeEntry(static_cast<const uint8_t*>(archive->source) + start, entry, decoded)) {
      KitFree(decoded);
      return -1;
    }
    opened.decoded = decoded;
    *stream = opened;
    return 0;
  }

  uint8_t* stored = static_cast<uint8_t*>(KitAlloc(entry->storedSize, "", 0));
  if (stored == nullptr) {
    KitFree(decoded);
    return -1;
  }
  PlainFile* file = ArchiveFile(&opened);
  opened.filePosition = static_cast<int32_t>(start);
  PlainFileSeek(file, opened.filePosition, 0);
  if (opened.async != 0) {
    // Nothing can fail from here on, so the stream is filled before the read that reports into it.
    opened.decoded = decoded;
    opened.stored = stored;
    opened.pending = 1;
    *stream = opened;
    PlainFileReadCounted(stored, entry->storedSize, 1, file, &stream->pendingArrived);
    return 0;
  }
  const bool whole =
      ReadAndUnscramble(stored, entry->storedSize, file, archive->key) == entry->storedSize;
  const bool sound = whole && DecodeEntry(stored, entry, decoded);
  KitFree(stored);
  if (!sound) {
    KitFree(decoded);
    return -1;
  }
  opened.decoded = decoded;
  *stream = opened;
  return 0;
}

int ArchiveStreamRead(ArchiveStream* stream, void* buffer, int32_t length) {
  if (stream->entry == nullptr) return 0;
  CompletePending(stream);
  if (length < 0) return 0;  // reads nothing, changes nothing
  if (stream->atEnd != 0) return 0;
  const int32_t size = ContentSize(stream);
  if (stream->position >= size) {
    stream->atEnd = 1;
    return 0;
  }
  int32_t n = length < size - stream->position ? length : size - stream->position;
  if (n == 0) {
    stream->atEnd = 0;
    return 0;
  }

  ArchiveObject* archive = stream->archive;
  if (stream->decoded != nullptr) {
    std::memcpy(buffer, stream->decoded + stream->position, static_cast<size_t>(n));
  } else if (archive->inMemory != 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(archive->source);
    std::memcpy(buffer, bytes + EntryStart(archive, stream->entry) + stream->position,
                static_cast<size_t>(n));
  } else {
    PlainFile* file = ArchiveFile(stream);
    // The archive file's position is shared with every other stream of the archive.
    stream->filePosition =
        static_cast<int32_t>(EntryStart(archive, stream->entry) + uint64_t(stream->position));
    if (PlainFileTell(file) != stream->filePosition) PlainFileSeek(file, stream->filePosition, 0);
    if (stream->async != 0) {
      stream->pendingDestination = static_cast<uint8_t*>(buffer);
      stream->pendingLength = n;
      stream->pending = 2;
      PlainFileReadCounted(buffer, static_cast<size_t>(n), 1, file, &stream->pendingArrived);
    } else {
      // A file that shrank after the open holds fewer bytes: only those are handed over,
      // and a read that finds none reports the end.
      const uint32_t arrived =
          ReadAndUnscramble(buffer, static_cast<uint32_t>(n), file, archive->key);
      if (arrived == 0) {
        stream->atEnd = 1;
        return 0;
      }
      n = static_cast<int32_t>(arrived);
    }
  }
  stream->atEnd = 0;
  stream->position += n;
  return n;
}

int ArchiveStreamSeek(ArchiveStream* stream, int32_t offset, int origin) {
  if (stream->entry == nullptr) return 0;
  CompletePending(stream);
  const int64_t size = ContentSize(stream);
  int64_t target = offset;
  if (origin == 1) {
    target += stream->position;
  } else if (origin == 2) {
    target += size;
  }
  if (target > size) target = size;
  if (target < 0) target = 0;
  stream->position = static_cast<int32_t>(target);
  stream->atEnd = 0;
  return 0;
}

int32_t ArchiveStreamTell(ArchiveStream* stream) {
  CompletePending(stream);
  return stream->position;
}

int ArchiveStreamEof(ArchiveStream* stream) {
  CompletePending(stream);
  return stream->atEnd != 0 ? -1 : 0;
}

int ArchiveStreamIdle(ArchiveStream* stream) {
  if (stream->async == 0) return 1;
  if (stream->pending != 1 && stream->pending != 2) return 1;
  if (PlainFileIdle(ArchiveFile(stream)) == 0) return 0;
  const ArchiveKey& key = stream->archive->key;
  if (stream->pending == 1) {
    const FileEntry* entry = stream->entry;
    const bool whole = stream->pendingArrived == static_cast<long long>(entry->storedSize);
    bool sound = false;
    if (whole) {
      UnscrambleBytes(stream->stored, entry->storedSize, stream->filePosition, key);
      sound = DecodeEntry(stream->stored, entry, stream->decoded);
    }
    KitFree(stream->stored);
    stream->stored = nullptr;
    if (!sound) {
      // A damaged or cut-short entry is never served: the stream reads as empty.
      KitFree(stream->decoded);
      stream->decoded = nullptr;
      stream->position = 0;
    }
  } else {
    const int32_t asked = stream->pendingLength;
    long long arrived = stream->pendingArrived;
    if (arrived < 0) arrived = 0;
    if (arrived > asked) arrived = asked;
    UnscrambleBytes(stream->pendingDestination, static_cast<uint32_t>(arrived),
                    stream->filePosition, key);
    if (arrived < asked) {
      // The file shrank after the open. The read was already counted whole, so what never
      // arrived is handed over as zeros; the position goes back to the real end of the bytes
      // and the end is reported, so the next read returns 0.
      std::memset(stream->pendingDestination + arrived, 0, static_cast<size_t>(asked - arrived));
      stream->position -= static_cast<int32_t>(asked - arrived);
      stream->atEnd = 1;
    }
  }
  stream->pending = 0;
  return 1;
}

int ArchiveStreamClose(ArchiveStream* stream) {
  CompletePending(stream);
  KitFree(stream->decoded);
  KitFree(stream->stored);
  std::memset(stream, 0, sizeof *stream);
  return 0;
}
