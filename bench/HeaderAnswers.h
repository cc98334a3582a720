#pragma once

// Recorded XHDR answers of a corpus (Message-ID, Lines, Subject, From, Date), cut into
// pieces at line ends, as a connection hands them to an article list.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "SubjectCorpus.h"

namespace skerry::bench {

struct TRecordedAnswer {
  std::string command;
  std::vector<std::string> pieces;  // cut at line ends
};

inline TRecordedAnswer RecordAnswer(const std::string& header, const std::vector<corpus::TCorpusArticle>& items,
                                    size_t pieceBytes) {
  std::string all;
  all.reserve(items.size() * 64);
  char line[64];
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& c = items[i];
    all += std::to_string(i + 1);
    all += ' ';
    if (header == "Message-ID") {
      all += c.messageId;
    } else if (header == "Lines") {
      all += std::to_string(c.estimate / 45 + 2);
    } else if (header == "Subject") {
      all += c.subject;
    } else if (header == "From") {
      all += c.from;
    } else {
      std::snprintf(line, sizeof line, "%s, %02zu %s 2024 %02zu:%02zu:%02zu +0000", days[i % 7], 1 + i % 28,
                    months[i / 28 % 12], i % 24, i % 60, i / 60 % 60);
      all += line;
    }
    all += "\r\n";
  }
  TRecordedAnswer a{"xhdr " + header + " 1-" + std::to_string(items.size()), {}};
  size_t at = 0;
  while (at < all.size()) {
    size_t end = std::min(all.size(), at + pieceBytes);
    if (end < all.size()) end = all.rfind('\n', end - 1) + 1;
    a.pieces.push_back(all.substr(at, end - at));
    at = end;
  }
  return a;
}

// The five answers of header retrieval in the order the list asks for them.
inline std::vector<TRecordedAnswer> RecordAnswers(const std::vector<corpus::TCorpusArticle>& items,
                                                  size_t pieceBytes) {
  std::vector<TRecordedAnswer> answers;
  for (const char* h : {"Message-ID", "Lines", "Subject", "From", "Date"})
    answers.push_back(RecordAnswer(h, items, pieceBytes));
  return answers;
}

}  // namespace skerry::bench
