#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "articles/Article.h"
#include "decode/Decode.h"
#include "foundation/Synchronizer.h"
#include "groups/Group.h"

namespace skerry {

// A decode site for articles outside an article list (the command-line tool,
// tests, benchmarks): one group, its own article lock, and the parts of one
// posting. Downloads are recorded by the result operation the article lists
// use (RecordDownload of the article results) and kept.
class TPostingSite : public TDecodeSite {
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
  // Runs gDecode on a writable copy of text (from any thread); lastError gets
  // the error text of the call that ended last.
  uint8_t Decode(TArticle& a, const std::string& text, std::string* error = nullptr);

  TSynchronizer lock;
  TGroup group;
  TDecodeServer server{"local", 0};
  std::vector<TRecord> records;
  std::vector<int> forgotten;
  std::string lastError;
  std::vector<std::unique_ptr<TArticle>> articles;

 private:
  std::mutex lastErrorLock_;
};

}  // namespace skerry
