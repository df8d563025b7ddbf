// The kit's tracked allocator: every block is counted, so tests can prove that
// a failure path gave everything back, and can make the Nth allocation fail.
#pragma once
#include <cstddef>

// clang-format off
void* KitAlloc(size_t size, const char* source, int line);  // a block, or nullptr when memory is exhausted
void KitFree(void* block);                                  // releases a block; nullptr does nothing

// Test hooks.
long long KitLiveBlocks();           // blocks allocated and not yet freed
long long KitLiveBytes();            // bytes in those blocks
void KitFailAllocation(long long n);  // the nth KitAlloc from now (1 = the next) returns nullptr; 0 = off
// clang-format on
