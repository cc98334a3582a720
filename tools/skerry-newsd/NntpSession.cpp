/*
 * Answers a read-only news client: it takes command lines, looks up groups and articles in the
 * spool and writes the replies. Run greets, then repeats ReadLine, Command and Flush until QUIT, a
 * closed or idle connection or an over-long line. Command takes off the first word, turns away
 * what needs a login and passes the remaining words to a handler. The handlers share the login
 * flags, the selected group_, the article number current_ and buffer_, into which article text is
 * read. Multi-line replies end with a line that holds a single dot.
 */
#include "NntpSession.h"

#include <fnmatch.h>
#include <openssl/crypto.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace skerry::newsd {

namespace {

// HELP sends this text without going through WriteMultiLine, so a new line here must end in CR LF
// and must not begin with a dot.
const char* const kHelpText =
    "authinfo user name|pass password\r\n"
    "article [number|<message-id>]\r\n"
    "body [number|<message-id>]\r\n"
    "capabilities\r\n"
    "compress deflate\r\n"
    "date\r\n"
    "group newsgroup\r\n"
    "head [number|<message-id>]\r\n"
    "help\r\n"
    "list [active|newsgroups] [wildmat]\r\n"
    "list overview.fmt\r\n"
    "mode reader\r\n"
    "newgroups yyyymmdd hhmmss [GMT]\r\n"
    "quit\r\n"
    "stat [number|<message-id>]\r\n"
    "xhdr header|:lines|:bytes [range|<message-id>]\r\n";

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word.
std::string_view NextWord(std::string_view& s) {
  s = TrimBlanks(s);
  size_t end = s.find_first_of(" \t");
  std::string_view w = s.substr(0, end);
  // The rest comes back trimmed on both sides, so callers can test it with empty() to find surplus
  // arguments: " 12  abc " gives "12" and leaves "abc".
  s = end == std::string_view::npos ? std::string_view() : TrimBlanks(s.substr(end));
  return w;
}

// Accepts digits only, without a sign. The limit of 19 digits rules out overflow, since
// 9999999999999999999 still fits into 64 bits. v may have changed even when the result is false.
bool ParseNumber(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > 19) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// "a", "a-" or "a-b".
bool ParseRange(std::string_view s, uint64_t& low, uint64_t& high) {
  // "5" gives 5 to 5, "5-" gives 5 up to the largest number and "5-9" gives 5 to 9. "-9" fails
  // because the part before the dash is empty. "9-5" is accepted and simply selects nothing in
  // Xhdr's loop.
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    if (!ParseNumber(s, low)) return false;
    high = low;
    return true;
  }
  if (!ParseNumber(s.substr(0, dash), low)) return false;
  if (dash + 1 == s.size()) {
    high = UINT64_MAX;
    return true;
  }
  return ParseNumber(s.substr(dash + 1), high);
}

// A wildmat: comma-separated patterns, "!" negates; the last match decides.
bool WildMatch(std::string_view patterns, const std::string& name) {
  // Starting with false means that a list of negated patterns alone matches nothing. With
  // "alt.*,!alt.binaries.*" the name alt.test matches, while alt.binaries.x matches the first
  // pattern and is taken out again by the second.
  bool matched = false;
  size_t pos = 0;
  while (pos <= patterns.size()) {
    size_t comma = patterns.find(',', pos);
    if (comma == std::string_view::npos) comma = patterns.size();
    std::string p(patterns.substr(pos, comma - pos));
    pos = comma + 1;
    const bool negate = !p.empty() && p[0] == '!';
    if (negate) p.erase(0, 1);
    // Without flags, "*" also runs across dots, so "alt.*" covers every level below alt. Empty
    // patterns, as from a doubled comma, are skipped and leave the result as it was.
    if (!p.empty() && ::fnmatch(p.c_str(), name.c_str(), 0) == 0) matched = !negate;
  }
  return matched;
}

