#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/PostingSite.h"

namespace skerry::test {

// The posting site with the server the tests name in their expectations.
class TDecodeTestSite : public TPostingSite {
 public:
  TDecodeTestSite() { server = {"news.example", 3}; }
};

// Splits a uuencoded file (begin line to end line) into posting parts of
// `lines` data lines each: part 1 starts with the begin line, the last ends with "end".
std::vector<std::string> SplitUU(const std::string& encoded, size_t lines);

// A heap copy of exactly the text and its NUL, so that any read beyond the
// terminator is caught by the address sanitizer.
struct TExactText {
  explicit TExactText(const std::string& s) : size(s.size()), p(new char[s.size() + 1]) {
    memcpy(p.get(), s.data(), s.size());
    p[s.size()] = '\0';
  }
  char* begin() { return p.get(); }
  char* end() { return p.get() + size; }
  size_t size;
  std::unique_ptr<char[]> p;
};

// Byte-for-byte comparison that reports sizes and the first difference
// instead of printing binary data.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

}  // namespace skerry::test
