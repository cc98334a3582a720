// skerry-newsd: the NNTP dialogue over a real socket, the spool and posting.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "Encoders.h"
#include "LineServer.h"
#include "NewsClient.h"
#include "NntpSession.h"
#include "Spool.h"
#include "support/TestFiles.h"

using namespace skerry::newsd;
using skerry::test::TNewsClient;

namespace {

// Builds a posting with CR LF line ends: headers, an empty line, then the body as given. An empty
// id leaves the Message-ID header out. The extra text must be whole header lines ending in CR LF,
// or empty; its default claims three lines whatever the body holds.
std::string Article(const std::string& group, const std::string& subject, const std::string& id,
                    const std::string& body, const std::string& extra = "Lines: 3\r\n") {
  return "From: Tester <t@example.invalid>\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
         "\r\nDate: Sat, 01 Jun 2024 10:00:00 +0000\r\n" + (id.empty() ? "" : "Message-ID: " + id + "\r\n") + extra +
         "\r\n" + body;
}

// Searching backwards from position 0 can match at index 0 alone, so the rest of a long string is
// not scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A spool with alt.test (3 articles) and alt.other (empty after creation),
// served in-process on a free port.
class NewsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = skerry::test::MakeTempDir("skerry-newsd-");
    spool_ = std::make_unique<TSpool>(dir_ + "spool");
    // The three articles differ on purpose. The first has a true Lines header, the second has none
    // but holds dot lines that need stuffing, and the third is cross-posted with "Lines: 7" over a
    // one-line body, so that a test can tell the header from a real count.
    spool_->Post(Article("alt.test", "first.jpg (1/1)", "<one@test>", "line one\r\nline two\r\nline three\r\n"));
    spool_->Post(Article("alt.test", "dots", "<two@test>", ".\r\n..two\r\n.three\r\nend\r\n", ""));
    spool_->Post(Article("alt.test,alt.cross", "third (1/2) 1234 bytes", "<three@test>", "3\r\n",
                         "Lines: 7\r\nX-Custom: custom value\r\n"));
  }
  void TearDown() override {
    // The server goes before the directory, since its sessions answer from the spool files in it.
    server_.reset();
    skerry::test::RemoveTree(dir_);
  }

  // Sessions are built from the fixture's config_, so a test that changes a setting must do so
  // before this call. The credentials are kept as a pointer and must stay alive as long as a
  // session can use them.
  void Serve(const TCredentials* credentials = nullptr, TListenOptions options = {}) {
    config_.spool = spool_.get();
    config_.credentials = credentials;
    config_.log = [this](const std::string& line) {
      // Sessions run outside the test's thread, so a line can be added while Log() is copying the
      // text.
      std::lock_guard<std::mutex> l(logMutex_);
      log_ += line + "\n";
    };
    server_ = std::make_unique<TLineServer>(options, [this] { return std::make_unique<TNntpSession>(config_); });
    server_->Start();
  }
  uint16_t Port() const { return server_->Port(); }
  std::string Log() {
    std::lock_guard<std::mutex> l(logMutex_);
    return log_;
  }

  std::string dir_;
  std::unique_ptr<TSpool> spool_;
  TNntpConfig config_;
  std::unique_ptr<TLineServer> server_;
  std::mutex logMutex_;
  std::string log_;
};

TEST_F(NewsdTest, AnswersEachCommandWithItsCode) {
  Serve();
  TNewsClient c(Port());
  // The greeting comes without a command. It must be read before the first Cmd(), or each answer
  // would be matched with the command after its own.
  ASSERT_TRUE(StartsWith(c.Line(), "201 "));
  // The rows share one connection, so their order matters. The 412 rows need a connection with no
  // group selected, and alt.test is selected again after alt.cross so that a bare "stat" finds
  // <one@test>. Lookups by Message-ID answer with number 0 instead of a number in the group.
  struct {
    const char* command;
    const char* status;  // expected start of the status line
  } const cases[] = {
      {"mode reader", "201 "},
      {"MODE READER", "201 "},
      {"mode stream", "501 "},
      {"article 1", "412 "},  // no group selected yet
      {"xhdr subject 1-", "412 "},
      {"stat", "412 "},
      {"group", "501 "},
      {"group alt.none", "411 "},
      {"group ../alt.test", "411 "},
      {"group alt.test", "211 3 1 3 alt.test"},
      {"group alt.cross", "211 1 1 1 alt.cross"},
      {"group alt.test", "211 3 1 3 alt.test"},
      {"stat", "223 1 <one@test>"},
      {"stat 2", "223 2 <two@test>"},
      {"stat", "223 2 <two@test>"},  // STAT by number makes it the current article
      {"stat 99", "423 "},
      {"stat <three@test>", "223 0 <three@test>"},
      {"stat <missing@test>", "430 "},
      {"stat <../../etc/passwd>", "430 "},
      {"article abc", "501 "},
      {"article 1 2", "501 "},
      {"xhdr", "501 "},
      {"xhdr subject 1-x", "501 "},
      {"xhdr subject <missing@test>", "430 "},
      {"authinfo user x", "502 "},  // no login configured
      {"date", "111 "},
      {"list bogus", "501 "},
      {"newgroups 2024", "501 "},
      {"newgroups 20241301 000000", "501 "},
      {"newgroups 240601 000000 PST", "501 "},
      {"frobnicate", "500 "},
      {"", "500 "},
  };
  for (const auto& t : cases) EXPECT_PRED2(StartsWith, c.Cmd(t.command), t.status) << t.command;
  const std::string date = c.Cmd("date");
  EXPECT_EQ(date.size(), 18u) << date;  // "111 " + fourteen digits
  EXPECT_EQ(c.Cmd("quit"), "205 closing connection");
  EXPECT_TRUE(skerry::test::WaitClosed(c));
}

