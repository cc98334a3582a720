/*
 * Builds JSON text by appending to one string. Each Add writes the separator and the quoted name
 * through Key and then its value; strings go through JsonString, while AddRaw appends its text
 * unchecked. The buffer begins with the opening brace and never holds the closing one, which Text
 * adds to its copy, so members can still be added after Text was called.
 */
#include "Json.h"

#include <cstdio>

namespace skerry::skr {

namespace {
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes that must follow. 0xC0 and 0xC1 could only begin overlong
    // forms, and lead bytes above 0xF4 would pass U+10FFFF.
    size_t n;
    if (c < 0x80)
      n = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
      n = 1;
    else if ((c & 0xF0) == 0xE0)
      n = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    // A sequence cut off by the end of the text is invalid; without this test the loop below would
    // read past the end.
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string JsonString(std::string_view s) {
  // Decided once for the whole text: one bad byte makes every byte from 0x80 up count as Latin-1.
  const bool utf8 = ValidUtf8(s);
  std::string r = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          r += buf;
        } else if (c >= 0x80 && !utf8) {
          // Two-byte UTF-8 for one Latin-1 character: 0xE9 becomes 0xC3 0xA9.
          r += static_cast<char>(0xC0 | (c >> 6));
          r += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          r += ch;
        }
    }
  }
  r += '"';
  return r;
}

void TJsonObject::Key(std::string_view key) {
  // A length of 1 is the opening brace alone, so the first member gets no comma.
  if (body_.size() > 1) body_ += ", ";
  body_ += JsonString(key);
  body_ += ": ";
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, double value) {
  Key(key);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  body_ += buf;
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

TJsonObject& TJsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

}  // namespace skerry::skr
