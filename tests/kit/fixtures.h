// Fixture files for the kit's tests: PNGs written with libpng, WAVs written by hand,
// all in a temporary folder that goes away with the object.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PngSpec {
  int width = 1;
  int height = 1;
  int colourType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows;              // packed rows as the file stores them, row after row
  std::vector<uint8_t> palette;           // r, g, b per entry
  std::vector<uint8_t> paletteAlpha;      // tRNS for palette pictures
  std::vector<uint16_t> transparentGray;  // tRNS for gray pictures (one value)
};

std::vector<uint8_t> EncodePng(const PngSpec& spec);
std::vector<uint8_t> EncodeWav(int sampleRate, int channels, int frames);  // 16-bit silence

class FixtureFolder {
 public:
  FixtureFolder();
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  // Writes the bytes to NAME inside the folder; returns the full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // The same file as the kit names it: drive Z: holds the Linux root.
  std::string KitPath(const std::string& name) const { return "Z:" + Path(name); }

 private:
  std::string folder_;
};
