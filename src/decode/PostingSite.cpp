/*
 * Runs the decoder without an article list by acting as its site. MakeParts builds the linked
 * articles of a posting, Decode passes one of them with its text to gDecode, and the overrides
 * keep the downloads and server indexes they are given. The site owns the articles it makes, so
 * the returned pointers end with it.
 */
#include "decode/PostingSite.h"

#include "decode/ArtListSite.h"

namespace skerry {

void TPostingSite::RecordDownload(TArticle& a, const std::string& dir, const std::string& name, bool base64,
                                  int64_t sizeSoFar, int64_t partSize) {
  records.push_back({&a, dir, name, base64, sizeSoFar, partSize});
  // The result operation of the article lists, so that the tool and the tests
  // see what the program records.
  RecordDecodedDownload(a, dir, name, base64, sizeSoFar, partSize);
}

void TPostingSite::ForgetOnServer(TArticle&, int serverIndex) { forgotten.push_back(serverIndex); }

std::vector<TArticle*> TPostingSite::MakeParts(int n, const std::string& name, int32_t partSize) {
  std::vector<TArticle*> parts;
  for (int i = 1; i <= n; ++i) {
    auto a = std::make_unique<TArticle>();
    a->FPart = static_cast<uint16_t>(i);
    a->FParts = static_cast<uint16_t>(n);
    a->FFileName = name;
    a->FSubject = "post - " + name + " (" + std::to_string(i) + "/" + std::to_string(n) + ")";
    a->FMessageID = "<part" + std::to_string(i) + "@local>";
    a->FPartSize = partSize;
    a->FFlags = afDownloaded | afAllParts | (n > 1 ? afMultiPart : 0);
    if (!parts.empty()) {
      parts.back()->FNext = a.get();
      a->FPrev = parts.back();
    }
    parts.push_back(a.get());
    // Growing this vector moves the unique_ptr but not the article, so the plain links between
    // parts stay valid.
    articles.push_back(std::move(a));
  }
  return parts;
}

uint8_t TPostingSite::Decode(TArticle& a, const std::string& text, std::string* error) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::string err;
  const uint8_t r = gDecode(*this, a, server, err, buf.data());
  if (error) *error = err;
  // Taken after gDecode has returned, so the lock covers the shared lastError and not the
  // decoding.
  std::lock_guard lock(lastErrorLock_);
  lastError = std::move(err);
  return r;
}

}  // namespace skerry
