// Alone in its program: nothing may draw from the generator before this test does.
#include <gtest/gtest.h>

#include "game/game.h"

namespace {

TEST(RandomStartTest, GeneratorIsSeededBeforeMain) {
  EXPECT_EQ(NextRandom(), 130);
}

}  // namespace
