// PNG pictures read through the stream slots of the file-function table, decoded with
// libpng's own transforms: 16-bit channels cut to 8 bits, small depths and tRNS expanded,
// palette pictures looked up in their palette.
#pragma once
#include <cstdint>

#include "kit/file_table.h"

namespace kit {

// Pixels one row after the other, as 0xAARRGGBB with an alpha channel and as 0x00RRGGBB
// without one; memory from KitAlloc, freed with the object unless taken.
class DecodedPicture {
 public:
  DecodedPicture() = default;
  ~DecodedPicture() { Reset(); }
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return hasAlpha_; }
  uint32_t* Pixels() const { return pixels_; }
  uint32_t* TakePixels();  // the caller frees them with KitFree
  void Reset();

 private:
  friend int DecodePng(FileFunctionTable* table, FileHandle handle, DecodedPicture* out);
  int width_ = 0;
  int height_ = 0;
  bool hasAlpha_ = false;
  uint32_t* pixels_ = nullptr;
};

constexpr int kPngDecoded = 0;
constexpr int kPngRefused = -1;     // no PNG, damaged, truncated or too large
constexpr int kPngReadFailed = -2;  // the file gave fewer bytes than it holds, or failed a seek

// Decodes the PNG from the stream's current position to the end of the file: one of the
// results above. Nothing stays allocated on failure.
int DecodePng(FileFunctionTable* table, FileHandle handle, DecodedPicture* out);

}  // namespace kit
