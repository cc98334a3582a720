#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "articles/Article.h"
#include "decode/Decode.h"
#include "foundation/Synchronizer.h"
#include "groups/Group.h"

namespace skerry::test {

// An article list stand-in for the decoder: a group, the article lock, and the
// result operations recorded (with the part of their effect the decoder
// relies on: part sizes, names and the encoding bits of later parts).
class TDecodeTestSite : public TDecodeSite {
 public:
  struct TRecord {
    TArticle* article;
    std::string dir, name;
    bool base64;
    int64_t sizeSoFar, partSize;
  };

  TSynchronizer& ArticleLock() override { return lock; }
  const TGroup& Group() const override { return group; }
  void RecordDownload(TArticle& a, const std::string& dir, const std::string& name, bool base64, int64_t sizeSoFar,
                      int64_t partSize) override;
  void ForgetOnServer(TArticle& a, int serverIndex) override;

  // n linked parts of one multi-part file (n = 1: a single article), each
  // "Downloaded" as the download dispatch leaves it, with the estimated part size.
  std::vector<TArticle*> MakeParts(int n, const std::string& name, int32_t partSize);
  // Runs gDecode on a writable copy of text.
  uint8_t Decode(TArticle& a, const std::string& text, std::string* error = nullptr);

  TSynchronizer lock;
  TGroup group;
  std::vector<TRecord> records;
  std::vector<int> forgotten;
  std::string lastError;
  std::vector<std::unique_ptr<TArticle>> articles;
};

// Splits a uuencoded file (begin line to end line) into posting parts of
// `lines` data lines each: part 1 starts with the begin line, the last ends with "end".
std::vector<std::string> SplitUU(const std::string& encoded, size_t lines);

// Byte-for-byte comparison that reports sizes and the first difference
// instead of printing binary data.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

}  // namespace skerry::test
