/*
 * Cuts uuencoded text into posting parts and compares binary results, reporting a mismatch by
 * sizes and offset.
 */
#include "DecodeHarness.h"

namespace skerry::test {

std::vector<std::string> SplitUU(const std::string& encoded, size_t perPart) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < encoded.size()) {
    size_t e = encoded.find('\n', p);
    e = e == std::string::npos ? encoded.size() : e + 1;
    lines.push_back(encoded.substr(p, e - p));
    p = e;
  }
  // lines: begin, data..., "`", "end".
  const size_t data = lines.size() - 3;
  // Rounds up so that leftover lines get a part: 7 data lines at 3 per part make 3 parts, of 3, 3
  // and 1 lines.
  std::vector<std::string> parts((data + perPart - 1) / perPart);
  parts[0] = lines[0];
  for (size_t i = 0; i < data; ++i) parts[i / perPart] += lines[1 + i];
  parts.back() += lines[lines.size() - 2] + lines.back();
  return parts;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // If one string is a prefix of the other, i ends at the shorter length.
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << i;
}

}  // namespace skerry::test
