#pragma once

// The article spool: ROOT/<group name>/<article number>, one file per article
// in wire form (CR LF line ends; plain LF files are accepted). At start the
// spool is indexed once: per group its article numbers, per article the header
// values that XHDR answers from, and one table of all Message-IDs. Only names
// found by the index are ever turned into paths, so nothing a client sends
// reaches the file system.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skerry::newsd {

using TLogFn = std::function<void(const std::string&)>;

struct TArticleInfo {
  uint64_t number = 0;
  std::string messageId, subject, from, date;
  std::string lines;  // as given; empty when the article has no Lines header
  uint64_t bytes = 0;  // file size
  uint64_t bodyLines = 0;  // lines of the body, as the server counts them (":lines")
};

struct TGroupInfo {
  std::string name;
  std::vector<TArticleInfo> articles;  // ascending numbers
  int64_t created = 0;                 // Unix time the group was created
  uint64_t Low() const { return articles.empty() ? 1 : articles.front().number; }
  uint64_t High() const { return articles.empty() ? 0 : articles.back().number; }
  const TArticleInfo* Find(uint64_t number) const;
  // Index of the first article with a number >= n.
  size_t LowerBound(uint64_t number) const;
};

// Group names as the spool accepts them: letters, digits, "+", "-", "_" and
// dots between non-empty components, at most 255 characters.
bool IsValidGroupName(std::string_view name);
// A Message-ID: "<" local "@" domain ">", printable ASCII without blanks or
// further angle brackets, at most 250 characters.
bool IsValidMessageId(std::string_view id);

// Header value of `name` in the header block `head` (unfolded, trimmed);
// nullopt when the header is absent.
std::optional<std::string> HeaderValue(std::string_view head, std::string_view name);
// Splits an article text at its empty line: the header block (without the
// empty line) and the body. Both CR LF and LF line ends are understood.
void SplitArticle(std::string_view text, std::string_view& head, std::string_view& body);

class TSpool {
 public:
  explicit TSpool(std::string root);

  const std::string& Root() const { return root_; }
  // Reads every group directory and the headers of every article file; files
  // whose headers cannot be read are left out and logged.
  void Load(const TLogFn& log, unsigned threads = 0);

  const std::map<std::string, TGroupInfo, std::less<>>& Groups() const { return groups_; }
  const TGroupInfo* FindGroup(std::string_view name) const;
  struct TLocation {
    const TGroupInfo* group;
    uint64_t number;
  };
  std::optional<TLocation> FindMessageId(std::string_view id) const;
  uint64_t ArticleCount() const { return byMessageId_.size(); }

  // The whole article file; false when it cannot be read (it went away).
  bool ReadArticle(const TGroupInfo& group, uint64_t number, std::string& text) const;
  // Only the header block of the article file (up to its empty line).
  bool ReadHeader(const TGroupInfo& group, uint64_t number, std::string& head) const;
  std::string PathOf(const TGroupInfo& group, uint64_t number) const;

  // Adds a prepared article: numbered after the highest article of each of its
  // Newsgroups (groups are created as needed), Message-ID kept or generated,
  // Date and Path added when missing, Lines kept as given. Returns the
  // Message-ID or throws std::runtime_error with the reason of the refusal.
  std::string Post(std::string_view text);
  // Posts every regular file of `dir` (in name order); returns the number posted
  // and logs each refusal with the file name.
  size_t PostDirectory(const std::string& dir, const TLogFn& log, size_t* refused = nullptr);
  // The number Post gives the first article of an empty group (default 1).
  void SetFirstNumber(uint64_t n) { firstNumber_ = n ? n : 1; }

 private:
  TGroupInfo& CreateGroup(const std::string& name, int64_t created);

  std::string root_;
  std::map<std::string, TGroupInfo, std::less<>> groups_;
  std::unordered_map<std::string, TLocation> byMessageId_;
  uint64_t firstNumber_ = 1;
};

// A Date header value for `t` in UTC, e.g. "Sat, 01 Jun 2024 10:00:00 +0000".
std::string RfcDate(std::time_t t);

// Writes `data` to `path` through a temporary file in the same directory that
// is renamed over it; throws std::runtime_error on failure.
void WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace skerry::newsd
