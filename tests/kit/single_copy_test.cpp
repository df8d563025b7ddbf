// The lock behind one running copy per user, display and caption.
#include "kit/single_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using kit::DisplayName;
using kit::SingleCopyName;

TEST(SingleCopyLock, OneHolderPerName) {
  const std::string caption = "lock-test-" + std::to_string(getpid()) + "\x82\xDB";
  const std::string name = SingleCopyName(getuid(), ":7", caption);
  kit::SingleCopyLock first;
  kit::SingleCopyLock second;
  ASSERT_TRUE(first.Claim(name));
  EXPECT_FALSE(second.Claim(name));
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.Claim(SingleCopyName(getuid(), ":8", caption)));  // another display
  second.Release();
  EXPECT_TRUE(second.Claim(SingleCopyName(getuid() + 1, ":7", caption)));  // another user
  second.Release();
  EXPECT_TRUE(second.Claim(SingleCopyName(getuid(), ":7", caption + "x")));  // another caption
  first.Release();
  EXPECT_TRUE(second.Claim(name));  // freed as soon as the holder lets go
}

// A caption longer than a socket address holds is cut; the user and display are kept.
TEST(SingleCopyLock, LongCaptionKeepsUserAndDisplayApart) {
  const std::string caption = std::string(200, 'c') + std::to_string(getpid());
  kit::SingleCopyLock first;
  kit::SingleCopyLock second;
  ASSERT_TRUE(first.Claim(SingleCopyName(getuid(), "x11 :7", caption)));
  EXPECT_TRUE(second.Claim(SingleCopyName(getuid(), "x11 :8", caption)));
  kit::SingleCopyLock third;
  EXPECT_FALSE(third.Claim(SingleCopyName(getuid(), "x11 :7", caption + "more")));
}

TEST(DisplayName, WaysOfWritingOneDisplayGiveOneName) {
  struct Case {
    const char* driver;
    const char* x;
    const char* wayland;
    const char* sameAs[3];  // X display names on the same driver that name the same display
    const char* otherThan[3];
  } cases[] = {
      {"x11", ":1", nullptr, {":1.0", "unix:1", ":01.2"}, {":2", ":10", "localhost:1"}},
      {"x11", "unix:0.1", nullptr, {":0", ":0.0", ":00"}, {":0:1", "host:0", ":1.0"}},
      {"x11", "host:3.0", nullptr, {"host:3", "host:3.1", "host:03"}, {":3", "other:3", "host:4"}},
      // Wayland's name is the socket's; the X display does not count there.
      {"wayland", ":1", "wayland-1", {":2", nullptr, nullptr}, {nullptr, nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.x);
    const std::string name = DisplayName(c.driver, c.x, c.wayland);
    for (const char* same : c.sameAs) {
      if (same != nullptr) {
        EXPECT_EQ(DisplayName(c.driver, same, c.wayland), name) << same;
      }
    }
    for (const char* other : c.otherThan) {
      if (other != nullptr) {
        EXPECT_NE(DisplayName(c.driver, other, c.wayland), name) << other;
      }
    }
  }
  // An unset WAYLAND_DISPLAY means wayland-0; other drivers are their own display.
  EXPECT_EQ(DisplayName("wayland", nullptr, nullptr), DisplayName("wayland", nullptr, "wayland-0"));
  EXPECT_NE(DisplayName("wayland", nullptr, "wayland-1"), DisplayName("wayland", nullptr, nullptr));
  EXPECT_NE(DisplayName("x11", ":0", "wayland-0"), DisplayName("wayland", ":0", "wayland-0"));
  EXPECT_EQ(DisplayName("dummy", ":0", nullptr), DisplayName("dummy", ":5", nullptr));
  EXPECT_NE(DisplayName("dummy", ":0", nullptr), DisplayName("offscreen", ":0", nullptr));
}

}  // namespace