// The high number comes before the low one, as the active list has it, and "n" says that posting
// is not allowed. The buffer has room even for two numbers of 20 digits.
std::string ActiveLine(const TGroupInfo& g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %010llu %010llu n\r\n", static_cast<unsigned long long>(g.High()),
                static_cast<unsigned long long>(g.Low()));
  return g.name + buf;
}

std::string Reply(std::string_view line) { return std::string(line) + "\r\n"; }

}  // namespace

// Reads one account per line and skips blank lines and those starting with "#". Accounts above a
// malformed line have already been added when the exception leaves.
void TCredentials::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the credentials file " + path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    // The first colon separates the two, so a password may contain colons or be empty, but a user
    // name can do neither.
    if (colon == std::string::npos || colon == 0)
      throw std::runtime_error(path + " line " + std::to_string(number) + ": expected user:password");
    Add(line.substr(0, colon), line.substr(colon + 1));
  }
}

bool TCredentials::Check(const std::string& user, const std::string& password) const {
  auto it = accounts_.find(user);
  if (it == accounts_.end()) return false;
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the passwords differ.
  return it->second.size() == password.size() &&
         CRYPTO_memcmp(it->second.data(), password.data(), password.size()) == 0;
}

void WriteMultiLine(TConnIo& io, std::string_view text) {
  // Runs of lines that already are in wire form go out unchanged.
  size_t run = 0, pos = 0;
  // The bytes from run to pos are in wire form but not yet written. For "a\r\n.b\n" the first line
  // only moves pos; the second makes the run "a\r\n" go out, then an extra dot, ".b" and CR LF,
  // and run starts anew behind it.
  while (pos < text.size()) {
    const void* p = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const size_t lf = p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
    // The test lf > pos keeps a blank line that ends in a bare LF from looking at the last
    // character of the line before it.
    const bool crlf = lf != std::string_view::npos && lf > pos && text[lf - 1] == '\r';
    const bool dot = text[pos] == '.';
    if (crlf && !dot) {
      pos = lf + 1;
      continue;
    }
    io.Write(text.substr(run, pos - run));
    if (dot) io.Write(".");
    // A last line without a line end runs to the end of the text and gets its CR LF here, so that
    // the closing dot stands on a line of its own.
    const size_t end = lf == std::string_view::npos ? text.size() : (crlf ? lf - 1 : lf);
    io.Write(text.substr(pos, end - pos));
    io.Write("\r\n");
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    run = pos;
  }
  io.Write(text.substr(run, pos - run));
  io.Write(".\r\n");
}

void TNntpSession::Run(TConnIo& io) {
  io.Write(Reply("201 " + config_.hostName + " news server ready (no posting)"));
  if (!io.Flush()) return;
  std::string line;
  for (;;) {
    const TConnIo::TRead r = io.ReadLine(line);
    if (r == TConnIo::TRead::kClosed || r == TConnIo::TRead::kIdle) return;
    if (r == TConnIo::TRead::kTooLong) {
      if (config_.log) config_.log("command line longer than 1 MiB; connection closed");
      io.Write(Reply("501 command line too long"));
      // The reply is only queued at this point; the server flushes the connection once more after
      // Run has returned.
      return;
    }
    const bool go = Command(line, io);
    // Flushing after each command is what lets the client see the answer before it sends the next
    // one. The result of QUIT is checked after the flush so that the 205 still goes out.
    if (!io.Flush() || !go) return;
  }
}

// A missing or empty account list means that no login is asked for.
bool TNntpSession::NeedsLogin() const {
  return config_.credentials && !config_.credentials->Empty() && !authenticated_;
}