TEST_F(NewsdTest, ListsHelpAndNewGroups) {
  Serve();
  TNewsClient c(Port());
  c.Line();
  EXPECT_PRED2(StartsWith, c.Cmd("help"), "100 ");
  const std::string help = c.Data();
  // The client picks the four-digit year form of NEWGROUPS from this line.
  EXPECT_NE(help.find("newgroups yyyymmdd hhmmss"), std::string::npos) << help;

  EXPECT_PRED2(StartsWith, c.Cmd("list"), "215 ");
  // LIST gives the highest number before the lowest, so alt.test with articles 1 to 3 shows 3 and
  // then 1. The GROUP answer has them the other way round, after the count.
  EXPECT_EQ(c.Data(),
            "alt.cross 0000000001 0000000001 n\r\n"
            "alt.test 0000000003 0000000001 n\r\n");
  EXPECT_PRED2(StartsWith, c.Cmd("list active alt.t*"), "215 ");
  EXPECT_EQ(c.Data(), "alt.test 0000000003 0000000001 n\r\n");
  // The pattern takes in all groups and then drops alt.test, which leaves alt.cross. No
  // description was stored for it, and the answer shows "?" in that place.
  EXPECT_PRED2(StartsWith, c.Cmd("list newsgroups *,!alt.test"), "215 ");
  EXPECT_EQ(c.Data(), "alt.cross\t?\r\n");

  // Both groups were created now: an old date lists them, a future one none.
  for (const char* since : {"newgroups 20000101 000000", "newgroups 000101 000000 GMT"}) {
    // The second command has the two-digit year form: 000101 must be taken as a day in the past,
    // or the new groups would be missing from the answer.
    EXPECT_PRED2(StartsWith, c.Cmd(since), "231 ");
    EXPECT_EQ(c.Data(), "alt.cross 0000000001 0000000001 n\r\nalt.test 0000000003 0000000001 n\r\n") << since;
  }
  EXPECT_PRED2(StartsWith, c.Cmd("newgroups 99991231 235959"), "231 ");
  // An empty list still ends with ".", which Data() has to take off the connection.
  EXPECT_EQ(c.Data(), "");
}

TEST_F(NewsdTest, XhdrAnswersRangesAndMessageIds) {
  Serve();
  TNewsClient c(Port());
  c.Line();
  c.Cmd("group alt.test");
  // A range that matches nothing is a normal 221 answer without lines: 5-9 lies behind the last
  // article and 3-1 runs backwards. The last row also shows that the lookups before it did not
  // move the current article, which is still 1 from the GROUP command. For article 3, "lines"
  // gives the posted 7 and ":lines" the counted 1.
  struct {
    const char* command;
    const char* data;
  } const cases[] = {
      {"xhdr Message-ID 1-3", "1 <one@test>\r\n2 <two@test>\r\n3 <three@test>\r\n"},
      {"xhdr subject 2-", "2 dots\r\n3 third (1/2) 1234 bytes\r\n"},
      {"XHDR LINES 1-2", "1 3\r\n2 (none)\r\n"},  // kept as posted; absent stays absent
      {"xhdr lines 3", "3 7\r\n"},
      {"xhdr :lines 1-3", "1 3\r\n2 4\r\n3 1\r\n"},  // the server's own count of body lines
      {"xhdr from 3", "3 Tester <t@example.invalid>\r\n"},
      {"xhdr date 1", "1 Sat, 01 Jun 2024 10:00:00 +0000\r\n"},
      {"xhdr subject 5-9", ""},
      {"xhdr subject 3-1", ""},
      {"xhdr x-custom 1-", "1 (none)\r\n2 (none)\r\n3 custom value\r\n"},  // read from the articles
      {"xhdr subject <two@test>", "<two@test> dots\r\n"},
      {"xhdr subject", "1 first.jpg (1/1)\r\n"},  // the current article
  };
  for (const auto& t : cases) {
    EXPECT_PRED2(StartsWith, c.Cmd(t.command), "221 ") << t.command;
    // Reading the data is needed even where it is empty, as the next Cmd() would otherwise take a
    // leftover line for its status.
    EXPECT_EQ(c.Data(), t.data) << t.command;
  }
}

