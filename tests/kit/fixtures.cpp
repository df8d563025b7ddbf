/*
 * Builds fixture bytes in memory and places them in a throwaway folder. EncodePng drives libpng's
 * writer with a write callback that appends to a local vector, so no file is touched until
 * FixtureFolder::Write. EncodeWav lays out a RIFF/WAVE header field by field through PutLe, then
 * appends zeroed sample bytes. FixtureFolder makes a unique temporary directory when constructed
 * and removes it, with everything inside, when destroyed.
 */
#include "fixtures.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// libpng's write callback: the io pointer is the vector that EncodePng registers with
// png_set_write_fn, and each chunk libpng emits is appended to it in order.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Output is already in memory, so there is nothing to flush.
void NoFlush(png_structp) {}

// Emits the low `bytes` bytes of value, least significant first: 0x1234 with 2 bytes gives 0x34
// then 0x12.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> EncodePng(const PngSpec& spec) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any write error; the structs are freed before the exception leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Palette bytes are taken in whole triples, and a trailing one or two bytes are dropped: 7 bytes
  // give 2 entries.
  for (size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.paletteAlpha.empty()) {
    png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                 nullptr);
  }
  // Only the first value becomes the gray key.
  if (!spec.transparentGray.empty()) {
    png_color_16 key{};
    key.gray = spec.transparentGray[0];
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  if (spec.bitDepth == 16) png_set_swap(png);  // rows are given little-endian, as uint16_t
  // Row length comes from the total size, so rows must hold height rows of equal length: 9 bytes
  // over height 3 gives 3 bytes per row.
  const size_t rowBytes = spec.rows.size() / spec.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; ++y) {
    rows.push_back(const_cast<png_bytep>(spec.rows.data() + rowBytes * y));
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> EncodeWav(int sampleRate, int channels, int frames) {
  // Two bytes per sample per channel: 100 mono frames give 200 data bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk with its header
  // (24) and the data chunk header (8) make 36, plus the samples.
  PutLe(&out, 36 + dataBytes, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  PutLe(&out, 16, 4);
  PutLe(&out, 1, 2);  // PCM
  PutLe(&out, static_cast<uint32_t>(channels), 2);
  PutLe(&out, static_cast<uint32_t>(sampleRate), 4);
  // Byte rate is rate times block size: 22050 Hz mono gives 44100.
  PutLe(&out, static_cast<uint32_t>(sampleRate * channels * 2), 4);
  PutLe(&out, static_cast<uint32_t>(channels * 2), 2);
  PutLe(&out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  PutLe(&out, dataBytes, 4);
  // Zero samples are silence at 16 bits.
  out.resize(out.size() + dataBytes, 0);
  return out;
}

FixtureFolder::FixtureFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the folder's
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder_ = pattern;
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(folder_, ignored);
}

std::string FixtureFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = Path(name);
  // Binary mode keeps the bytes unchanged, and an existing file of that name is truncated.
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}
