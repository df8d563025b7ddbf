// Opening a block of memory as a stream for slots 19 to 24 of the file-function table.
#pragma once
#include <cstddef>

#include "kit/file_table.h"

// A handle of the same form as a file's (0 when all memory-stream slots are taken);
// the block must outlive the handle, which the memory-close slot releases.
FileHandle OpenMemoryStream(const void* data, size_t size);