bool TNntpSession::Command(const std::string& line, TConnIo& io) {
  std::string_view rest = line;
  const std::string verb = Upper(NextWord(rest));
  if (config_.log) {
    // NextWord has removed the blanks after the verb, so the keyword stands at the front of rest
    // and the test finds it however the client spaced the line. The password must not get into the
    // log.
    if (verb == "AUTHINFO" && Upper(rest).rfind("PASS", 0) == 0)
      config_.log("authinfo pass ****");
    else
      config_.log(line);
  }
  // Before the login only these commands get through, so COMPRESS and even unknown verbs are
  // answered with 480. An empty line passes and ends up at the 500 below.
  if (NeedsLogin() && verb != "AUTHINFO" && verb != "MODE" && verb != "HELP" && verb != "QUIT" && verb != "DATE" &&
      verb != "CAPABILITIES" && !verb.empty()) {
    io.Write(Reply("480 authentication required"));
    return true;
  }
  if (verb == "QUIT") {
    io.Write(Reply("205 closing connection"));
    return false;
  }
  if (verb == "MODE") {
    if (Upper(TrimBlanks(rest)) == "READER")
      io.Write(Reply("201 reader mode, posting not allowed"));
    else
      io.Write(Reply("501 unknown mode"));
  } else if (verb == "CAPABILITIES") {
    Capabilities(io);
  } else if (verb == "COMPRESS") {
    Compress(rest, io);
  } else if (verb == "AUTHINFO") {
    AuthInfo(rest, io);
  } else if (verb == "HELP") {
    io.Write(Reply("100 help text follows"));
    io.Write(kHelpText);
    io.Write(".\r\n");
  } else if (verb == "DATE") {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "111 %Y%m%d%H%M%S\r\n", &tm);
    io.Write(buf);
  } else if (verb == "LIST") {
    List(rest, io);
  } else if (verb == "NEWGROUPS") {
    NewGroups(rest, io);
  } else if (verb == "GROUP") {
    Group(rest, io);
  } else if (verb == "XHDR") {
    Xhdr(rest, io);
  } else if (verb == "ARTICLE") {
    // The first argument chooses the form of the answer: 0 is the whole article, 1 the head, 2 the
    // body and 3 the status line alone.
    Article(0, rest, io);
  } else if (verb == "HEAD") {
    Article(1, rest, io);
  } else if (verb == "BODY") {
    Article(2, rest, io);
  } else if (verb == "STAT") {
    Article(3, rest, io);
  } else {
    io.Write(Reply("500 command not recognized"));
  }
  return true;
}

void TNntpSession::Capabilities(TConnIo& io) {
  io.Write(Reply("101 Capability list:"));
  io.Write("VERSION 2\r\nREADER\r\nLIST ACTIVE NEWSGROUPS OVERVIEW.FMT\r\n");
  // The list depends on the state of the connection: a login is offered only while one is still
  // needed, so a client should ask again after logging in.
  if (NeedsLogin()) io.Write("AUTHINFO USER\r\n");
  // Compression is offered once a login (if one is needed) is done, and only once.
  if (config_.compression && !NeedsLogin() && !io.Compressing()) io.Write("COMPRESS DEFLATE\r\n");
  io.Write(".\r\n");
}

void TNntpSession::Compress(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string algorithm = Upper(NextWord(rest));
  // The syntax is checked first, then support for the algorithm and then whether compression is
  // running already, so a bad argument gets 501 even on a compressed connection.
  if (algorithm.empty() || !rest.empty()) {
    io.Write(Reply("501 expected compress deflate"));
  } else if (!config_.compression || algorithm != "DEFLATE") {
    io.Write(Reply("503 compression algorithm not supported"));
  } else if (io.Compressing()) {
    io.Write(Reply("502 compression already active"));
  } else {
    // This must be queued before StartCompression, which flushes the queue and only then switches
    // both directions over.
    io.Write(Reply("206 compression active"));
    // The answer itself goes out as it is; everything after it is compressed.
    if (!io.StartCompression(config_.compressLevel) && config_.log) config_.log("compression could not start");
  }
}

