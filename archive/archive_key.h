// The archive key: every byte of an archive file is stored XOR-ed with
// key[p mod 12], p being the byte's offset from the start of the file.
#pragma once
#include <cstdint>

#include "host/plain_file.h"

struct ArchiveKey {
  uint8_t bytes[12];
};

// The key that every archive is tried under first; computed, never stored as a constant.
void BuildArchiveKey(ArchiveKey* key);

// The key tried when the header does not fit under the first one: one value in all 12 bytes.
extern const ArchiveKey SecondArchiveKey;

// XORs byte i of buffer with key[(position + i) mod 12]. The same call scrambles back.
// position is the offset of buffer[0] in the archive file (never negative in a sound archive).
void UnscrambleBytes(void* buffer, uint32_t length, int32_t position, const ArchiveKey& key);

// Reads length bytes at the file's position, waits for them, and unscrambles them by that
// position. Returns the bytes that arrived: fewer than length when the file holds fewer (it
// shrank after its open); only those are unscrambled.
uint32_t ReadAndUnscramble(void* buffer, uint32_t length, PlainFile* file, const ArchiveKey& key);
