#pragma once

#include <gtest/gtest.h>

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

// Byte-for-byte comparison that reports sizes and the first difference
// instead of printing binary data.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

}  // namespace skerry::test