void TNntpSession::AuthInfo(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string what = Upper(NextWord(rest));
  // The argument is the rest of the line: names and passwords may hold blanks.
  const size_t at = args.find_first_not_of(" \t", args.find_first_of(" \t"));
  // The value is cut from args and not taken with NextWord, which would stop at the first blank.
  // For "pass my word" the value is "my word"; with nothing behind the keyword it is empty.
  const std::string value = at == std::string_view::npos ? std::string() : std::string(args.substr(at));
  if (what != "USER" && what != "PASS") {
    io.Write(Reply("501 expected authinfo user or authinfo pass"));
  } else if (!config_.credentials || config_.credentials->Empty()) {
    io.Write(Reply("502 authentication not enabled"));
  } else if (authenticated_) {
    io.Write(Reply("502 already authenticated"));
  } else if (value.empty()) {
    io.Write(Reply("501 missing argument"));
  } else if (what == "USER") {
    // A repeated USER replaces the name given before. The answer is the same whether the account
    // exists or not; Check looks at the name only together with the password.
    user_ = value;
    userGiven_ = true;
    io.Write(Reply("381 password required"));
  } else if (!userGiven_) {
    io.Write(Reply("482 authentication commands issued out of sequence"));
  } else {
    // The flag is cleared before the check, so each attempt with PASS needs a USER of its own,
    // after a wrong password too.
    userGiven_ = false;
    if (config_.credentials->Check(user_, value)) {
      authenticated_ = true;
      io.Write(Reply("281 authentication accepted"));
    } else {
      if (config_.log) config_.log("authentication failed for user \"" + user_ + "\"");
      io.Write(Reply("481 authentication failed"));
    }
  }
}

void TNntpSession::List(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string keyword = Upper(NextWord(rest));
  const std::string_view wildmat = NextWord(rest);
  const bool newsgroups = keyword == "NEWSGROUPS";
  if (keyword == "OVERVIEW.FMT" && wildmat.empty()) {
    // The fields XHDR answers from the index, in the order an overview would hold them.
    io.Write(Reply("215 Order of fields in overview database."));
    io.Write("Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\n.\r\n");
    return;
  }
  // A bare LIST counts as LIST ACTIVE. OVERVIEW.FMT followed by a pattern was not taken by the
  // branch above and is refused here as well.
  if (!(keyword.empty() || keyword == "ACTIVE" || newsgroups) || !rest.empty() ||
      (keyword.empty() && !wildmat.empty())) {
    io.Write(Reply("501 unknown list keyword or syntax"));
    return;
  }
  io.Write(Reply(newsgroups ? "215 descriptions follow" : "215 list of newsgroups follows"));
  for (const auto& [name, g] : config_.spool->Groups()) {
    if (!wildmat.empty() && !WildMatch(wildmat, name)) continue;
    // The spool supplies no description here, so the descriptions list puts a "?" in its place.
    io.Write(newsgroups ? name + "\t?\r\n" : ActiveLine(g));
  }
  io.Write(".\r\n");
}

void TNntpSession::NewGroups(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  // The declarations are evaluated from left to right, each taking the next word off rest, so
  // their order must match that of the arguments.
  const std::string_view date = NextWord(rest), time = NextWord(rest), zone = NextWord(rest);
  uint64_t d = 0, t = 0;
  if ((date.size() != 6 && date.size() != 8) || time.size() != 6 || !ParseNumber(date, d) || !ParseNumber(time, t) ||
      !(zone.empty() || Upper(zone) == "GMT") || !rest.empty()) {
    io.Write(Reply("501 expected newgroups [yy]yymmdd hhmmss [GMT]"));
    return;
  }
  std::tm tm{};
  // The digits are taken apart by division: 20301231 gives the year 2030, and further down the
  // month 12 and the day 31. With six digits this is only the year within its century.
  int year = static_cast<int>(d / 10000);
  if (date.size() == 6) {
    // Two digits: the nearest year not in the future's next century.
    const std::time_t now = std::time(nullptr);
    std::tm nowTm{};
    ::gmtime_r(&now, &nowTm);
    const int thisYear = nowTm.tm_year + 1900;
    // In the year 2030, "30" stays 2030, while "31" first becomes 2031 and then 1931.
    year += thisYear / 100 * 100;
    if (year > thisYear) year -= 100;
  }
  tm.tm_year = year - 1900;
  // struct tm counts months from 0 and years from 1900.
  tm.tm_mon = static_cast<int>(d / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(d % 100);
  tm.tm_hour = static_cast<int>(t / 10000);
  tm.tm_min = static_cast<int>(t / 100 % 100);
  tm.tm_sec = static_cast<int>(t % 100);
  // Day 31 is accepted for every month; timegm carries a surplus day over into the next month.
  // Second 60 is let through for leap seconds. Lower bounds are needed only for month and day, as
  // the other fields cannot be negative here.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    io.Write(Reply("501 invalid date or time"));
    return;
  }
  // The server's clock is UTC (see DATE), with or without "GMT".
  const int64_t since = ::timegm(&tm);
  io.Write(Reply("231 list of new newsgroups follows"));
  // A group created at exactly the given second is included.
  for (const auto& [name, g] : config_.spool->Groups())
    if (g.created >= since) io.Write(ActiveLine(g));
  io.Write(".\r\n");
}

