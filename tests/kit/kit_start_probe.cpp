// Starts the kit with the caption given and holds it for the milliseconds given:
// kit_start_probe CAPTION MILLISECONDS. Prints InitKit's result on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kit/kit.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  SetLogOutput(0);
  SetWindowCaption(argv[1]);
  ChangeWindowMode(1);
  SetScreenMode(640, 800, 16, 60);
  const int result = InitKit();
  std::printf("%d\n", result);
  std::fflush(stdout);
  if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  return result == 0 ? 0 : 1;
}
