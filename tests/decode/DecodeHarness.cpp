#include "DecodeHarness.h"

namespace skerry::test {

void TDecodeTestSite::RecordDownload(TArticle& a, const std::string& dir, const std::string& name, bool base64,
                                     int64_t sizeSoFar, int64_t partSize) {
  records.push_back({&a, dir, name, base64, sizeSoFar, partSize});
  if (partSize >= 0) a.FPartSize = static_cast<int32_t>(partSize);
  a.FFileName = name;
  if (a.IsMultiPart() && a.FPart == 1)
    for (TArticle* x = a.NextPart(); x; x = x->NextPart()) {
      x->FFileName = name;
      x->FFlags |= base64 ? afBase64 : afUuencoded;
    }
}

void TDecodeTestSite::ForgetOnServer(TArticle&, int serverIndex) { forgotten.push_back(serverIndex); }

std::vector<TArticle*> TDecodeTestSite::MakeParts(int n, const std::string& name, int32_t partSize) {
  std::vector<TArticle*> parts;
  for (int i = 1; i <= n; ++i) {
    auto a = std::make_unique<TArticle>();
    a->FPart = static_cast<uint16_t>(i);
    a->FParts = static_cast<uint16_t>(n);
    a->FFileName = name;
    a->FSubject = "post - " + name + " (" + std::to_string(i) + "/" + std::to_string(n) + ")";
    a->FMessageID = "<part" + std::to_string(i) + "@test>";
    a->FPartSize = partSize;
    a->FFlags = afDownloaded | afAllParts | (n > 1 ? afMultiPart : 0);
    if (!parts.empty()) {
      parts.back()->FNext = a.get();
      a->FPrev = parts.back();
    }
    parts.push_back(a.get());
    articles.push_back(std::move(a));
  }
  return parts;
}

uint8_t TDecodeTestSite::Decode(TArticle& a, const std::string& text, std::string* error) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  lastError = "unset";
  const uint8_t r = gDecode(*this, a, TDecodeServer{"news.example", 3}, lastError, buf.data());
  if (error) *error = lastError;
  return r;
}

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
  std::vector<std::string> parts((data + perPart - 1) / perPart);
  parts[0] = lines[0];
  for (size_t i = 0; i < data; ++i) parts[i / perPart] += lines[1 + i];
  parts.back() += lines[lines.size() - 2] + lines.back();
  return parts;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << i;
}

}  // namespace skerry::test