void TNntpSession::Group(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string_view name = NextWord(rest);
  if (name.empty() || !rest.empty()) {
    io.Write(Reply("501 expected group name"));
    return;
  }
  const TGroupInfo* g = config_.spool->FindGroup(name);
  // A failed GROUP returns before the members are set, so the earlier selection stays in force.
  if (!g) {
    io.Write(Reply("411 no such newsgroup"));
    return;
  }
  // group_ points into the spool's own data and is kept between commands, so the spool must keep
  // the group in place as long as the session runs.
  group_ = g;
  // 0 means that no article is current, which is the case in an empty group; Article and Xhdr
  // answer 420 then.
  current_ = g->articles.empty() ? 0 : g->Low();
  io.Write(Reply("211 " + std::to_string(g->articles.size()) + " " + std::to_string(g->Low()) + " " +
                 std::to_string(g->High()) + " " + g->name));
}

void TNntpSession::Xhdr(std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string field = Upper(NextWord(rest));
  const std::string_view which = NextWord(rest);
  if (field.empty() || !rest.empty()) {
    io.Write(Reply("501 expected xhdr header [range|<message-id>]"));
    return;
  }
  // Finds one field of one article, by its name in upper case. The fields in the index are
  // answered from memory; another header calls ReadHeader for each article of the range and
  // overwrites buffer_. field[0] may be read because an empty field was refused above, and an
  // empty value is shown as "(none)" so that no line lacks one.
  auto value = [&](const TGroupInfo& g, const TArticleInfo& a) -> std::string {
    std::string v;
    if (field == "MESSAGE-ID") v = a.messageId;
    else if (field == "SUBJECT") v = a.subject;
    else if (field == "FROM") v = a.from;
    else if (field == "DATE") v = a.date;
    else if (field == "LINES") v = a.lines;
    else if (field == "BYTES" || field == ":BYTES") v = std::to_string(a.bytes);
    else if (field == ":LINES") v = std::to_string(a.bodyLines);
    else if (field[0] == ':') v = "";  // metadata the server does not keep
    else if (config_.spool->ReadHeader(g, a.number, buffer_))  // headers the index does not hold
      v = HeaderValue(buffer_, field).value_or("");
    return v.empty() ? "(none)" : v;
  };

  if (!which.empty() && which.front() == '<') {
    const auto loc = config_.spool->FindMessageId(which);
    const TArticleInfo* a = loc ? loc->group->Find(loc->number) : nullptr;
    if (!a) {
      io.Write(Reply("430 no such article found"));
      return;
    }
    io.Write(Reply("221 " + std::string(field) + " header follows"));
    // In this form the line starts with the Message-ID instead of a number. It needs no selected
    // group and leaves group_ and current_ alone.
    io.Write(a->messageId + " " + value(*loc->group, *a) + "\r\n.\r\n");
    return;
  }
  uint64_t low = 0, high = 0;
  if (!which.empty() && !ParseRange(which, low, high)) {
    io.Write(Reply("501 invalid range"));
    return;
  }
  if (!group_) {
    io.Write(Reply("412 no newsgroup selected"));
    return;
  }
  // Without a range the current article is meant. It is looked up again, since the number alone
  // does not show that the group still has it.
  if (which.empty()) {
    if (current_ == 0 || !group_->Find(current_)) {
      io.Write(Reply("420 no current article selected"));
      return;
    }
    low = high = current_;
  }
  io.Write(Reply("221 " + std::string(field) + " header follows"));
  std::string out;
  const auto& arts = group_->articles;
  // Starts at the first number not below low and stops after high, which relies on the articles
  // being sorted by number. Gaps are passed over, and a range without articles gives an empty list
  // after the 221.
  for (size_t i = group_->LowerBound(low); i < arts.size() && arts[i].number <= high; ++i) {
    out += std::to_string(arts[i].number);
    out += ' ';
    out += value(*group_, arts[i]);
    out += "\r\n";
    // Handing the text on in pieces of about 128 KiB bounds the memory a long range takes and lets
    // the loop stop soon after the client has gone.
    if (out.size() >= 128 * 1024) {
      io.Write(out);
      out.clear();
      if (io.Failed()) return;
    }
  }
  out += ".\r\n";
  io.Write(out);
}

