#pragma once

// The demo spools: DIR/server1 and DIR/server2, two news servers that carry
// the same groups and mostly the same articles (same Message-IDs, other
// article numbers). Most postings are yEnc-encoded, as on real servers:
//   alt.binaries.skerry.pictures  pictures: single- and multi-part, yEnc,
//                                 uuencoded and base64 MIME, and a set of
//                                 three files
//   alt.binaries.skerry.demo      archives: multi-part yEnc, uuencoded and
//                                 base64, a file with a part missing on both
//                                 servers and its repost (all parts) on server
//                                 2, a file with a part missing on server 1
//                                 only, a file with a part that server 1
//                                 carries damaged, and a text article
// Everything is deterministic: the same bytes on every run.

#include <string>
#include <vector>

namespace skerry::newsd {

enum class TEncoding { kYenc, kUuencode, kBase64 };

struct TDemoPosting {
  std::string name;     // file name
  std::string data;     // the file's bytes
  TEncoding encoding;
  size_t partSize;      // bytes of the file in each part but the last
  std::string group;
  std::string subject;  // with "%p" for the part number and "%t" for the total
  // Parts left out of a server (1-based), and whether a server carries the posting.
  std::vector<int> missingOn1, missingOn2;
  // Parts whose copy on server 1 has a byte changed (the yEnc CRC-32 tells).
  std::vector<int> damagedOn1;
  bool on1 = true, on2 = true;
  std::string idPrefix;  // Message-IDs are "<" + idPrefix + "." + part + "@demo.skerry.invalid>"

  size_t Parts() const { return data.empty() ? 1 : (data.size() + partSize - 1) / partSize; }
};

// The binary postings of the demo.
std::vector<TDemoPosting> DemoPostings();

// The article texts of one posting, part by part (wire form, CR LF).
std::vector<std::string> DemoArticles(const TDemoPosting& posting, int firstMinute);

// The article with one data byte of its body changed (the copy a server
// carries damaged): the line structure and the trailer stay as they were.
std::string DamagedArticle(std::string article);

// Writes DIR/server1 and DIR/server2; returns a short summary for the user.
// Throws std::runtime_error when a spool exists already or cannot be written.
std::string MakeDemo(const std::string& dir);

}  // namespace skerry::newsd
