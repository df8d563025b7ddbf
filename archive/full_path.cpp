// Full paths. Called by discovery before it compares or splits a path; reads the
// current directory through GetCurrentDirectoryA and calls nothing else.
#include "archive/full_path.h"

#include <cstring>

#include "host/sjis.h"
#include "host/win32.h"

namespace {

constexpr int kCurrentDirectoryBytes = 260;  // 259 characters and the NUL
constexpr int kComponentBytes = 256;

unsigned char Upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The output under construction. Every append is checked, so a path that would
// not fit is refused instead of cut; `head` bytes (the drive, or the UNC head's
// backslash) are never removed by "..".
struct Output {
  char* text;
  int length;
  int head;

  bool Append(const char* bytes, int n) {
    if (length + n > kFullPathBytes - 1) return false;
    std::memcpy(text + length, bytes, static_cast<size_t>(n));
    length += n;
    text[length] = '\0';
    return true;
  }
  bool AppendComponent(const char* component, int n) {
    return Append("\\", 1) && Append(component, n);
  }
  // "..": the last component goes with the backslash before it. The backslash is
  // sought character by character, so a second byte of 0x5C is never taken for it.
  void RemoveLast() {
    int lastSeparator = -1;
    for (int i = head; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (IsSjisLeadByte(c) && i + 1 < length) {
        ++i;
        continue;
      }
      if (c == '\\') lastSeparator = i;
    }
    if (lastSeparator < 0) return;
    length = lastSeparator;
    text[length] = '\0';
  }
};

// Bytes of the head that ".." must leave: the drive (C:), a UNC head's first backslash.
int HeadLength(const char* path) {
  const auto* p = reinterpret_cast<const unsigned char*>(path);
  if (p[0] != 0 && p[1] == ':') return 2;
  if (IsPathSeparator(p[0]) && IsPathSeparator(p[1])) return 1;
  return 0;
}

// Length of text without a final separator, which a drive root (C:\) has;
// a second byte of 0x5C at the end is part of its character and stays.
int LengthWithoutFinalSeparator(const char* text) {
  int length = 0;
  bool endsInSeparator = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (p[length] != 0) {
    if (IsSjisLeadByte(p[length]) && p[length + 1] != 0) {
      length += 2;
      endsInSeparator = false;
      continue;
    }
    endsInSeparator = IsPathSeparator(p[length]);
    ++length;
  }
  return endsInSeparator ? length - 1 : length;
}

// Half a character before the terminator ends the text there.
void CutHalfCharacter(char* text) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  for (; *p != 0; ++p) {
    if (!IsSjisLeadByte(*p)) continue;
    if (p[1] == 0) {
      *p = 0;
      return;
    }
    ++p;
  }
}

int Refuse(char* output) {
  output[0] = '\0';
  return -1;
}

}  // namespace

int BuildFullPathFrom(const char* currentDirectory, const char* path, char* output) {
  if (output == nullptr) return -1;
  if (currentDirectory == nullptr ||
      std::memchr(currentDirectory, 0, kCurrentDirectoryBytes) == nullptr)
    return Refuse(output);
  char current[kCurrentDirectoryBytes];
  std::strcpy(current, currentDirectory);
  CutHalfCharacter(current);
  SjisUpper(current);

  output[0] = '\0';
  Output out{output, 0, 0};
  if (path == nullptr) {
    // The current directory as read, a drive root's backslash included.
    if (!out.Append(current, static_cast<int>(std::strlen(current)))) return Refuse(output);
    return 0;
  }

  const auto* p = reinterpret_cast<const unsigned char*>(path);
  if (IsPathSeparator(p[0]) && p[1] == p[0]) {
    // UNC: one backslash; the server name brings the second.
    out.Append("\\", 1);
    out.head = 1;
    p += 2;
  } else if (IsPathSeparator(p[0])) {
    // The root of the current directory's drive.
    const int n = current[0] == '\0' ? 0 : (current[1] == '\0' ? 1 : 2);
    out.Append(current, n);
    out.head = n;
    p += 1;
  } else if (p[0] != 0 && p[1] == ':') {
    // A drive: taken from its root, also without a separator after the colon.
    const char drive[2] = {static_cast<char>(Upper(p[0])), ':'};
    out.Append(drive, 2);
    out.head = 2;
    p += 2;
    if (*p == '\\') ++p;
  } else {
    if (!out.Append(current, LengthWithoutFinalSeparator(current))) return Refuse(output);
    out.head = HeadLength(current);
  }

  char component[kComponentBytes];
  int length = 0;
  for (;;) {
    unsigned char c = *p;
    if (IsSjisLeadByte(c) && p[1] == 0) c = 0;  // half a character: the text ends here
    if (c == 0) {
      // The last component goes in as it stands, a final "." or ".." included.
      if (length > 0 && !out.AppendComponent(component, length)) return Refuse(output);
      return 0;
    }
    if (IsPathSeparator(c)) {
      ++p;
      if (length == 0 || (length == 1 && component[0] == '.')) {
        // an empty component or ".": nothing
      } else if (length == 2 && component[0] == '.' && component[1] == '.') {
        out.RemoveLast();
      } else if (!out.AppendComponent(component, length)) {
        return Refuse(output);
      }
      length = 0;
      continue;
    }
    const int n = IsSjisLeadByte(c) ? 2 : 1;
    if (length + n > kComponentBytes - 1) return Refuse(output);
    if (n == 2) {
      component[length++] = static_cast<char>(p[0]);
      component[length++] = static_cast<char>(p[1]);
    } else {
      component[length++] = static_cast<char>(Upper(c));
    }
    p += n;
  }
}

int BuildFullPath(const char* path, char* output) {
  if (output == nullptr) return -1;
  char current[kCurrentDirectoryBytes];
  const unsigned length = GetCurrentDirectoryA(kCurrentDirectoryBytes, current);
  if (length == 0 || length >= kCurrentDirectoryBytes) {
    // A path that names its drive, or a UNC path, does not start from the current directory,
    // so it is built even where that cannot be read: else an archive beside it would be missed
    // and the loose file read in its place.
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    const bool fromDrive =
        p != nullptr && p[0] != 0 && (p[1] == ':' || (IsPathSeparator(p[0]) && p[1] == p[0]));
    if (!fromDrive) return Refuse(output);
    current[0] = '\0';
  }
  return BuildFullPathFrom(current, path, output);
}
