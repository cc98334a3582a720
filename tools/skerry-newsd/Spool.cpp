/*
 * Keeps newsgroup articles as plain files, one directory per group and one numbered file per
 * article, with an in-memory index over them. Load builds the index by scanning the directories
 * and reading article headers on several threads; Post checks and completes a new article, writes
 * it to each group it names and extends the index the same way. The lookups answer from the index,
 * while ReadArticle and ReadHeader go back to the file that PathOf names. Index entries point at
 * elements of groups_, so those elements must stay in place while groups are added, and a new Load
 * makes earlier pointers stale.
 */
#include "Spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

#include "LineServer.h"

namespace skerry::newsd {

namespace {

// Name of the file in a group directory that holds the group's creation time.
constexpr const char* kCreatedFile = ".created";
// Header blocks longer than this are not articles the spool serves.
constexpr size_t kMaxHeadBytes = 8 * 1024 * 1024;
// Prepared articles larger than this are refused.
constexpr size_t kMaxPostBytes = 256 * 1024 * 1024;

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A CR is stripped at the end but not at the front, so a line cut at its LF loses the rest of a CR
// LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Canonical decimal article number (no sign, no leading zero, not 0).
std::optional<uint64_t> ArticleNumberOf(const char* name) {
  // The strict form matters because PathOf rebuilds the file name with std::to_string: a file
  // "007" would be indexed as 7 and then looked for as "7". Refusing 0 leaves that value free for
  // Load to mark dropped articles.
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    // Tested before the multiplication so that v * 10 + 9 cannot overflow. The largest number
    // accepted is 18446744073709551609; the six 64-bit values above it are refused too.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  return v;
}

// Gives an empty list when the directory cannot be opened, so a caller that must tell this from an
// empty directory has to check for itself, as PostDirectory does.
std::vector<std::string> ListDirectory(const std::string& dir, bool wantDirs) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    // Besides "." and "..", this hides the creation time file and any ".tmp-" file left by an
    // interrupted WriteFileAtomic.
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // Flag 0 follows symbolic links, so a link to a directory or a regular file counts as its
    // target.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
    if (wantDirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives no useful order. This one is by bytes, so "10" comes before "9", and Load sorts
  // article numbers again.
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The limit is checked before the buffer is allocated; a file of exactly `limit` bytes is
  // accepted.
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The file may have shrunk since fstat, so the text is cut to what was really read.
  out.resize(done);
  return true;
}

// Reads the header block of an article file (up to its empty line); false when
// the file cannot be read or its header is too long.
// The lines of an article body (a last line without a line end counts too).
uint64_t BodyLines(std::string_view body, bool endsWithLf) {
  // "a\nb" has one LF and an unfinished last line, which makes 2; "a\nb\n" also makes 2, and an
  // empty body 0.
  uint64_t n = static_cast<uint64_t>(std::count(body.begin(), body.end(), '\n'));
  return n + (!body.empty() && !endsWithLf ? 1 : 0);
}

// Reads the header block of an article file; with `bodyLines`, reads on to the end
// and counts the lines of the body.
bool ReadHead(const std::string& path, std::string& head, uint64_t& size, uint64_t* bodyLines = nullptr) {
  // Reads blocks of 16384 bytes until the empty line turns up, so without `bodyLines` a large body
  // stays mostly unread. On success `head` ends with the LF of its last header line, without the
  // empty line, and `size` is that of the whole file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  head.clear();
  size_t scanned = 0;
  bool ok = true;
  if (bodyLines) *bodyLines = 0;
  for (;;) {
    const size_t old = head.size();
    head.resize(old + 16384);
    ssize_t n = ::read(fd, head.data() + old, 16384);
    if (n < 0 && errno == EINTR) {
      // Undo the growth, or the unread block of zero bytes would stay in the header.
      head.resize(old);
      continue;
    }
    head.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    std::string_view h, b;
    // The empty line may straddle two reads, for example "\n" at the end of one block and "\r\n"
    // at the start of the next. Stepping back 3 bytes finds it without searching the whole header
    // again.
    const size_t from = scanned > 3 ? scanned - 3 : 0;
    const size_t end1 = head.find("\n\n", from), end2 = head.find("\n\r\n", from);
    // npos is the largest size_t, so the minimum picks the earlier match, or the one that exists,
    // and stays npos when neither does.
    const size_t end = std::min(end1, end2);
    if (end != std::string::npos) {
      if (bodyLines) {
        // The body starts after the empty line; count what was read of it, then the rest.
        size_t at = end + (end == end1 ? 2 : 3);
        uint64_t lines = 0;
        // Starting with LF makes an empty body count as 0 lines; afterwards it holds the last byte
        // seen, across block borders.
        char last = '\n';
        auto count = [&](const char* p, size_t len) {
          if (len == 0) return;
          lines += static_cast<uint64_t>(std::count(p, p + len, '\n'));
          last = p[len - 1];
        };
        count(head.data() + at, head.size() - at);
        char buf[65536];
        for (;;) {
          const ssize_t r = ::read(fd, buf, sizeof buf);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          count(buf, static_cast<size_t>(r));
        }
        *bodyLines = lines + (last != '\n' ? 1 : 0);
      }
      head.resize(end + 1);
      break;
    }
    scanned = head.size();
    if (n <= 0) break;  // no body: the whole file is the header
    // Tested after the search, so a header whose end lies in the block just read is still
    // accepted.
    if (head.size() > kMaxHeadBytes) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

// The longest line of a text, without its line end.
size_t LongestLine(std::string_view text) {
  // A CR before the LF is counted as part of the line; a last line without LF is measured up to
  // the end of the text.
  size_t longest = 0, start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    longest = std::max(longest, lf - start);
    start = lf + 1;
  }
  return longest;
}

// The counter keeps ids apart that are made in the same microsecond, and the salt, drawn once per
// process, keeps processes apart.
std::string NewMessageId() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%llx.%llx.%llx@skerry-newsd.invalid>",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                static_cast<unsigned long long>(salt & 0xffffffffu), static_cast<unsigned long long>(++counter));
  return buf;
}

}  // namespace

// gmtime_r gives UTC, which the fixed "+0000" depends on. 0 gives "Thu, 01 Jan 1970 00:00:00
// +0000"; the day and month names follow the C locale in force.
std::string RfcDate(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// A valid name is used directly as a directory name under the root. That is why "/" is not in the
// set, and a leading dot would make ListDirectory skip the group. "a.b" passes; ".a", "a." and
// "a..b" do not.
bool IsValidGroupName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.') return false;
  char prev = 0;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '_' || c == '.';
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

bool IsValidMessageId(std::string_view id) {
  // The shortest id that passes is "<a@b>", 5 characters.
  if (id.size() < 5 || id.size() > 250 || id.front() != '<' || id.back() != '>') return false;
  const std::string_view inner = id.substr(1, id.size() - 2);
  const size_t at = inner.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == inner.size()) return false;
  // Where char is signed, bytes above 127 are negative and fail the first test; where it is
  // unsigned, they fail the second. Either way just printable ASCII without spaces is left, so an
  // id stays one word in a command line.
  for (char c : inner)
    if (c <= ' ' || c >= 127 || c == '<' || c == '>') return false;
  return true;
}

// The first header of that name wins, compared without regard to case. nullopt means the header is
// absent, while a header with nothing after the colon gives an empty string.
std::optional<std::string> HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t lf = head.find('\n', pos);
    if (lf == std::string_view::npos) lf = head.size();
    std::string_view line = head.substr(pos, lf - pos);
    pos = lf + 1;
    // The size test comes first so that line[name.size()] exists; the colon test keeps "Date" from
    // matching "Date-Received:".
    if (line.size() > name.size() && line[name.size()] == ':' && IEquals(line.substr(0, name.size()), name)) {
      std::string value(Trim(line.substr(name.size() + 1)));
      // Continuation lines belong to the value.
      while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) {
        lf = head.find('\n', pos);
        if (lf == std::string_view::npos) lf = head.size();
        std::string_view more = head.substr(pos, lf - pos);
        while (!more.empty() && more.back() == '\r') more.remove_suffix(1);
        // The leading blank of the continuation is kept as the separator: "Subject: a\r\n b" gives
        // "a b".
        value += more;
        pos = lf + 1;
      }
      // The value may be put into a one-line answer, which a stray CR, LF or NUL would break.
      for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
      return value;
    }
  }
  return std::nullopt;
}

