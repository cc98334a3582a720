#pragma once

// The decoder bound to an article list: the list's article lock, its group,
// the result operation RecordDownload and the list's ForgetOnServer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/Decode.h"

namespace skerry {

class TArtList;
class TServer;

class TArtListDecodeSite : public TDecodeSite {
 public:
  explicit TArtListDecodeSite(TArtList& list) : list_(list) {}
  TSynchronizer& ArticleLock() override;
  const TGroup& Group() const override;
  void RecordDownload(TArticle& article, const std::string& directory, const std::string& name, bool base64,
                      int64_t sizeSoFar, int64_t partSize) override;
  void ForgetOnServer(TArticle& article, int serverIndex) override;

 private:
  TArtList& list_;
};

// RecordDownload of the article results with the decoder's 64-bit sizes.
void RecordDecodedDownload(TArticle& article, const std::string& directory, const std::string& name, bool base64,
                           int64_t sizeSoFar, int64_t partSize);

// Decodes an article the list downloaded from `server` (see the gDecode of Decode.h).
uint8_t gDecode(TArtList& list, TArticle& article, TServer& server, std::string& errorText, char* text);
uint8_t gDecode(TArtList& list, TArticle& article, TServer& server, std::string& errorText, char* text, size_t length);

}  // namespace skerry
