/*
 * Checks the counting allocator. KitAlloc adds each live block and its requested bytes to running
 * totals, and KitFree takes them back. KitFailAllocation(n) makes only the n-th allocation after
 * the call fail, once, and 0 cancels that plan. The countdown and the totals stay exact across
 * threads. Every test compares the totals with values read before it starts rather than with zero,
 * because the counters are shared by the whole process.
 */
#include "host/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

TEST(KitAlloc, CountsLiveBlocksAndBytes) {
  long long blocks = KitLiveBlocks(), bytes = KitLiveBytes();
  void* a = KitAlloc(100, "", 0);
  // A zero-byte request still returns a distinct block, counted as one block of 0 bytes, so the
  // totals grow by 2 blocks but only 100 bytes.
  void* b = KitAlloc(0, "", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(KitLiveBlocks(), blocks + 2);
  EXPECT_EQ(KitLiveBytes(), bytes + 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  KitFree(a);
  EXPECT_EQ(KitLiveBlocks(), blocks + 1);
  EXPECT_EQ(KitLiveBytes(), bytes);
  KitFree(b);
  // Freeing null changes neither total.
  KitFree(nullptr);
  EXPECT_EQ(KitLiveBlocks(), blocks);
}

TEST(KitAlloc, ImpossibleSizeFailsWithoutCounting) {
  long long blocks = KitLiveBlocks();
  // Both the largest size and one just below it return null, and neither failed request is counted
  // as a live block.
  EXPECT_EQ(KitAlloc(SIZE_MAX, "", 0), nullptr);
  EXPECT_EQ(KitAlloc(SIZE_MAX - 8, "", 0), nullptr);
  EXPECT_EQ(KitLiveBlocks(), blocks);
}

TEST(KitAlloc, NthAllocationFailsOnce) {
  struct Case {
    long long n;
    std::vector<bool> succeeds;  // the next allocations, in order
  } cases[] = {
      {1, {false, true, true}},
      {3, {true, true, false, true}},
      {0, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    long long blocks = KitLiveBlocks(), bytes = KitLiveBytes();
    // n = 3 fails the third allocation only, and the fourth succeeds again. The null a failed
    // request returns is passed to KitFree like the other blocks, and the totals must still return
    // to where they started.
    KitFailAllocation(c.n);
    std::vector<void*> got;
    for (bool expected : c.succeeds) {
      void* block = KitAlloc(16, "test", __LINE__);
      EXPECT_EQ(block != nullptr, expected);
      got.push_back(block);
    }
    for (void* block : got) KitFree(block);
    EXPECT_EQ(KitLiveBlocks(), blocks);
    EXPECT_EQ(KitLiveBytes(), bytes);
  }
}

TEST(KitAlloc, PlannedFailureCanBeCancelled) {
  KitFailAllocation(2);
  KitFailAllocation(0);
  void* a = KitAlloc(1, "", 0);
  void* b = KitAlloc(1, "", 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  KitFree(a);
  KitFree(b);
}

TEST(KitAlloc, ConcurrentThreadsShareOneFailureAndExactCounts) {
  long long blocks = KitLiveBlocks(), bytes = KitLiveBytes();
  constexpr int kThreads = 4, kEach = 2000;
  // The planned failure is the 4000th of the 8000 allocations the four threads make between them,
  // so exactly one thread, whichever reaches that count, sees null.
  KitFailAllocation(kThreads * kEach / 2);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<void*> held;
      for (int i = 0; i < kEach; ++i) {
        void* block = KitAlloc(static_cast<size_t>(i % 64), "", 0);
        if (block == nullptr) ++failures;
        held.push_back(block);
      }
      for (void* block : held) KitFree(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(KitLiveBytes(), bytes);
}