// The body line counts come from the index made at start as well as from posting.
TEST_F(NewsdTest, BodyLinesAreCountedWhenTheSpoolIsRead) {
  // A second spool object on the same directory has to get its counts from the files, not from
  // what Post() left in the memory of spool_.
  TSpool reread(dir_ + "spool");
  reread.Load([](const std::string&) {});
  const TGroupInfo* g = reread.FindGroup("alt.test");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->articles.size(), 3u);
  EXPECT_EQ(g->articles[0].bodyLines, 3u);
  // The lines are ".", "..two", ".three" and "end". The lone dot is stored text here, not the end
  // of the article, so the count is 4.
  EXPECT_EQ(g->articles[1].bodyLines, 4u);
  EXPECT_EQ(g->articles[2].bodyLines, 1u);
}

// A raw connection that can switch to raw DEFLATE both ways.
class TDeflateClient {
 public:
  explicit TDeflateClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TDeflateClient() {
    // The zlib streams hold memory of their own once Start() has set them up; before that there is
    // nothing to end.
    if (on_) {
      inflateEnd(&in_);
      deflateEnd(&out_);
    }
    ::close(fd_);
  }
  bool Ok() const { return ok_; }
  // Call this after Line() has returned the 206 status and before the next read. Window bits of
  // -15 mean raw DEFLATE with a 32 KB window, without the zlib header and checksum.
  void Start() {
    on_ = inflateInit2(&in_, -15) == Z_OK &&
          deflateInit2(&out_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    // What came after the status line that started it is compressed already.
    std::string rest;
    // The swap leaves plain_ empty, so Inflate() can append decoded text to it while it reads the
    // raw bytes from rest.
    rest.swap(plain_);
    Inflate(rest);
  }
  // Sends `plain` as it is, then `packed` compressed (in one write, as a client that pipelines).
  void Send(const std::string& plain, const std::string& packed = "") {
    std::string bytes = plain;
    if (!packed.empty()) {
      out_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      out_.avail_in = static_cast<uInt>(packed.size());
      char buf[4096];
      // A full output buffer may mean that deflate() has more to give, so the loop goes on until a
      // round leaves room: 5000 bytes of output take two rounds, 4096 and 904.
      do {
        out_.next_out = reinterpret_cast<Bytef*>(buf);
        out_.avail_out = sizeof buf;
        // A sync flush brings out the whole input up to a byte boundary, so the server can decode
        // the commands without waiting for more. The stream stays open for the next Send().
        deflate(&out_, Z_SYNC_FLUSH);
        bytes.append(buf, sizeof buf - out_.avail_out);
      } while (out_.avail_out == 0);
    }
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  std::string Line() {
    for (;;) {
      const size_t eol = plain_.find("\r\n");
      if (eol != std::string::npos) {
        std::string line = plain_.substr(0, eol);
        plain_.erase(0, eol + 2);
        return line;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // The end of the connection and the 20-second timeout both give this text. It starts with no
      // status code, so a check for one fails, and Data() stops on it instead of looping.
      if (n <= 0) return "<closed>";
      // A packet may end in the middle of a compressed block; the state kept in in_ lets the next
      // call go on from there.
      if (on_)
        Inflate(std::string(buf, static_cast<size_t>(n)));
      else
        plain_.append(buf, static_cast<size_t>(n));
    }
  }
  // The lines of a multi-line answer up to its ".".
  std::string Data() {
    std::string all;
    // Lines are joined with LF alone, so expected texts for this client are written with "\n".
    // Dot-stuffing is left as it came.
    for (std::string l = Line(); l != "." && l != "<closed>"; l = Line()) all += l + "\n";
    return all;
  }

 private:
  // Appends the decoded bytes to plain_. Input that is empty, as when Start() finds nothing left
  // over, adds nothing. If the output ends exactly at the buffer's size, one more round yields no
  // bytes and ends the loop.
  void Inflate(const std::string& bytes) {
    in_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    in_.avail_in = static_cast<uInt>(bytes.size());
    char buf[4096];
    do {
      in_.next_out = reinterpret_cast<Bytef*>(buf);
      in_.avail_out = sizeof buf;
      inflate(&in_, Z_SYNC_FLUSH);
      plain_.append(buf, sizeof buf - in_.avail_out);
    } while (in_.avail_out == 0);
  }
  int fd_ = -1;
  bool ok_ = false, on_ = false;
  // Zeroed because the init calls read the allocator fields; null there selects zlib's own
  // allocation.
  z_stream in_{}, out_{};
  std::string plain_;
};

TEST_F(NewsdTest, CapabilitiesAndCompression) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "compression offered" : "--no-compress");
    config_.compression = offered;
    Serve();
    TDeflateClient c(Port());
    ASSERT_TRUE(c.Ok());
    EXPECT_PRED2(StartsWith, c.Line(), "201 ");
    c.Send("CAPABILITIES\r\n");
    EXPECT_PRED2(StartsWith, c.Line(), "101 ");
    const std::string caps = c.Data();
    EXPECT_NE(caps.find("VERSION 2\n"), std::string::npos) << caps;
    EXPECT_NE(caps.find("LIST ACTIVE NEWSGROUPS OVERVIEW.FMT\n"), std::string::npos) << caps;
    // One comparison covers both rounds: the capability must be listed when compression is offered
    // and be absent when it is not.
    EXPECT_EQ(caps.find("COMPRESS DEFLATE\n") != std::string::npos, offered) << caps;
    c.Send("LIST OVERVIEW.FMT\r\n");
    EXPECT_PRED2(StartsWith, c.Line(), "215 ");
    EXPECT_NE(c.Data().find(":lines\n"), std::string::npos);
    if (!offered) {
      c.Send("COMPRESS DEFLATE\r\n");
      EXPECT_PRED2(StartsWith, c.Line(), "503 ");
      server_.reset();
      continue;
    }
    // The commands behind COMPRESS come compressed in the same packet.
    c.Send("compress deflate\r\n");
    EXPECT_PRED2(StartsWith, c.Line(), "206 ");
    // The 206 line itself is plain and what follows it is compressed, so the switch belongs
    // exactly between reading that line and the first packed Send().
    c.Start();
    // Four commands go out in one write, and the answers must come back in the same order through
    // the one compressed stream.
    c.Send("", "GROUP alt.test\r\nCOMPRESS DEFLATE\r\nCAPABILITIES\r\nXHDR :lines 1-3\r\n");
    EXPECT_EQ(c.Line(), "211 3 1 3 alt.test");
    // A second COMPRESS is refused, and the stream must survive that: the answers after it still
    // decode.
    EXPECT_PRED2(StartsWith, c.Line(), "502 ");
    EXPECT_PRED2(StartsWith, c.Line(), "101 ");
    EXPECT_EQ(c.Data().find("COMPRESS"), std::string::npos) << "offered once only";
    EXPECT_PRED2(StartsWith, c.Line(), "221 ");
    EXPECT_EQ(c.Data(), "1 3\n2 4\n3 1\n");
    // This server has to end before the next round changes config_, from which its sessions are
    // built.
    server_.reset();
  }
}

