#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skerry {

class TArticle;
class TGroup;
class TSynchronizer;

// Results of gDecode.
inline constexpr uint8_t kDecodeDone = 0;          // decoded and placed, download recorded
inline constexpr uint8_t kDecodeFailed = 1;        // not decodable or not placeable; error text set
inline constexpr uint8_t kDecodeNothingToDo = 2;   // already there, skipped, re-marked or rejected by size
inline constexpr uint8_t kDecodeWriteFailed = 3;   // directory not creatable or writing failed; error text set

// What the decoder needs of the article list the article belongs to.
class TDecodeSite {
 public:
  virtual ~TDecodeSite() = default;
  // Guards the fields and flags of the list's articles.
  virtual TSynchronizer& ArticleLock() = 0;
  virtual const TGroup& Group() const = 0;
  // Called with the article lock held for writing.
  virtual void RecordDownload(TArticle& article, const std::string& directory, const std::string& name, bool base64,
                              int64_t sizeSoFar, int64_t partSize) = 0;
  // Withdraws the article from one server; called with the article lock held for writing.
  virtual void ForgetOnServer(TArticle& article, int serverIndex) = 0;
};

// The server that delivered the article: its display name and its index.
struct TDecodeServer {
  std::string name;
  int index = 0;
};

// Decodes one downloaded article (the text after the status line, header
// lines included for an ARTICLE answer; NUL-terminated and writable, and
// changed by the call) and places its bytes in the download directory.
// Calls decode their texts at the same time, each into a buffer of its own,
// and place their bytes one at a time program-wide, in the order in which
// they started: a call takes its place in that order before it reads
// anything of the site or the article, and sleeps until its turn.
uint8_t gDecode(TDecodeSite& list, TArticle& article, const TDecodeServer& server, std::string& errorText,
                char* text);
// The same for a text of `length` bytes before its NUL terminator (as the
// connection hands it over; a NUL within it still ends it).
uint8_t gDecode(TDecodeSite& list, TArticle& article, const TDecodeServer& server, std::string& errorText, char* text,
                size_t length);

}  // namespace skerry
