#include "kit/png_decode.h"

#include <png.h>

#include <bit>
#include <csetjmp>

#include "host/memory.h"

namespace kit {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are decoded as B, G, R, A bytes");

// Far beyond any picture of the game, and small enough that a forged header cannot ask
// for more memory than a desktop has.
constexpr png_uint_32 kMaxSide = 16384;
#if defined(KIT_PNG_FUZZING)
// The fuzz build takes chunks whatever their CRC, so mutated headers ask for the largest
// pictures allowed; under the sanitizers each costs a quarter of a second. A smaller limit
// keeps the runs fast and the refusal just as reachable.
constexpr unsigned long long kMaxPixels = 1ull << 20;
#else
constexpr unsigned long long kMaxPixels = 1ull << 26;
#endif
constexpr size_t kSignatureBytes = 8;
constexpr png_alloc_size_t kMaxLibpngBlock = 16u << 20;

// Everything the libpng part touches. A plain struct, because libpng reports errors
// with longjmp, which must not skip a C++ destructor.
struct PngJob {
  FileFunctionTable* table;
  FileHandle handle;
  long long remaining;  // bytes of the file not read yet
  png_structp png;
  png_infop info;
  uint32_t* pixels;  // the result, decoded in place
  png_bytepp rows;
  png_uint_32 width;
  png_uint_32 height;
  bool hasAlpha;
  bool shortRead;  // the file delivered less than it holds
};

// Asks for length items of one byte: an archived file counts its read in bytes and a plain
// file in items, so with one-byte items both count the bytes that arrived.
bool ReadWhole(FileFunctionTable* table, void* buffer, size_t length, FileHandle handle) {
  return table->streamRead(buffer, 1, length, handle) == static_cast<long long>(length);
}

void* PngAlloc(png_structp, png_alloc_size_t size) {
  // libpng's own blocks (rows, inflate state, chunk buffers) stay far below this; a damaged
  // chunk length must not make it take gigabytes before the read finds the file too short.
  if (size > kMaxLibpngBlock) return nullptr;
  return KitAlloc(size, "png", 0);
}
void PngFree(png_structp, png_voidp block) {
  KitFree(block);
}
[[noreturn]] void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}  // the kit prints nothing

// Reads one piece; asking for more than the file holds is a truncated file, and a piece
// that does not arrive whole is a failed read: its tail was never written.
void PngRead(png_structp png, png_bytep data, size_t length) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length == 0) return;
  if (static_cast<unsigned long long>(length) > static_cast<unsigned long long>(job->remaining)) {
    png_error(png, "truncated");
  }
  if (!ReadWhole(job->table, data, length, job->handle)) {
    job->shortRead = true;
    png_error(png, "read failed");
  }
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
#if defined(KIT_PNG_FUZZING)
  // Fuzz builds only: mutated chunks would stop at their CRC and never reach the decoding.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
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

  // Every layout becomes four bytes B, G, R, A per pixel: one little-endian word.
  job->hasAlpha =
      (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_strip_16(png);
  png_set_expand(png);  // palette entries looked up, small depths to 8 bits, tRNS to alpha
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!job->hasAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // opaque: 0x00RRGGBB
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return false;

  job->width = width;
  job->height = height;
  job->pixels = static_cast<uint32_t*>(KitAlloc(static_cast<size_t>(width) * height * 4, "png", 0));
  job->rows = static_cast<png_bytepp>(KitAlloc(sizeof(png_bytep) * height, "png", 0));
  if (job->pixels == nullptr || job->rows == nullptr) return false;
  for (png_uint_32 y = 0; y < height; ++y) {
    job->rows[y] = reinterpret_cast<png_bytep>(job->pixels + static_cast<size_t>(width) * y);
  }
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);  // a file cut after its pixels is still a truncated file
  return true;
}

}  // namespace

uint32_t* DecodedPicture::TakePixels() {
  uint32_t* pixels = pixels_;
  pixels_ = nullptr;
  Reset();
  return pixels;
}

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
  if (start < 0 || table->streamSeek(handle, 0, 2) != 0) return kPngReadFailed;
  const long long end = table->streamTell(handle);
  if (table->streamSeek(handle, start, 0) != 0 || end < start) return kPngReadFailed;

  png_byte signature[kSignatureBytes];
  if (end - start < static_cast<long long>(kSignatureBytes)) return kPngRefused;
  if (!ReadWhole(table, signature, kSignatureBytes, handle)) return kPngReadFailed;
  if (png_sig_cmp(signature, 0, kSignatureBytes) != 0) return kPngRefused;

  PngJob job{};
  job.table = table;
  job.handle = handle;
  job.remaining = end - start - static_cast<long long>(kSignatureBytes);
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning, &job,
                                     PngAlloc, PngFree);
  if (job.png != nullptr) job.info = png_create_info_struct(job.png);

  int result = kPngRefused;
  if (job.info != nullptr && ReadImage(&job)) {
    out->pixels_ = job.pixels;
    out->width_ = static_cast<int>(job.width);
    out->height_ = static_cast<int>(job.height);
    out->hasAlpha_ = job.hasAlpha;
    job.pixels = nullptr;
    result = kPngDecoded;
  } else if (job.shortRead) {
    result = kPngReadFailed;
  }
  if (job.png != nullptr)
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  KitFree(job.rows);
  KitFree(job.pixels);
  return result;
}

}  // namespace kit
