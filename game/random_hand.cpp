// The computer's hand: a linear congruential generator that starts from the same seed on
// every run, so every run sees the same sequence of hands.
#include <cstdint>

#include "game/game.h"

namespace {

std::uint32_t RandomState = 1;

// Seeded once before WinMain starts, and never again.
[[maybe_unused]] const bool kSeeded = (SeedRandom(1), true);

}  // namespace

int NextRandom() {
  RandomState = RandomState * 22695477u + 1u;
  return static_cast<int>((RandomState >> 16) & 0x7FFF);
}

void SeedRandom(unsigned seed) {
  RandomState = seed;
  NextRandom();
}

int RandomInRange(int low, int high) {
  const int r = NextRandom();
  // Wrapping subtraction, so that no range is undefined behaviour.
  const int span = static_cast<int>(static_cast<unsigned>(high) - static_cast<unsigned>(low));
  const float width = static_cast<float>(span) + 1.0f;
  const float v = static_cast<float>(r) * width * 0.000030517578125f;
  return static_cast<int>(static_cast<long long>(v) + low);
}
