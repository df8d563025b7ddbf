// Buffers of many megabytes (a whole file, its stream, the match finder's tables), reserved so
// that the kernel may back them with huge pages: the first writes into a buffer then take one
// page fault for every 2 MiB instead of every 4 KiB, which on a virtual machine is most of the
// time of packing a file that does not compress.
#pragma once
#include <sys/mman.h>

#include <cstdint>
#include <vector>

template <typename T>
void ReserveLargeBuffer(std::vector<T>* buffer, size_t count) {
  buffer->reserve(count);
  if (buffer->capacity() == 0) return;
  // Only the whole huge pages inside the buffer can be advised.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer->data());
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + buffer->capacity() * sizeof(T)) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