// Both results are views into `text` and live no longer than it does. The empty line belongs to
// neither; when there is none, everything is head, which Post uses to detect the missing
// separator.
void SplitArticle(std::string_view text, std::string_view& head, std::string_view& body) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    const size_t len = lf - pos;
    if (len == 0 || (len == 1 && text[pos] == '\r')) {
      head = text.substr(0, pos);
      body = text.substr(lf + 1);
      return;
    }
    pos = lf + 1;
  }
  head = text;
  body = {};
}

// The pointer refers into the articles vector, so adding an article to the group may invalidate
// it.
const TArticleInfo* TGroupInfo::Find(uint64_t number) const {
  const size_t i = LowerBound(number);
  return i < articles.size() && articles[i].number == number ? &articles[i] : nullptr;
}

// Needs the articles in ascending number order, which Load sets up and Post keeps. With numbers 3,
// 5, 9, asking for 4 gives index 1, and asking for 10 gives 3, one past the end.
size_t TGroupInfo::LowerBound(uint64_t number) const {
  return static_cast<size_t>(
      std::lower_bound(articles.begin(), articles.end(), number,
                       [](const TArticleInfo& a, uint64_t n) { return a.number < n; }) -
      articles.begin());
}

// Trailing slashes go because PathOf adds its own; a root of "/" is left as it is.
TSpool::TSpool(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

const TGroupInfo* TSpool::FindGroup(std::string_view name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : &it->second;
}

// An article posted to several groups has one entry here, the location that was registered first.
std::optional<TSpool::TLocation> TSpool::FindMessageId(std::string_view id) const {
  auto it = byMessageId_.find(std::string(id));
  if (it == byMessageId_.end()) return std::nullopt;
  return it->second;
}

std::string TSpool::PathOf(const TGroupInfo& group, uint64_t number) const {
  return root_ + "/" + group.name + "/" + std::to_string(number);
}

bool TSpool::ReadArticle(const TGroupInfo& group, uint64_t number, std::string& text) const {
  return ReadWholeFile(PathOf(group, number), text, SIZE_MAX);
}

// Reads the file anew, since the index holds just a few header fields; the size that ReadHead
// reports is dropped.
bool TSpool::ReadHeader(const TGroupInfo& group, uint64_t number, std::string& head) const {
  uint64_t size = 0;
  return ReadHead(PathOf(group, number), head, size);
}

// Works in three steps: one thread lists groups and numbers, several threads read the headers,
// then one thread drops the unreadable articles and fills the message id index.
void TSpool::Load(const TLogFn& log, unsigned threads) {
  groups_.clear();
  byMessageId_.clear();
  struct TWork {
    TGroupInfo* group;
    size_t slot;
  };
  std::vector<TWork> work;
  for (const std::string& name : ListDirectory(root_, true)) {
    if (!IsValidGroupName(name)) {
      log("skipping directory \"" + name + "\": not a newsgroup name");
      continue;
    }
    const std::string dir = root_ + "/" + name;
    TGroupInfo& g = groups_[name];
    g.name = name;
    std::string created;
    struct stat st;
    // Without a usable creation time file the directory's modification time stands in, and that
    // moves when files are added to the directory.
    if (ReadWholeFile(dir + "/" + kCreatedFile, created, 64) && !created.empty())
      g.created = std::strtoll(created.c_str(), nullptr, 10);
    else if (::stat(dir.c_str(), &st) == 0)
      g.created = st.st_mtime;
    for (const std::string& file : ListDirectory(dir, false))
      if (auto n = ArticleNumberOf(file.c_str())) {
        TArticleInfo& a = g.articles.emplace_back();
        a.number = *n;
      }
    std::sort(g.articles.begin(), g.articles.end(),
              [](const TArticleInfo& a, const TArticleInfo& b) { return a.number < b.number; });
    // Queued once the group's list is complete: the slots are plain indexes, so nothing may be
    // inserted, erased or reordered until the last step is over.
    for (size_t i = 0; i < g.articles.size(); ++i) work.push_back({&g, i});
  }

  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1 and
  // stops at 8.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // char and not bool, because vector<bool> packs several flags into one byte and threads setting
  // neighbouring flags would race.
  std::vector<char> good(work.size(), 0);
  std::atomic<size_t> next{0};
  auto indexer = [&] {
    std::string head;
    // fetch_add hands each index to one thread, so the threads write to different articles and
    // flags and need no lock.
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      TGroupInfo& g = *work[i].group;
      TArticleInfo& a = g.articles[work[i].slot];
      // The line limit is the one Post enforces. An article that fails keeps its flag at 0 and is
      // dropped after the join.
      if (!ReadHead(PathOf(g, a.number), head, a.bytes, &a.bodyLines) || LongestLine(head) > kMaxLineLength)
        continue;
      a.messageId = HeaderValue(head, "Message-ID").value_or("");
      a.subject = HeaderValue(head, "Subject").value_or("");
      a.from = HeaderValue(head, "From").value_or("");
      a.date = HeaderValue(head, "Date").value_or("");
      a.lines = HeaderValue(head, "Lines").value_or("");
      good[i] = 1;
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the indexer as well; with threads == 1 no thread
  // is created.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(indexer);
  indexer();
  // The flags and articles may be read by this thread only after the join. Logging and the message
  // id index are left until then too, so they need no locking and follow the order of the work
  // list.
  for (auto& t : pool) t.join();

  for (size_t i = 0; i < work.size(); ++i) {
    TGroupInfo& g = *work[i].group;
    TArticleInfo& a = g.articles[work[i].slot];
    if (!good[i]) {
      log("skipping " + PathOf(g, a.number) + ": cannot read its header");
      // Just marked here, since erasing now would shift the slots of the later work items. The log
      // line above must come first, as it needs the real number.
      a.number = 0;  // removed below
      continue;
    }
    if (!IsValidMessageId(a.messageId)) a.messageId = "<" + std::to_string(a.number) + "." + g.name + "@spool.invalid>";
    // For an id met before, emplace keeps the earlier entry, so a crossposted article is located
    // in the group whose name sorts first.
    byMessageId_.emplace(a.messageId, TLocation{&g, a.number});
  }
  for (auto& [name, g] : groups_)
    std::erase_if(g.articles, [](const TArticleInfo& a) { return a.number == 0; });
}

// Does not check the name; Post validates it beforehand. A directory that already exists is
// accepted, but its creation time file is overwritten.
TGroupInfo& TSpool::CreateGroup(const std::string& name, int64_t created) {
  const std::string dir = root_ + "/" + name;
  if (::mkdir(root_.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + root_ + ": " + std::strerror(errno));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
  // Written before the group enters groups_, so a failure here leaves no half-made group in the
  // index.
  WriteFileAtomic(dir + "/" + kCreatedFile, std::to_string(created) + "\n");
  TGroupInfo& g = groups_[name];
  g.name = name;
  g.created = created;
  return g;
}

// Every check on the article comes before the first write, so a refused article leaves neither
// files nor index entries. Refusals and write errors are reported as std::runtime_error.
std::string TSpool::Post(std::string_view text) {
  // Wire form: CR LF line ends, every line within the line limit.
  std::string article;
  article.reserve(text.size() + text.size() / 32 + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // Input with LF or CR LF ends comes out alike: "a\nb" is stored as "a\r\nb\r\n", with the last
    // line completed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineLength) throw std::runtime_error("a line is longer than 1 MiB");
    article.append(line).append("\r\n");
  }
  std::string_view head, body;
  SplitArticle(article, head, body);
  if (head.size() == article.size()) throw std::runtime_error("no empty line after the header");
  for (const char* required : {"From", "Subject", "Newsgroups"})
    if (!HeaderValue(head, required)) throw std::runtime_error(std::string("no ") + required + " header");

  std::vector<std::string> groups;
  {
    const std::string list = *HeaderValue(head, "Newsgroups");
    size_t p = 0;
    // `<=` gives a trailing comma its empty last name: for "a," the second round starts at p = 2
    // with an empty name, which is refused. An empty header value fails the same way.
    while (p <= list.size()) {
      size_t comma = list.find(',', p);
      if (comma == std::string::npos) comma = list.size();
      std::string name(Trim(std::string_view(list).substr(p, comma - p)));
      if (!IsValidGroupName(name)) throw std::runtime_error("invalid newsgroup name \"" + name + "\"");
      // A group named twice would otherwise receive two copies.
      if (std::find(groups.begin(), groups.end(), name) == groups.end()) groups.push_back(name);
      p = comma + 1;
    }
  }

  std::string added;
  std::string messageId;
  if (auto id = HeaderValue(head, "Message-ID")) {
    messageId = *id;
    if (!IsValidMessageId(messageId)) throw std::runtime_error("invalid Message-ID " + messageId);
  } else {
    messageId = NewMessageId();
    added += "Message-ID: " + messageId + "\r\n";
  }
  if (byMessageId_.count(messageId)) throw std::runtime_error("duplicate Message-ID " + messageId);
  const std::time_t now = std::time(nullptr);
  if (!HeaderValue(head, "Date")) added += "Date: " + RfcDate(now) + "\r\n";
  if (!HeaderValue(head, "Path")) added += "Path: skerry-newsd!not-for-mail\r\n";
  // `head` ends with a line end, so the added lines simply follow its last header, and the CR LF
  // appended next is the empty line before the body.
  const std::string storedHead = std::string(head) + added;
  const std::string stored = storedHead + "\r\n" + std::string(body);

  TArticleInfo info;
  info.messageId = messageId;
  // Taken from the completed header, so a Date added above is in the index just as Load would read
  // it back from the file.
  info.subject = HeaderValue(storedHead, "Subject").value_or("");
  info.from = HeaderValue(storedHead, "From").value_or("");
  info.date = HeaderValue(storedHead, "Date").value_or("");
  info.lines = HeaderValue(storedHead, "Lines").value_or("");
  // Header, empty line and body together, which matches the file size that Load records.
  info.bytes = stored.size();
  info.bodyLines = BodyLines(body, !body.empty() && body.back() == '\n');
  bool first = true;
  for (const std::string& name : groups) {
    auto it = groups_.find(name);
    TGroupInfo& g = it != groups_.end() ? it->second : CreateGroup(name, now);
    // The new number must be above those present, because push_back below relies on it to keep the
    // list in ascending order.
    info.number = g.articles.empty() ? firstNumber_ : g.High() + 1;
    // The file is written before the index is changed, so a listed number has its file, and a
    // failed write adds no entry for this group.
    WriteFileAtomic(PathOf(g, info.number), stored);
    g.articles.push_back(info);
    if (first) byMessageId_.emplace(messageId, TLocation{&g, info.number});
    first = false;
  }
  return messageId;
}

// Posts in byte order of the file names, which decides the article numbers. A file that fails is
// logged and counted, and the rest still go on.
size_t TSpool::PostDirectory(const std::string& dir, const TLogFn& log, size_t* refused) {
  size_t posted = 0, bad = 0;
  const std::vector<std::string> files = ListDirectory(dir, false);
  // ListDirectory returns an empty list in both cases, so access() tells an unreadable directory,
  // counted as one refusal, from an empty one.
  if (files.empty() && ::access(dir.c_str(), R_OK) != 0) {
    log("cannot read the directory " + dir);
    ++bad;
  }
  for (const std::string& file : files) {
    const std::string path = dir + "/" + file;
    std::string text;
    try {
      if (!ReadWholeFile(path, text, kMaxPostBytes)) throw std::runtime_error("cannot read it or it is too large");
      Post(text);
      ++posted;
    } catch (const std::exception& e) {
      log("not posted: " + path + ": " + e.what());
      ++bad;
    }
  }
  if (refused) *refused = bad;
  return posted;
}

// Readers see either the old file or the complete new one, because the data goes to a temporary
// file that is then renamed over `path`.
void WriteFileAtomic(const std::string& path, std::string_view data) {
  const size_t slash = path.rfind('/');
  // The temporary file sits in the same directory since rename cannot cross file systems, and its
  // leading dot hides it from ListDirectory. For path "g/12" and process 77 it is "g/.tmp-77-12".
  const std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tmp-" +
                          std::to_string(::getpid()) + "-" +
                          (slash == std::string::npos ? path : path.substr(slash + 1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno before the message is built.
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that came late; the `||` then skips the rename, so the old file
  // stays.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(e));
  }
}

}  // namespace skerry::newsd
