#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace skerry {

// "Version 1.0.0.0", with " (PreRelease)" for a pre-release build.
const std::string& VersionText();

// Size in KB as shown to the user ("950KB", "0.93MB", "12.5GB").
std::string SizeText(int32_t kb);

// Text of an I/O error code (2 "File not found", 5 "Access denied", ...).
std::string IOErrorText(int code);
// Maps an errno value onto the I/O error codes understood by IOErrorText.
int IOErrorFromErrno(int err);
// The category of errors that carry an I/O error code of IOErrorText itself
// rather than an errno value (100 "Unexpected End Of File" has none).
const std::error_category& InOutErrorCategory();
inline constexpr int kIOErrorEndOfFile = 100;
// The I/O error code of an error: a code of InOutErrorCategory as it is, an
// errno value mapped by IOErrorFromErrno.
int IOErrorCode(const std::error_code& code);

// Cleans a name for use as a file name: cut at the first control character,
// replace characters the file system or the shell treat specially by '_',
// trim leading and trailing '_', "noname" when nothing is left. With
// keepDelimiters the path delimiter '\' is kept.
void SafeFileName(std::string& s, bool keepDelimiters);

// Size of a file: 0 when it does not exist, -1 when it is 4 GB or larger,
// otherwise the size as 32 bits.
int32_t FileSizeOf(const std::string& fileName);

std::string UIntToStr(uint32_t v);

// Upper-case table: ASCII letters map to capitals; every other byte to
// itself (text is UTF-8, so single bytes above 127 are not characters).
inline constexpr std::array<uint8_t, 256> gUpperTable = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  return t;
}();
inline uint8_t UpCase(uint8_t c) { return gUpperTable[c]; }

// 1-based position of the first case-insensitive occurrence of pattern in
// text, or 0 (empty pattern or text, pattern longer than text, no match).
size_t TextPos(std::string_view pattern, std::string_view text);

// Case-insensitive comparison: difference of the first unequal upper-cased
// bytes, else the difference of the lengths. A null pointer is a missing
// string and sorts before any other.
int TextCompare(const char* a, size_t la, const char* b, size_t lb);
inline int TextCompare(std::string_view a, std::string_view b) {
  return TextCompare(a.data(), a.size(), b.data(), b.size());
}

}  // namespace skerry
