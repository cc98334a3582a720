// COMPRESS DEFLATE against the fake server: when it is asked for, what every
// answer looks like through it, and how a broken or exploding stream ends the
// connection.

#include <string>
#include <vector>

#include "NntpFixture.h"

namespace skerry::test {
namespace {

const char* kCaps = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n";

// A header answer of `lines` lines that fills several receive buffers.
std::string HeaderLines(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i)
    text += std::to_string(i) + " subject of article " + std::to_string(i) + " - \"file" + std::to_string(i % 97) +
            ".rar\" yEnc (" + std::to_string(i % 50 + 1) + "/50)\r\n";
  return text;
}

std::string Joined(const std::vector<TPiece>& pieces) {
  std::string all;
  for (const TPiece& p : pieces) {
    if (!all.empty() && !p.data.empty()) all += "\r\n";
    all += p.data;
  }
  return all;
}

using CompressionTest = NntpTest;

// Whether the login asks for compression, and that a long header answer and an
// article arrive the same through it.
TEST_F(CompressionTest, OfferedCompressionCarriesEveryAnswer) {
  const std::string headers = HeaderLines(12000);  // about 600 KB: several pieces
  const std::string body = "begin 644 x.bin\r\n..dot-stuffed line\r\n" + std::string(70000, 'M') + "\r\nend\r\n";
  const struct {
    const char* what;
    const char* caps;         // the capabilities answer ("" = the fake's 500)
    const char* compress;     // the answer to "COMPRESS DEFLATE"
    uint16_t flags;
    bool compressed;
  } cases[] = {
      {"offered and accepted", kCaps, "206 compression active\r\n", kSfAlways, true},
      {"offered and refused", kCaps, "403 not now\r\n", kSfAlways, false},
      {"switched off", kCaps, "206 compression active\r\n", kSfAlways | kSfNoCompress, false},
      {"not offered", "", "206 compression active\r\n", kSfAlways, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> l(gLogMutex);
      gLogLines.clear();
    }
    TFakeNntp fake;
    if (*c.caps) fake.On("capabilities", c.caps);
    fake.On("COMPRESS DEFLATE", c.compress);
    fake.On("xhdr", "221 Subject follows\r\n" + headers + ".\r\n");
    fake.On("body", "222 1 <a@b> body\r\n" + body + ".\r\n");
    TServer* s = AddServer(fake.Port(), c.flags);
    s->SetMaxConn(2);
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    std::vector<std::string> login = {"mode reader", "capabilities"};
    if (*c.caps && !(c.flags & kSfNoCompress)) login.push_back("COMPRESS DEFLATE");
    login.push_back("help");
    EXPECT_EQ(fake.Commands(), login);
    TConnection* a = First(s);
    EXPECT_EQ(a->Compressing(), c.compressed);
    EXPECT_EQ(fake.Compressed(), c.compressed ? 1 : 0);

    TRecordingProvider& p = NewProvider();
    p.onPiece = [](TRHandler*, TConnection* conn, const TPiece& piece) {
      if (piece.flag != kPieceMore) conn->ConnectionReady();
    };
    a->Request(&p, "xhdr Subject 1-12000", kReqHeaders, 12000, true);
    ASSERT_TRUE(RunUntil([&] { return p.Count() > 0 && p.Pieces().back().flag != kPieceMore && a->IsReady(); }));
    EXPECT_GT(p.Count(), 1u);
    EXPECT_TRUE(Joined(p.Pieces()) + "\r\n" == headers) << "the header answer differs";
    const size_t before = p.Count();
    a->RequestArticle(&p, "body 1", "x.bin", static_cast<int32_t>(body.size()));
    ASSERT_TRUE(RunUntil([&] { return p.Count() == before + 1 && a->IsReady(); }));
    EXPECT_TRUE(p.Pieces().back().data + "\r\n" == body) << "the article differs";

    // A second connection of the run knows what the server offers.
    s->StartConnection();
    ASSERT_TRUE(RunUntil([&] { return s->Connections().size() == 2 && s->Connections()[1]->IsReady(); }));
    const auto all = fake.Commands();
    std::vector<std::string> second(all.begin() + static_cast<long>(login.size()) + 2, all.end());
    std::vector<std::string> expected = {"mode reader"};
    if (c.compressed) expected.push_back("COMPRESS DEFLATE");
    EXPECT_EQ(second, expected);
    EXPECT_EQ(LogCount("Compression is not used with this server in this run"), c.compress[0] == '4' ? 1 : 0);
    gServerList->DeleteServer(s);
  }
}

// Only 101 opens the list of a CAPABILITIES answer (and 215 that of the overview
// format): any other answer is its status line alone, and the login goes on.
TEST_F(CompressionTest, OtherAnswersToTheExtensionQuestionsAreOneLine) {
  for (const char* answer : {"200 what capabilities\r\n", "502 not for you\r\n"}) {
    SCOPED_TRACE(answer);
    TFakeNntp fake;
    fake.On("capabilities", answer);
    TServer* s = AddServer(fake.Port());
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"mode reader", "capabilities", "help"}));
    gServerList->DeleteServer(s);
  }
  TFakeNntp fake;
  fake.On("capabilities", "101 caps\r\nLIST ACTIVE OVERVIEW.FMT\r\n.\r\n");
  fake.On("list overview.fmt", "200 no such list here\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"mode reader", "capabilities", "list overview.fmt", "help"}));
  EXPECT_EQ(s->LinesSource(), kLinesHeader);
}

