// The process entry point: the program's WinMain, whose result is the exit status.
#include "kit/kit.h"

int main() {
  static char noCommandLine[] = "";
  constexpr int kShowNormal = 1;
  return WinMain(nullptr, nullptr, noCommandLine, kShowNormal);
}
