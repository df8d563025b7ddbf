#include "kit/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "host/memory.h"

namespace kit {
namespace {

// Far beyond any picture of the game, and small enough that a forged header cannot ask
// for more memory than a desktop has.
constexpr png_uint_32 kMaxSide = 16384;
constexpr unsigned long long kMaxPixels = 1ull << 26;
constexpr size_t kSignatureBytes = 8;

// Everything the libpng part touches. A plain struct, because libpng reports errors
// with longjmp, which must not skip a C++ destructor.
struct PngJob {
  FileFunctionTable* table;
  FileHandle handle;
  long long remaining;  // bytes of the file not read yet
  png_structp png;
  png_infop info;
  png_bytep image;
  png_bytepp rows;
  png_uint_32 width;
  png_uint_32 height;
  int colourType;  // after the transforms
  size_t rowBytes;
  png_color palette[256];
};

void* PngAlloc(png_structp, png_alloc_size_t size) {
  return KitAlloc(size, "png", 0);
}
void PngFree(png_structp, png_voidp block) {
  KitFree(block);
}
[[noreturn]] void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}  // the kit prints nothing

// Reads one piece as one item; asking for more than the file holds is a truncated file.
void PngRead(png_structp png, png_bytep data, size_t length) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length == 0) return;
  if (static_cast<unsigned long long>(length) > static_cast<unsigned long long>(job->remaining)) {
    png_error(png, "truncated");
  }
  if (job->table->streamRead(data, length, 1, job->handle) <= 0) png_error(png, "read failed");
  job->remaining -= static_cast<long long>(length);
}

// The libpng part: no object with a destructor may live here. false on any error; what
// was allocated stays in the job for the caller to free.
bool ReadImage(PngJob* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, job, PngRead);
  png_set_sig_bytes(png, kSignatureBytes);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colourType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
  if (width == 0 || height == 0 || static_cast<unsigned long long>(width) * height > kMaxPixels) {
    return false;
  }

  png_set_strip_16(png);
  const bool transparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparencyChunk) {
    png_set_tRNS_to_alpha(png);  // a palette picture with tRNS becomes RGBA
  } else if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  } else if (colourType == PNG_COLOR_TYPE_PALETTE && depth < 8) {
    png_set_packing(png);  // one index per byte
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  job->width = width;
  job->height = height;
  job->colourType = png_get_color_type(png, info);
  job->rowBytes = png_get_rowbytes(png, info);
  if (job->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) == 0) return false;
    if (entries > 256) entries = 256;
    std::memcpy(job->palette, palette, sizeof(png_color) * entries);
  }

  job->image = static_cast<png_bytep>(KitAlloc(job->rowBytes * height, "png", 0));
  job->rows = static_cast<png_bytepp>(KitAlloc(sizeof(png_bytep) * height, "png", 0));
  if (job->image == nullptr || job->rows == nullptr) return false;
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->image + job->rowBytes * y;
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);  // a file cut after its pixels is still a truncated file
  return true;
}

// The decoded rows as 0xAARRGGBB; false for a layout the transforms cannot produce.
bool ConvertRows(const PngJob& job, uint32_t* out, bool* hasAlpha) {
  for (png_uint_32 y = 0; y < job.height; ++y) {
    const png_byte* in = job.rows[y];
    uint32_t* row = out + static_cast<size_t>(y) * job.width;
    for (png_uint_32 x = 0; x < job.width; ++x) {
      uint32_t r, g, b, a = 255;
      switch (job.colourType) {
        case PNG_COLOR_TYPE_GRAY:
          r = g = b = in[x];
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          r = g = b = in[2 * x];
          a = in[2 * x + 1];
          break;
        case PNG_COLOR_TYPE_RGB:
          r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
          break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2], a = in[4 * x + 3];
          break;
        case PNG_COLOR_TYPE_PALETTE: {
          const png_color& c = job.palette[in[x]];  // entries past the palette are black
          r = c.red, g = c.green, b = c.blue;
          break;
        }
        default:
          return false;
      }
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  *hasAlpha =
      job.colourType == PNG_COLOR_TYPE_GRAY_ALPHA || job.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  return true;
}

}  // namespace

void DecodedPicture::Reset() {
  KitFree(pixels_);
  pixels_ = nullptr;
  width_ = height_ = 0;
  hasAlpha_ = false;
}

int DecodePng(FileFunctionTable* table, FileHandle handle, DecodedPicture* out) {
  out->Reset();
  // Measure what the file holds, then go back to where it was.
  const long long start = table->streamTell(handle);
  if (start < 0 || table->streamSeek(handle, 0, 2) != 0) return -1;
  const long long end = table->streamTell(handle);
  if (table->streamSeek(handle, start, 0) != 0 || end < start) return -1;

  png_byte signature[kSignatureBytes];
  if (end - start < static_cast<long long>(kSignatureBytes) ||
      table->streamRead(signature, kSignatureBytes, 1, handle) <= 0 ||
      png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    return -1;
  }

  PngJob job{};
  job.table = table;
  job.handle = handle;
  job.remaining = end - start - static_cast<long long>(kSignatureBytes);
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning, &job,
                                     PngAlloc, PngFree);
  if (job.png != nullptr) job.info = png_create_info_struct(job.png);

  int result = -1;
  if (job.info != nullptr && ReadImage(&job)) {
    const size_t pixelCount = static_cast<size_t>(job.width) * job.height;
    auto* pixels = static_cast<uint32_t*>(KitAlloc(pixelCount * sizeof(uint32_t), "png", 0));
    bool hasAlpha = false;
    if (pixels != nullptr && ConvertRows(job, pixels, &hasAlpha)) {
      out->pixels_ = pixels;
      out->width_ = static_cast<int>(job.width);
      out->height_ = static_cast<int>(job.height);
      out->hasAlpha_ = hasAlpha;
      result = 0;
    } else {
      KitFree(pixels);
    }
  }
  if (job.png != nullptr)
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  KitFree(job.rows);
  KitFree(job.image);
  return result;
}

}  // namespace kit
