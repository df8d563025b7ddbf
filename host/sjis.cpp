// Shift-JIS string routines and the conversions to and from UTF-8 (glibc iconv, CP932).
#include "host/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

void SjisCopy(char* destination, const char* source) {
  std::strcpy(destination, source);
}

int SjisCompare(const char* a, const char* b) {
  return std::strcmp(a, b);
}

void SjisUpper(char* text) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  while (*p != 0) {
    if (IsSjisLeadByte(*p)) {
      if (p[1] == 0) return;  // a cut-off character: stop at the terminator
      p += 2;
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 'a' + 'A');
    ++p;
  }
}

const char* SjisFindSeparator(const char* text) {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (IsSjisLeadByte(*p)) {
      if (p[1] == 0) return nullptr;
      p += 2;
      continue;
    }
    if (IsPathSeparator(*p)) return reinterpret_cast<const char*>(p);
    ++p;
  }
  return nullptr;
}

size_t SjisNameStart(const char* path) {
  auto* p = reinterpret_cast<const unsigned char*>(path);
  size_t start = 0;
  for (size_t i = 0; p[i] != 0; ++i) {
    if (IsSjisLeadByte(p[i])) {
      if (p[i + 1] == 0) break;
      ++i;
    } else if (IsPathSeparator(p[i]) || p[i] == ':') {
      start = i + 1;
    }
  }
  return start;
}

namespace {

// One conversion descriptor per direction and thread: iconv_t keeps shift state,
// so it must not be shared, and opening one per call costs more than the conversion.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Convert(const std::string& in, std::string* out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string result(in.size() * 3 + 4, '\0');  // UTF-8 needs at most 3 bytes per CP932 byte
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = result.data();
    size_t outLeft = result.size();
    while (inLeft > 0) {
      if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
      if (errno != E2BIG) return false;  // invalid or incomplete input
      size_t used = result.size() - outLeft;
      result.resize(result.size() * 2);
      outPtr = result.data() + used;
      outLeft = result.size() - used;
    }
    // Flush any pending shift state; CP932 and UTF-8 have none, but be exact.
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    result.resize(result.size() - outLeft);
    *out = std::move(result);
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool SjisToUtf8(const std::string& sjis, std::string* utf8) {
  thread_local Converter converter("UTF-8", "CP932");
  return converter.Convert(sjis, utf8);
}

bool Utf8ToSjis(const std::string& utf8, std::string* sjis) {
  thread_local Converter converter("CP932", "UTF-8");
  std::string result, back;
  if (!converter.Convert(utf8, &result)) return false;
  // iconv folds a few characters onto others (U+00A5 becomes 0x5C, a backslash);
  // only a form that reads back as the same text is the text's Shift-JIS form.
  if (!SjisToUtf8(result, &back) || back != utf8) return false;
  *sjis = std::move(result);
  return true;
}