// Compressed data that cannot be inflated, and data that inflates beyond the size
// limit of an answer, end the connection with a clear line in both logs; the server
// is not asked for compression again in this run.
TEST_F(CompressionTest, ABrokenOrExplodingStreamEndsTheConnection) {
  const TArticleSizeLimit limit(1u << 20);
  const struct {
    const char* what;
    std::string answer;
    const char* logged;
  } cases[] = {
      {"corrupt stream", kFakeRaw + "\xff\xfe garbage that is no deflate stream\r\n",
       "data cannot be decompressed ("},
      {"bomb", RepeatedHeaderAnswer(4u << 20),
       "inflates to more than 1048576 bytes (a decompression bomb); the connection is closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeNntp fake;
    fake.On("capabilities", kCaps);
    fake.On("COMPRESS DEFLATE", "206 compression active\r\n");
    fake.On("xhdr", c.answer);
    TServer* s = AddServer(fake.Port());
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    ASSERT_TRUE(First(s)->Compressing());
    TRecordingProvider& p = NewProvider();
    First(s)->Request(&p, "xhdr Subject 1-100000", kReqHeaders, 100000, true);
    ASSERT_TRUE(WaitClosed(s));
    int connectionLog = 0, serverLog = 0;
    for (const auto& line : Logs()) {
      if (line.find(c.logged) == std::string::npos || line.find(" Error: the server's compressed ") == std::string::npos)
        continue;
      connectionLog += line.rfind("News0[A]: ", 0) == 0;
      serverLog += line.rfind("News0: ", 0) == 0;
    }
    EXPECT_EQ(connectionLog, 1);
    EXPECT_EQ(serverLog, 1);
    EXPECT_EQ(LogCount("News0: Compression is not used with this server in this run"), 1);
    size_t received = 0;
    for (const TPiece& piece : p.Pieces()) received += piece.data.size();
    EXPECT_LE(received, size_t{1} << 20);
    // The next connection of the run works without compression.
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    EXPECT_FALSE(First(s)->Compressing());
    EXPECT_EQ(fake.Compressed(), 1);
    gServerList->DeleteServer(s);
    std::lock_guard<std::mutex> l(gLogMutex);
    gLogLines.clear();
  }
}

}  // namespace
}  // namespace skerry::test
