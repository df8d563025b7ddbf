// The random hand: the range arithmetic at its edges and the fixed sequence of every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/game.h"

namespace {

constexpr std::uint32_t kMultiplier = 22695477u;

std::uint32_t Inverse(std::uint32_t a) {
  std::uint32_t x = a;  // right to 3 bits for an odd a; each step doubles the bits
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}

// Seeds the generator so that its next value is r.
void SeedForNext(int r) {
  const std::uint32_t inverse = Inverse(kMultiplier);
  const std::uint32_t next = static_cast<std::uint32_t>(r) << 16;
  const std::uint32_t before = (next - 1u) * inverse;  // the state that steps to next
  SeedRandom((before - 1u) * inverse);                 // SeedRandom steps once itself
}

struct RangeCase {
  int low, high, r, expected;
};

class RandomInRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(RandomInRangeTest, ScalesTheNextValueIntoTheRange) {
  const RangeCase c = GetParam();
  SeedForNext(c.r);
  ASSERT_EQ(NextRandom(), c.r);
  SeedForNext(c.r);
  EXPECT_EQ(RandomInRange(c.low, c.high), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, RandomInRangeTest,
                         testing::Values(RangeCase{1, 3, 0, 1}, RangeCase{1, 3, 10922, 1},
                                         RangeCase{1, 3, 10923, 2}, RangeCase{1, 3, 21845, 2},
                                         RangeCase{1, 3, 21846, 3}, RangeCase{1, 3, 32767, 3},
                                         RangeCase{5, 5, 0, 5}, RangeCase{5, 5, 32767, 5},
                                         RangeCase{-7, -7, 20000, -7}, RangeCase{-3, 3, 0, -3},
                                         RangeCase{-3, 3, 32767, 3}, RangeCase{0, 511, 63, 0},
                                         RangeCase{0, 511, 64, 1}, RangeCase{0, 511, 32767, 511}));

TEST(RandomHandTest, SameRangeBoundAlwaysGivesThatValue) {
  SeedRandom(1);
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(RandomInRange(2, 2), 2);
}

TEST(RandomHandTest, SeedingStepsOnceBeforeTheFirstValue) {
  SeedRandom(1);
  EXPECT_EQ(NextRandom(), 130);
}

TEST(RandomHandTest, SeedOneGivesTheFixedHands) {
  SeedRandom(1);
  std::vector<int> hands;
  for (int i = 0; i < 12; ++i) hands.push_back(RandomInRange(1, 3));
  EXPECT_EQ(hands, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 3, 3, 1, 2, 1}));
}

}  // namespace
