/*
 * Connects the decoder to an article list. The site forwards its calls to the list it holds by
 * reference, so the list must outlive it. The gDecode overloads build a site for one call and
 * describe the server to the decoder by name and index.
 */
#include "decode/ArtListSite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "articles/ArtList.h"
#include "articles/Results.h"
#include "nntp/Server.h"

namespace skerry {

namespace {
// Saturates instead of wrapping: 3000000000 becomes 2147483647, so a large size can't turn
// negative.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
}  // namespace

TSynchronizer& TArtListDecodeSite::ArticleLock() { return list_.ArtLock(); }

// The list must have a group by now, as its pointer is dereferenced.
const TGroup& TArtListDecodeSite::Group() const { return *list_.Group(); }

void RecordDecodedDownload(TArticle& article, const std::string& directory, const std::string& name, bool base64,
                           int64_t sizeSoFar, int64_t partSize) {
  RecordDownload(&article, directory, name, base64, Clamp32(sizeSoFar), Clamp32(partSize));
}

void TArtListDecodeSite::RecordDownload(TArticle& article, const std::string& directory, const std::string& name,
                                        bool base64, int64_t sizeSoFar, int64_t partSize) {
  RecordDecodedDownload(article, directory, name, base64, sizeSoFar, partSize);
  // RecordDecodedDownload is given no list, so the counts are marked here.
  list_.SetCountsDirty();
}

void TArtListDecodeSite::ForgetOnServer(TArticle& article, int serverIndex) {
  list_.ForgetOnServer(&article, serverIndex);
}

uint8_t gDecode(TArtList& list, TArticle& article, TServer& server, std::string& errorText, char* text) {
  // strlen stops at the first NUL; text holding NUL bytes needs the overload with a length. Null
  // text counts as length 0.
  return gDecode(list, article, server, errorText, text, text != nullptr ? std::strlen(text) : 0);
}

uint8_t gDecode(TArtList& list, TArticle& article, TServer& server, std::string& errorText, char* text, size_t length) {
  TArtListDecodeSite site(list);
  const TDecodeServer who{server.Name(), server.Index};
  return gDecode(site, article, who, errorText, text, length);
}

}  // namespace skerry
