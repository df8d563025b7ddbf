// Bytes that do not compress, the same for the same seed: the tests' stand-in for media that is
// compressed already.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& x : bytes) x = static_cast<uint8_t>(random());
  return bytes;
}
