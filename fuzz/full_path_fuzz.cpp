// BuildFullPathFrom on arbitrary current directories and paths: nothing is read past
// either text or written past the 256-byte output, a refusal leaves the output empty,
// and a full path built from an absolute path is its own full path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/full_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte splits the rest into the current directory and the path.
  const size_t split = 1 + (data[0] * (size - 1)) / 255;
  const std::string current(reinterpret_cast<const char*>(data + 1), split - 1);
  const std::string path(reinterpret_cast<const char*>(data + split), size - split);

  // Exactly sized texts and output, so the sanitizer sees a single stray byte.
  std::unique_ptr<char[]> currentText(new char[current.size() + 1]);
  std::memcpy(currentText.get(), current.c_str(), current.size() + 1);
  std::unique_ptr<char[]> pathText(new char[path.size() + 1]);
  std::memcpy(pathText.get(), path.c_str(), path.size() + 1);
  std::unique_ptr<char[]> output(new char[kFullPathBytes]);

  const bool nullPath = (data[0] & 1) != 0 && path.empty();
  const int result =
      BuildFullPathFrom(currentText.get(), nullPath ? nullptr : pathText.get(), output.get());
  if (result != 0 && result != -1) std::abort();
  const size_t length = strnlen(output.get(), kFullPathBytes);
  if (length >= static_cast<size_t>(kFullPathBytes)) std::abort();
  if (result == -1 && length != 0) std::abort();
  if (result != 0 || nullPath) return 0;

  // A drive or UNC path does not depend on the current directory beyond its drive,
  // and its full path reads back as itself (a lone UNC head aside).
  const auto* p = reinterpret_cast<const unsigned char*>(pathText.get());
  const bool uncOrDrive = (p[0] == '\\' || p[0] == '/') ? p[1] == p[0] : (p[0] != 0 && p[1] == ':');
  if (!uncOrDrive || std::strcmp(output.get(), "\\") == 0) return 0;
  std::unique_ptr<char[]> again(new char[kFullPathBytes]);
  if (BuildFullPathFrom("C:\\", output.get(), again.get()) != 0) std::abort();
  if (std::strcmp(output.get(), again.get()) != 0) std::abort();
  return 0;
}