TEST_F(NewsdTest, ArticleHeadBodyAreDotStuffedAndRestoreTheStoredText) {
  // A spool file with plain LF line ends is served in wire form too.
  skerry::test::WriteFileText(dir_ + "spool/alt.test/4",
                              "From: a@b\nSubject: lf\nMessage-ID: <lf@test>\n\n.lf body\nsecond\n");
  // The file was written behind the spool's back, so the index is made again to reach 4 articles.
  // This happens before Serve(), while no session is using the index.
  spool_->Load([](const std::string&) {});
  Serve();
  TNewsClient c(Port());
  c.Line();
  EXPECT_EQ(c.Cmd("group alt.test"), "211 4 1 4 alt.test");

  std::string stored;
  ASSERT_TRUE(spool_->ReadArticle(*spool_->FindGroup("alt.test"), 2, stored));
  EXPECT_EQ(c.Cmd("article 2"), "220 2 <two@test> article follows");
  const std::string raw = c.RawData();
  // Stored lines that begin with a dot gain one on the wire: "." becomes "..", "..two" becomes
  // "...two" and ".three" becomes "..three", while "end" stays as it is.
  EXPECT_NE(raw.find("\r\n..\r\n...two\r\n..three\r\nend\r\n"), std::string::npos) << raw;

  // Asked for again because RawData() has used up the first answer; this time the stuffing is
  // undone and the text must equal the stored one.
  EXPECT_EQ(c.Cmd("article 2"), "220 2 <two@test> article follows");
  EXPECT_EQ(c.Data(), stored);
  std::string_view head, body;
  SplitArticle(stored, head, body);
  EXPECT_EQ(c.Cmd("head <two@test>"), "221 0 <two@test> head follows");
  // The head includes the line end of its last header but not the empty line that parts it from
  // the body, as the "head 4" answer below spells out.
  EXPECT_EQ(c.Data(), head);
  EXPECT_EQ(c.Cmd("body"), "222 2 <two@test> body follows");  // article 2 is the current one
  EXPECT_EQ(c.Data(), body);

  EXPECT_EQ(c.Cmd("body <lf@test>"), "222 0 <lf@test> body follows");
  EXPECT_EQ(c.RawData(), "..lf body\r\nsecond\r\n");
  EXPECT_EQ(c.Cmd("head 4"), "221 4 <lf@test> head follows");
  EXPECT_EQ(c.RawData(), "From: a@b\r\nSubject: lf\r\nMessage-ID: <lf@test>\r\n");

  // An article file that went away after the index was made.
  ASSERT_EQ(std::remove((dir_ + "spool/alt.test/1").c_str()), 0);
  // The index still lists the article, so the loss shows when the text is wanted. The code follows
  // the way of asking: 423 for a number, 430 for a Message-ID.
  EXPECT_PRED2(StartsWith, c.Cmd("article 1"), "423 ");
  EXPECT_PRED2(StartsWith, c.Cmd("body <one@test>"), "430 ");
  EXPECT_PRED2(StartsWith, c.Cmd("stat 3"), "223 ");  // the connection goes on
}

