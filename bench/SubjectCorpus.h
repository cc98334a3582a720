#pragma once

// A deterministic corpus of realistic binary-newsgroup headers for tests and
// benchmarks: multi-part postings of file sets (yEnc-style quoted names with
// unpadded part numbers, classic zero-padded ones), picture sets with sizes in
// bytes, KB and decimals, mp3 sets with bit rates, "n of m" numbering, and
// text postings with noise. The same seed always gives the same corpus.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skerry::corpus {

struct TCorpusArticle {
  std::string subject;    // as posted
  std::string rendered;   // the subject shown after parsing: spaces collapsed, numbers
                          // padded to the width of their totals
  std::string from;
  std::string messageId;
  int32_t estimate = 0;   // size estimate from the Lines header, set before parsing
  // What the parser should find; checkName/checkSize tell whether the name
  // and size are meant to be found.
  uint16_t part = 0, parts = 0, fileNo = 0, fileCount = 0;
  std::string fileName;
  bool checkName = false;
  int32_t fileSize = 0;
  bool checkSize = false;
};

// count articles (at least; a posting is never cut), shuffled, for one seed.
std::vector<TCorpusArticle> MakeSubjectCorpus(size_t count, uint64_t seed = 1);

}  // namespace skerry::corpus
