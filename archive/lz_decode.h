// Compressed entries: one LZ stream each. A 9-byte header (decoded size D, u32;
// stored size S, u32, header included; escape byte E) and a body of literals,
// escaped escapes and back-references. docs/archive-format.md has the token forms.
#pragma once
#include <cstdint>

constexpr uint32_t kLzStreamHeaderSize = 9;

// Without a destination: reads only the header and returns D, the size the destination needs.
// With one: decodes the body into it (at least D bytes; source holds the stream's S bytes)
// and returns D. A damaged stream never makes it read past S or write past D; a caller that
// must know whether the stream was whole uses ArchiveLzDecodeChecked.
uint32_t ArchiveLzDecode(const void* source, void* destination);

// Decodes, reading at most sourceSize bytes of source and writing at most destinationSize
// bytes. 0 when the stream is whole: its header fits, S <= sourceSize, the body ends with its
// last token exactly at S, and it produced exactly D <= destinationSize bytes. -1 for any
// damage: a token running past S, a copy from before the destination's first byte, output
// past D or past destinationSize, a repeated distance with no distance before it.
int ArchiveLzDecodeChecked(const void* source, uint32_t sourceSize, void* destination,
                           uint32_t destinationSize);
