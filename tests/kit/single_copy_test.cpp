// The lock behind one running copy per caption.
#include "kit/single_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(SingleCopyLock, OneHolderPerCaption) {
  const std::string caption = "lock-test-" + std::to_string(getpid()) + "\x82\xDB";
  kit::SingleCopyLock first;
  kit::SingleCopyLock second;
  ASSERT_TRUE(first.Claim(caption));
  EXPECT_FALSE(second.Claim(caption));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.Claim(caption + "x"));
  first.Release();
  EXPECT_TRUE(second.Claim(caption));  // freed as soon as the holder lets go
}

}  // namespace
