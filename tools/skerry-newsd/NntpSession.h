#pragma once

// The NNTP reader dialogue over a TSpool: MODE READER, CAPABILITIES, AUTHINFO
// USER/PASS, COMPRESS DEFLATE, HELP, LIST (ACTIVE, NEWSGROUPS, OVERVIEW.FMT),
// NEWGROUPS, DATE, GROUP, XHDR (with :lines and :bytes), ARTICLE, BODY, HEAD,
// STAT, QUIT.

#include <map>
#include <string>
#include <string_view>

#include "LineServer.h"
#include "Spool.h"

namespace skerry::newsd {

// The accounts a server accepts; empty = no login needed (and none offered).
class TCredentials {
 public:
  void Add(const std::string& user, const std::string& password) { accounts_[user] = password; }
  // Reads "user:password" lines ("#" comments and empty lines skipped); throws
  // std::runtime_error when the file cannot be read or a line has no colon.
  void LoadFile(const std::string& path);
  bool Empty() const { return accounts_.empty(); }
  bool Check(const std::string& user, const std::string& password) const;

 private:
  std::map<std::string, std::string> accounts_;
};

struct TNntpConfig {
  const TSpool* spool = nullptr;
  const TCredentials* credentials = nullptr;  // none or empty: open server
  std::string hostName = "skerry-newsd";  // shown in the greeting
  TLogFn log;  // every command (passwords masked) when set
  bool compression = true;  // COMPRESS DEFLATE is offered
  int compressLevel = -1;   // zlib's level (-1: its default)
};

// Writes `text` as the data of a multi-line answer: CR LF line ends, lines that
// begin with "." get a second one, and the final "." line.
void WriteMultiLine(TConnIo& io, std::string_view text);

class TNntpSession : public TSession {
 public:
  explicit TNntpSession(const TNntpConfig& config) : config_(config) {}
  void Run(TConnIo& io) override;

  // Answers one command line; false when the connection is to close.
  bool Command(const std::string& line, TConnIo& io);

 private:
  bool NeedsLogin() const;
  void Capabilities(TConnIo& io);
  void Compress(std::string_view args, TConnIo& io);
  void AuthInfo(std::string_view args, TConnIo& io);
  void List(std::string_view args, TConnIo& io);
  void NewGroups(std::string_view args, TConnIo& io);
  void Group(std::string_view args, TConnIo& io);
  void Xhdr(std::string_view args, TConnIo& io);
  // kind: 0 ARTICLE, 1 HEAD, 2 BODY, 3 STAT
  void Article(int kind, std::string_view args, TConnIo& io);

  const TNntpConfig& config_;
  const TGroupInfo* group_ = nullptr;
  uint64_t current_ = 0;  // current article number, 0 = none
  bool authenticated_ = false;
  std::string user_;  // given by AUTHINFO USER, waiting for PASS
  bool userGiven_ = false;
  std::string buffer_;  // article text, reused between commands
};

}  // namespace skerry::newsd
