// Shift-JIS (code page 932) text: lead bytes 0x81-0x9F and 0xE0-0xFC take the next byte with them.
#pragma once
#include <cstddef>
#include <string>

// clang-format off
inline bool IsSjisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsPathSeparator(unsigned char c) { return c == '\\' || c == '/'; }  // both separate paths

void SjisCopy(char* destination, const char* source);     // strcpy
int SjisCompare(const char* a, const char* b);            // 0 when equal byte for byte, else <0 or >0
void SjisUpper(char* text);                               // ASCII a-z only; double-byte characters untouched
const char* SjisFindSeparator(const char* text);          // first '\' or '/' outside double-byte characters, or nullptr
size_t SjisNameStart(const char* path);                   // one past the last '\', '/' or ':' outside double-byte characters; 0 when none

bool SjisToUtf8(const std::string& sjis, std::string* utf8);  // false when the bytes are no Shift-JIS
bool Utf8ToSjis(const std::string& utf8, std::string* sjis);  // false when the text has no Shift-JIS form
// clang-format on