TEST_F(NewsdTest, LoginIsRequiredWhenCredentialsAreGiven) {
  TCredentials credentials;
  credentials.Add("reader", "pass with blanks");
  Serve(&credentials);
  {
    TNewsClient c(Port());
    c.Line();
    EXPECT_PRED2(StartsWith, c.Cmd("mode reader"), "201 ");
    EXPECT_PRED2(StartsWith, c.Cmd("help"), "100 ");
    c.Data();
    EXPECT_PRED2(StartsWith, c.Cmd("group alt.test"), "480 ");
    EXPECT_PRED2(StartsWith, c.Cmd("list"), "480 ");
    EXPECT_PRED2(StartsWith, c.Cmd("article <one@test>"), "480 ");
    // The password is the rest of the line, blanks included, so this one is "pass with blanks".
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo pass pass with blanks"), "482 ");  // no user yet
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo user reader"), "381 ");
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo pass wrong secret"), "481 ");
    EXPECT_PRED2(StartsWith, c.Cmd("group alt.test"), "480 ");
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo user nobody"), "381 ");
    // An unknown user is accepted by USER and fails at PASS with the same code as a wrong
    // password, so the answers do not tell which names exist.
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo pass pass with blanks"), "481 ");
  }
  TNewsClient c(Port());
  c.Line();
  EXPECT_PRED2(StartsWith, c.Cmd("AUTHINFO USER reader"), "381 ");
  EXPECT_PRED2(StartsWith, c.Cmd("AUTHINFO PASS pass with blanks"), "281 ");
  EXPECT_EQ(c.Cmd("group alt.test"), "211 3 1 3 alt.test");
  // Logging in a second time on the same connection is refused.
  EXPECT_PRED2(StartsWith, c.Cmd("authinfo user reader"), "502 ");
  c.Cmd("quit");
  skerry::test::WaitClosed(c);
  // Stopping ends the sessions before the log is read. It also matters for credentials, which is a
  // local of this test and is gone before TearDown() destroys the server.
  server_->Stop();
  const std::string log = Log();
  EXPECT_NE(log.find("authinfo pass ****"), std::string::npos) << log;
  // Neither the right password nor the wrong one may reach the log.
  EXPECT_EQ(log.find("blanks"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong secret"), std::string::npos) << log;
}

TEST(NewsdCredentials, FileHoldsUserPasswordLines) {
  const std::string dir = skerry::test::MakeTempDir("skerry-newsd-");
  // Each entry is split at its first colon, so the password may contain more of them. Comment
  // lines, empty lines and a CR at the line end are not part of an entry, and "bob:" gives an
  // empty password.
  skerry::test::WriteFileText(dir + "users", "# readers\n\nalice:secret:with:colons\r\nbob:\n");
  TCredentials c;
  c.LoadFile(dir + "users");
  EXPECT_TRUE(c.Check("alice", "secret:with:colons"));
  EXPECT_TRUE(c.Check("bob", ""));
  EXPECT_FALSE(c.Check("alice", "secret"));
  // A user who is not in the file must fail even with an empty password, unlike bob, whose
  // password is empty.
  EXPECT_FALSE(c.Check("carol", ""));
  skerry::test::WriteFileText(dir + "bad", "alice\n");
  // A line without a colon makes the whole load fail, as does a file that cannot be read.
  EXPECT_THROW(c.LoadFile(dir + "bad"), std::runtime_error);
  EXPECT_THROW(c.LoadFile(dir + "missing"), std::runtime_error);
  skerry::test::RemoveTree(dir);
}

TEST_F(NewsdTest, CommandLineOverOneMebibyteEndsTheConnection) {
  Serve();
  TNewsClient ok(Port());
  ok.Line();
  // Just within the limit: an ordinary (unknown) command.
  EXPECT_PRED2(StartsWith, ok.Cmd("x" + std::string(kMaxLineLength - 1, 'y')), "500 ");
  TNewsClient c(Port());
  c.Line();
  // This line is six characters over the limit, "group " plus kMaxLineLength letters. The one sent
  // on the other connection was exactly kMaxLineLength long.
  c.Send("group " + std::string(kMaxLineLength, 'a') + "\r\n");
  EXPECT_PRED2(StartsWith, c.Line(), "501 ");
  EXPECT_TRUE(skerry::test::WaitClosed(c));
  // Ending one connection must leave the others working.
  EXPECT_PRED2(StartsWith, ok.Cmd("group alt.test"), "211 ");
}

TEST_F(NewsdTest, ConnectionsBeyondTheLimitAreTurnedAway) {
  TListenOptions options;
  options.maxConnections = 2;
  Serve(nullptr, options);
  TNewsClient a(Port()), b(Port());
  // Both greetings are read before c connects, so a and b are sure to hold the two places by then.
  EXPECT_PRED2(StartsWith, a.Line(), "201 ");
  EXPECT_PRED2(StartsWith, b.Line(), "201 ");
  TNewsClient c(Port());
  EXPECT_PRED2(StartsWith, c.Line(), "400 ");
  EXPECT_TRUE(skerry::test::WaitClosed(c));
}

TEST_F(NewsdTest, ParallelConnectionsStreamLargeBodies) {
  // Eight connections fetch 700 KB bodies at the same time; every byte must arrive.
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    // A full uuencoded line carries 45 bytes in 61 characters and a line end, so 508064 random
    // bytes give about 700 KB of text. The seed differs for each body, so a mixed-up answer would
    // not compare equal.
    std::string body = UuencodeLines(PseudoRandomBytes(100 + i, 700 * 1000 * 45 / 62));
    body += ".\r\n..\r\n";  // lines that need stuffing at the very end
    bodies.push_back(body);
    // The group is new, so the articles are numbered 1 to 4 in posting order, and number i + 1
    // holds bodies[i].
    spool_->Post(Article("alt.big", "big (" + std::to_string(i + 1) + "/4)", "<big" + std::to_string(i) + "@test>",
                         body));
  }
  Serve();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TNewsClient c(Port());
      c.Line();
      bool ok = StartsWith(c.Cmd("group alt.big"), "211 4 1 4 ");
      for (int round = 0; round < 3 && ok; ++round) {
        // Thread 3 fetches bodies 3, 0 and 1. Threads four apart, such as 3 and 7, ask for the
        // same articles, so the same file is also read by two connections.
        const int i = (t + round) % 4;
        ok = StartsWith(c.Cmd("body " + std::to_string(i + 1)), "222 ") && c.Data() == bodies[static_cast<size_t>(i)];
      }
      // Adds 1 or 0. The threads just count their successes, and the check is made on the test's
      // thread after the joins.
      good += ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(server_->AcceptedConnections(), 8u);
}

TEST_F(NewsdTest, StopEndsOpenConnections) {
  Serve();
  TNewsClient a(Port()), b(Port());
  a.Line();
  b.Line();
  // No line end follows, so this session is still waiting for the rest of its command when the
  // server stops.
  b.Send("group alt.te");  // half a command
  server_->Stop();
  EXPECT_TRUE(skerry::test::WaitClosed(a));
  EXPECT_TRUE(skerry::test::WaitClosed(b));
  EXPECT_EQ(server_->OpenConnections(), 0);
}

TEST_F(NewsdTest, SpeaksTlsWithTheGivenCertificate) {
  const std::string cert = dir_ + "cert.pem", key = dir_ + "key.pem";
  // Needs the openssl program on the path; the pair is made anew for each run.
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                           "/CN=localhost -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  TListenOptions options;
  options.certFile = cert;
  options.keyFile = key;
  Serve(nullptr, options);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The certificate is self-signed, so it serves as its own root, and with SSL_VERIFY_PEER a
  // handshake with another certificate would fail.
  ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, cert.c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  {
    // A client that does not speak TLS gets nothing it could take for NNTP.
    TNewsClient plain(Port());
    plain.Send("mode reader\r\n");
    // Either an empty line after the server closes or the bytes of a TLS alert will do; what must
    // not come is a 2xx greeting.
    EXPECT_FALSE(StartsWith(plain.Line(), "2"));
  }
  {
    TNewsClient c(Port(), ctx);
    // Ok() covers the handshake too, as a failed SSL_connect() sets the same flag as a failed
    // connect.
    ASSERT_TRUE(c.Ok());
    EXPECT_PRED2(StartsWith, c.Line(), "201 ");
    EXPECT_EQ(c.Cmd("group alt.test"), "211 3 1 3 alt.test");
    EXPECT_EQ(c.Cmd("body 2"), "222 2 <two@test> body follows");
    EXPECT_EQ(c.Data(), ".\r\n..two\r\n.three\r\nend\r\n");
    EXPECT_EQ(c.Cmd("quit"), "205 closing connection");
  }
  SSL_CTX_free(ctx);

  TListenOptions bad;
  bad.certFile = cert;
  bad.keyFile = dir_ + "missing.pem";
  // Building the server with a missing key file must still work; the error is expected from
  // Start().
  TLineServer refused(bad, [this] { return std::make_unique<TNntpSession>(config_); });
  EXPECT_THROW(refused.Start(), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Spool and posting

TEST(NewsdSpool, NamesFromOutsideNeverBecomePaths) {
  for (const char* good : {"alt.test", "alt.binaries.skerry.demo", "comp.os.ms-windows", "a+b_c"})
    EXPECT_TRUE(IsValidGroupName(good)) << good;
  // A group name becomes a directory in the spool, so path separators, blanks and empty parts
  // between dots are refused; the last rule also takes care of "..", ".alt" and "alt.".
  for (const char* bad : {"", ".", "..", "../etc", "alt/test", "alt..test", ".alt", "alt.", "a b", "alt\\x"})
    EXPECT_FALSE(IsValidGroupName(bad)) << bad;
  EXPECT_FALSE(IsValidGroupName(std::string(256, 'a')));
  for (const char* good : {"<a@b>", "<part1.2@demo.skerry.invalid>"}) EXPECT_TRUE(IsValidMessageId(good)) << good;
  // What is wanted is one pair of angle brackets around a single @ with text on both sides, and no
  // blanks.
  for (const char* bad : {"a@b", "<ab>", "<@b>", "<a@>", "<a b@c>", "<a@b>>", "<a<@b>"})
    EXPECT_FALSE(IsValidMessageId(bad)) << bad;
}

TEST(NewsdSpool, IndexSkipsWhatIsNotAnArticle) {
  const std::string dir = skerry::test::MakeTempDir("skerry-newsd-");
  const std::string art = "Subject: s\r\nMessage-ID: <x@y>\r\n\r\nbody\r\n";
  for (const char* d : {"alt.ok", "bad..name", ".hidden"}) ::mkdir((dir + d).c_str(), 0755);
  // Of these files just alt.ok/5 may be indexed: an article's file name is a plain number without
  // leading zeros, and its directory must have a valid group name.
  for (const char* f : {"alt.ok/5", "alt.ok/007", "alt.ok/abc", "alt.ok/.tmp-1", "bad..name/1", ".hidden/1"})
    skerry::test::WriteFileText(dir + f, art);
  // The number is fine here, but the header line is longer than kMaxLineLength, so the file is
  // left out and named in the log.
  skerry::test::WriteFileText(dir + "alt.ok/6", "Subject: " + std::string(kMaxLineLength + 1, 'x') + "\r\n\r\n");
  skerry::test::WriteFileText(dir + "alt.ok/9", "Subject: no id\r\n\r\nbody\r\n");
  std::string log;
  TSpool spool(dir);
  spool.Load([&](const std::string& l) { log += l + "\n"; });
  ASSERT_EQ(spool.Groups().size(), 1u);
  const TGroupInfo* g = spool.FindGroup("alt.ok");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->articles.size(), 2u);
  EXPECT_EQ(g->articles[0].number, 5u);
  EXPECT_EQ(g->articles[0].subject, "s");
  EXPECT_EQ(g->articles[1].number, 9u);
  EXPECT_TRUE(IsValidMessageId(g->articles[1].messageId));  // one is made up for the index
  EXPECT_NE(log.find("bad..name"), std::string::npos) << log;
  EXPECT_NE(log.find("alt.ok/6"), std::string::npos) << log;
  skerry::test::RemoveTree(dir);
}

TEST(NewsdSpool, PostsPreparedArticles) {
  const std::string dir = skerry::test::MakeTempDir("skerry-newsd-");
  const std::string posts = dir + "posts/";
  ::mkdir(posts.c_str(), 0755);
  TSpool spool(dir + "spool");
  spool.Post(Article("alt.old", "existing", "<old@test>", "x\r\n"));
  spool.Load([](const std::string&) {});

  // The leading digits set the order the test counts on: 1-kept has to be posted before 3-dup for
  // the latter to be the duplicate.
  skerry::test::WriteFileText(posts + "1-kept", Article("alt.old", "kept id", "<kept@test>", "a\r\nb\r\n",
                                                         "Lines: 1234\r\n"));
  // This one has LF line ends, two groups and neither Message-ID nor Date, so posting has to
  // supply them and convert the line ends.
  skerry::test::WriteFileText(posts + "2-new-id",
                              "From: a@b\nNewsgroups: alt.new, alt.old\nSubject: made id\n\n.dot\nbody\n");
  skerry::test::WriteFileText(posts + "3-dup", Article("alt.old", "dup", "<kept@test>", "a\r\n"));
  skerry::test::WriteFileText(posts + "4-bad-group", Article("../../etc", "escape", "<esc@test>", "a\r\n"));
  skerry::test::WriteFileText(posts + "5-no-groups", "From: a@b\r\nSubject: s\r\n\r\nbody\r\n");
  skerry::test::WriteFileText(posts + "6-bad-id", Article("alt.old", "bad id", "<no-at-sign>", "a\r\n"));
  skerry::test::WriteFileText(posts + "7-long", Article("alt.old", "long", "<long@test>",
                                                        std::string(kMaxLineLength + 1, 'x') + "\r\n"));
  // There is no empty line after the headers, so this file has no body and is refused.
  skerry::test::WriteFileText(posts + "8-no-body", "From: a@b\r\nNewsgroups: alt.old\r\nSubject: s\r\n");
  std::string log;
  size_t refused = 0;
  // Two posted and six refused account for the eight files; a refused file does not stop the ones
  // after it.
  EXPECT_EQ(spool.PostDirectory(posts, [&](const std::string& l) { log += l + "\n"; }, &refused), 2u);
  EXPECT_EQ(refused, 6u) << log;
  for (const char* name : {"3-dup", "4-bad-group", "5-no-groups", "6-bad-id", "7-long", "8-no-body"})
    EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
  struct stat st;
  EXPECT_NE(::stat((dir + "etc").c_str(), &st), 0);

  // Re-read from disk: what was posted is in the files, numbered after the old article.
  TSpool reread(dir + "spool");
  reread.Load([](const std::string&) {});
  const TGroupInfo* old = reread.FindGroup("alt.old");
  const TGroupInfo* fresh = reread.FindGroup("alt.new");
  ASSERT_TRUE(old && fresh);
  ASSERT_EQ(old->articles.size(), 3u);
  EXPECT_EQ(old->articles[1].messageId, "<kept@test>");
  EXPECT_EQ(old->articles[1].lines, "1234");  // as given, not counted
  // The article posted at the start is number 1, so the kept one gets 2 and the cross-post 3,
  // while alt.new begins at 1.
  EXPECT_EQ(old->articles[1].number, 2u);
  ASSERT_EQ(fresh->articles.size(), 1u);
  EXPECT_EQ(fresh->articles[0].number, 1u);
  const std::string made = fresh->articles[0].messageId;
  EXPECT_TRUE(IsValidMessageId(made)) << made;
  EXPECT_EQ(old->articles[2].messageId, made);  // the cross-post shares its Message-ID
  EXPECT_EQ(old->articles[2].lines, "");        // no Lines header was given and none is made up
  EXPECT_NE(old->articles[2].date, "");         // a Date is added

  std::string text;
  ASSERT_TRUE(reread.ReadArticle(*fresh, 1, text));
  EXPECT_NE(text.find("Message-ID: " + made + "\r\n"), std::string::npos) << text;
  // The body keeps ".dot" with its single dot, since stuffing belongs to the wire and not to the
  // stored file.
  EXPECT_NE(text.find("\r\n\r\n.dot\r\nbody\r\n"), std::string::npos) << text;
  // The first LF must sit right behind the first CR. Had the first header kept its bare LF, that
  // LF would come earlier than the first CR LF pair.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  skerry::test::RemoveTree(dir);
}

}  // namespace
