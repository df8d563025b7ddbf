// Tracked allocator: a small header in front of every block remembers its size,
// so the live counts stay exact and KitFree needs no size from the caller.
#include "host/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Keeps the caller's block aligned as malloc would.
struct alignas(std::max_align_t) BlockHeader {
  size_t size;
};

std::atomic<long long> liveBlocks{0};
std::atomic<long long> liveBytes{0};
std::atomic<long long> allocationsUntilFailure{0};  // 0: no failure planned

// True when this call is the one chosen to fail. The countdown is claimed with a
// compare-and-swap so that exactly one of several concurrent callers gets it.
bool TakePlannedFailure() {
  long long left = allocationsUntilFailure.load();
  while (left > 0) {
    if (allocationsUntilFailure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace

void* KitAlloc(size_t size, const char* /*source*/, int /*line*/) {
  if (TakePlannedFailure()) return nullptr;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  liveBlocks.fetch_add(1);
  liveBytes.fetch_add(static_cast<long long>(size));
  return header + 1;
}

void KitFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  liveBlocks.fetch_sub(1);
  liveBytes.fetch_sub(static_cast<long long>(header->size));
  std::free(header);
}

long long KitLiveBlocks() {
  return liveBlocks.load();
}
long long KitLiveBytes() {
  return liveBytes.load();
}
void KitFailAllocation(long long n) {
  allocationsUntilFailure.store(n > 0 ? n : 0);
}