void TNntpSession::Article(int kind, std::string_view args, TConnIo& io) {
  std::string_view rest = args;
  const std::string_view which = NextWord(rest);
  if (!rest.empty()) {
    io.Write(Reply("501 too many arguments"));
    return;
  }
  const TGroupInfo* g = nullptr;
  const TArticleInfo* a = nullptr;
  // Stays 0 for an article asked for by Message-ID. The status line then shows 0, and a failed
  // read is answered with 430 in place of 423.
  uint64_t shownNumber = 0;
  if (!which.empty() && which.front() == '<') {
    const auto loc = config_.spool->FindMessageId(which);
    if (loc) {
      g = loc->group;
      a = g->Find(loc->number);
    }
    if (!a) {
      io.Write(Reply("430 no such article found"));
      return;
    }
  } else {
    uint64_t n = 0;
    if (!which.empty() && !ParseNumber(which, n)) {
      io.Write(Reply("501 expected an article number or <message-id>"));
      return;
    }
    if (!group_) {
      io.Write(Reply("412 no newsgroup selected"));
      return;
    }
    if (which.empty()) {
      if (current_ == 0) {
        io.Write(Reply("420 no current article selected"));
        return;
      }
      n = current_;
    }
    g = group_;
    a = g->Find(n);
    if (!a) {
      io.Write(Reply(which.empty() ? "420 current article number is invalid"
                                   : "423 no such article number in this group"));
      return;
    }
    // The number becomes current before any text is read, so STAT moves the position just as the
    // other three do. A request by Message-ID does not get here and leaves it unchanged.
    current_ = n;
    shownNumber = n;
  }
  static const char* const kCodes[] = {"220", "221", "222", "223"};
  static const char* const kTexts[] = {" article follows", " head follows", " body follows", " article exists"};
  // The text must be read before the status line is queued, because a success code could not be
  // taken back. STAT skips the read and answers from the index alone.
  if (kind != 3 && !config_.spool->ReadArticle(*g, a->number, buffer_)) {
    if (config_.log) config_.log("cannot read " + config_.spool->PathOf(*g, a->number));
    io.Write(Reply(shownNumber ? "423 no such article number in this group" : "430 no such article found"));
    return;
  }
  io.Write(Reply(std::string(kCodes[kind]) + " " + std::to_string(shownNumber) + " " + a->messageId + kTexts[kind]));
  if (kind == 3) return;
  // head and body are views into buffer_, so it must not change until WriteMultiLine is done with
  // them.
  std::string_view head, body;
  SplitArticle(buffer_, head, body);
  WriteMultiLine(io, kind == 0 ? std::string_view(buffer_) : kind == 1 ? head : body);
}

}  // namespace skerry::newsd
