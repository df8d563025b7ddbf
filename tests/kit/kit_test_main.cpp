// The kit's headless tests: SDL's dummy video and audio drivers, one kit for the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/kit.h"

namespace {

class StartedKit : public ::testing::Environment {
 public:
  void SetUp() override {
    SetLogOutput(0);
    const std::string caption = "kit-tests-" + std::to_string(getpid());
    SetWindowCaption(caption.c_str());
    ChangeWindowMode(1);
    SetScreenMode(640, 800, 16, 60);
    ASSERT_EQ(InitKit(), 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
  }
  void TearDown() override { EndKit(); }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new StartedKit);
  return RUN_ALL_TESTS();
}
