// The connection thread against the fake server: receiving and completeness,
// pieces of long answers, retries, idle limits and the response handler.

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "NntpFixture.h"

namespace skerry::test {
namespace {

// A loopback port that nobody listens on.
uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port in the zeroed address is 0, so bind lets the system pick an unused one, which
  // getsockname then reads back. The socket never listens and is closed again, so a later connect
  // to that port is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

using ConnectionTest = NntpTest;

// The list answer is 48 bytes long, so the loop makes 47 connections, one for each inner cut. Cut
// 45 falls just before the terminating dot and cut 47 between the CR and LF after it, where a
// receiver that looks at one read at a time would miss the end.
TEST_F(ConnectionTest, AnswersSplitAtEveryByteAreCompleteOnce) {
  gGroupListProvider = &groups;
  TFakeNntp fake;
  const std::string list = "215 groups follow\r\nalt.a 2 1 y\r\nalt.b 5 3 n\r\n.\r\n";
  fake.On("list", list);
  for (size_t cut = 1; cut < list.size(); ++cut) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    fake.SetSplits({cut}, 5);
    TServer* s = AddServer(fake.Port());
    // The provider keeps the pieces of all rounds, so each round counts from what is already
    // there. The count has to be taken before the connection starts, since the answer is delivered
    // from another thread.
    const size_t before = groups.Count();
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    ASSERT_TRUE(RunUntil([&] { return groups.Count() == before + 1; }));
    const TPiece p = groups.Pieces().back();
    EXPECT_EQ(p.flag, kPieceWhole);
    EXPECT_EQ(p.command, "list");
    EXPECT_EQ(p.status, "215 groups follow");
    // Neither the status line nor the terminating dot is part of the data, and the CRLF of the
    // last line is dropped too.
    EXPECT_EQ(p.data, "alt.a 2 1 y\r\nalt.b 5 3 n");
    gServerList->DeleteServer(s);
  }
  // Every greeting, split as well, was processed once: one "mode reader" per connection.
  int modes = 0;
  for (const auto& c : fake.Commands()) modes += c == "mode reader";
  EXPECT_EQ(modes, fake.Connections());
}

TEST_F(ConnectionTest, EmptyMultiLineAnswerAndSingleLineAnswerGiveEmptyData) {
  gGroupListProvider = &groups;
  TFakeNntp fake;
  fake.On("list", "215 nothing\r\n.\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  ASSERT_TRUE(RunUntil([&] { return groups.Count() == 1; }));
  EXPECT_EQ(groups.Pieces()[0].data, "");
  EXPECT_EQ(groups.Pieces()[0].flag, kPieceWhole);

  TRecordingProvider& list = NewProvider();
  fake.On("group alt.a", "211 2 1 2 alt.a\r\n");
  // The last argument is false because this answer is its status line alone. The xhdr requests
  // pass true, as their answers run on to a line with a single dot.
  First(s)->Request(&list, "group alt.a", kReqGroup, 0, false);
  ASSERT_TRUE(RunUntil([&] { return list.Count() == 1; }));
  EXPECT_EQ(list.Pieces()[0].status, "211 2 1 2 alt.a");
  EXPECT_EQ(list.Pieces()[0].data, "");
  EXPECT_EQ(list.Pieces()[0].command, "group alt.a");
}

TEST_F(ConnectionTest, LongHeaderAnswerArrivesInWholeLinePieces) {
  TFakeNntp fake;
  std::string lines;
  const int count = 30000;  // about 750 KB
  for (int i = 1; i <= count; ++i) lines += std::to_string(i) + " Subject line number " + std::to_string(i) + "\r\n";
  fake.On("xhdr", "221 Subject header follows\r\n" + lines + ".\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  std::atomic<int> ready{0};
  // Called while the test thread waits, hence the atomic. Only the final piece makes the
  // connection ready, and the counter is raised after that, so once it is 1 the list of pieces is
  // complete.
  list.onPiece = [&](TRHandler*, TConnection* c, const TPiece& p) {
    if (p.flag != kPieceMore) {
      c->ConnectionReady();
      ++ready;
    }
  };
  First(s)->Request(&list, "xhdr subject 1-30000", kReqHeaders, count, true);
  ASSERT_TRUE(RunUntil([&] { return ready == 1; }));
  const auto pieces = list.Pieces();
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].flag, i + 1 < pieces.size() ? kPieceMore : kPieceLast);
    EXPECT_EQ(pieces[i].status, "221 Subject header follows");
    EXPECT_EQ(pieces[i].command, "xhdr subject 1-30000");
    EXPECT_NE(pieces[i].data.substr(0, 3), "221");
    // A piece comes without the CRLF of its last line. It is put back between two pieces here, and
    // once more after the last one when the result is compared with what the server sent.
    if (i) joined += "\r\n";
    joined += pieces[i].data;
  }
  EXPECT_EQ(joined + "\r\n", lines);
  // Line feeds counted: the header lines, the status line and the terminating line.
  EXPECT_EQ(gConnStatus[First(s)->Slot].TotalExpected.load(), count + 2);
}

TEST_F(ConnectionTest, ArticleBufferGrowsToTheAnswer) {
  TFakeNntp fake;
  const std::string body(300000, 'x');
  fake.On("body", "222 0 <a@b> body\r\n" + body + "\r\n.\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  // The size given here, 1000, is far below the 300000 bytes that arrive, so a buffer made to fit
  // it has to grow. Unlike a long header answer, the article still comes as one whole piece.
  First(s)->RequestArticle(&list, "body <a@b>", "a.rar", 1000);
  ASSERT_TRUE(RunUntil([&] { return list.Count() == 1; }));
  EXPECT_EQ(list.Pieces()[0].flag, kPieceWhole);
  EXPECT_EQ(list.Pieces()[0].data, body);
}

// The buffers of earlier answers are received into again: a later answer
// gets exactly its own bytes, whatever was in the buffer before, and a long
// header answer still comes in pieces of at most 256 KB after a larger
// article buffer came back.
TEST_F(ConnectionTest, ReusedBuffersGiveEachAnswerItsOwnBytes) {
  TFakeNntp fake;
  // The sizes fall and rise again and each body has its own letter, so a wrong length or bytes
  // left from an earlier answer show up in the comparison.
  const std::vector<std::string> bodies = {std::string(600000, 'a'), std::string(10000, 'b'), std::string(300000, 'c'),
                                           std::string(700000, 'd')};
  for (size_t i = 0; i < bodies.size(); ++i)
    fake.On("body <" + std::to_string(i) + "@b>",
            "222 0 <" + std::to_string(i) + "@b> body\r\n" + bodies[i] + "\r\n.\r\n");
  std::string lines;
  for (int i = 1; i <= 30000; ++i) lines += std::to_string(i) + " Subject line number " + std::to_string(i) + "\r\n";
  fake.On("xhdr", "221 Subject header follows\r\n" + lines + ".\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  std::atomic<size_t> next{0};
  // Each answer asks for the next one from the handler, as the article lists do.
  list.onPiece = [&](TRHandler*, TConnection* c, const TPiece& p) {
    if (p.flag == kPieceMore) return;
    // The counter holds the number of answers finished before this one. After body 0 it is 0, so
    // body 1 is requested; after body 3 it is 3, so i is 4 and the headers follow. Their last
    // piece gives i = 5, which only frees the connection and ends the wait below.
    const size_t i = next + 1;
    if (i < bodies.size())
      c->RequestArticle(&list, "body <" + std::to_string(i) + "@b>", "a.rar", 1000);
    else if (i == bodies.size())
      c->Request(&list, "xhdr subject 1-30000", kReqHeaders, 30000, true);
    else
      c->ConnectionReady();
    next = i;  // the last thing done here: the test may end right after it
  };
  First(s)->RequestArticle(&list, "body <0@b>", "a.rar", 1000);
  ASSERT_TRUE(RunUntil([&] { return next == bodies.size() + 1; }));
  const auto pieces = list.Pieces();
  // Four whole articles and at least three header pieces make seven. Requests are made one after
  // the other, so the pieces lie in that order and index 4 is the first header piece.
  ASSERT_GE(pieces.size(), bodies.size() + 3);
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(pieces[i].flag, kPieceWhole);
    EXPECT_TRUE(pieces[i].data == bodies[i]) << i << ": " << pieces[i].data.size() << " bytes";
  }
  std::string joined;
  for (size_t i = bodies.size(); i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].data.size(), 262144u);
    if (i > bodies.size()) joined += "\r\n";
    joined += pieces[i].data;
  }
  EXPECT_TRUE(joined + "\r\n" == lines);
}

// An answer that is complete while the handler is still busy with the one
// before (its provider has already sent the next command) waits beside the
// handler and comes next, in order; one whose provider detaches meanwhile
// does not reach it.
TEST_F(ConnectionTest, AnswerCompleteWhileTheHandlerIsBusyComesNext) {
  TFakeNntp fake;
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    // The lengths grow by 1000 so that the byte count of one answer cannot pass for that of the
    // next: answer 0 is 20023 bytes with its status and final lines, still below the 21000 that
    // the handler waits for next.
    bodies.push_back(std::string(20000 + 1000 * static_cast<size_t>(i), static_cast<char>('a' + i)));
    fake.On("body <" + std::to_string(i) + "@b>",
            "222 0 <" + std::to_string(i) + "@b> body\r\n" + bodies.back() + "\r\n.\r\n");
  }
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  std::atomic<int> handled{0};
  list.onPiece = [&](TRHandler*, TConnection* c, const TPiece&) {
    // The counter is raised at the end of the call, so here it is the index of the body being
    // handled. The next body is requested before the wait, which lets its answer complete while
    // this call still occupies the handler.
    const int i = handled;
    if (i + 1 < static_cast<int>(bodies.size()))
      c->RequestArticle(&list, "body <" + std::to_string(i + 1) + "@b>", "a.rar", 1000);
    // Still busy when the next answer is complete.
    const int32_t want = static_cast<int32_t>(bodies[static_cast<size_t>(i) + 1 < bodies.size() ? i + 1 : i].size());
    // At most 500 waits of 2 ms, about a second, so an answer that never comes cannot hang the
    // handler. The count is compared with the length of the body alone; the extra 20 ms leave time
    // for the terminating line.
    for (int k = 0; k < 500 && gConnStatus[c->Slot].CountDone.load() < want; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Body 4 has already been requested at this point. After the detach its answer must not reach
    // the provider, which is why five bodies give only four pieces.
    if (i == 3) {
      EXPECT_TRUE(c->Detach(&list));  // busy with this piece
    }
    ++handled;
  };
  First(s)->RequestArticle(&list, "body <0@b>", "a.rar", 1000);
  ASSERT_TRUE(RunUntil([&] { return handled == 4; }));
  // Gives a fifth answer, delivered in spite of the detach, time to show up before the pieces are
  // counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto pieces = list.Pieces();
  ASSERT_EQ(pieces.size(), 4u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].command, "body <" + std::to_string(i) + "@b>");
    EXPECT_TRUE(pieces[i].data == bodies[i]) << i;
  }
}

TEST_F(ConnectionTest, RefusedConnectionRetriesOnlyOnTheFirstConnection) {
  // One program second lasts 5 ms here, so the retry wait of 10 seconds takes about 50 ms.
  gNntpSecondMs = 5;
  TServer* s = AddServer(ClosedPort());
  s->SetMaxConn(3);
  s->StartConnection();
  s->StartConnection();
  s->StartConnection();
  EXPECT_EQ(s->ConnectionCount(), 3);
  // B and C end after their refusal while A stays. A second retry line from A shows that it went
  // through a whole wait and tried again.
  ASSERT_TRUE(RunUntil([&] { return s->ConnectionCount() == 1 && LogCount("News0[A]: Retrying after 10 seconds...") >= 2; }));
  EXPECT_TRUE(LogHas("News0: Error \"WSAECONNREFUSED (Connection refused)\""));
  EXPECT_EQ(LogCount("News0[B]: Retrying after 10 seconds..."), 1);  // then it ended
  EXPECT_GE(s->State(), kSrvRetrying);
  s->Disconnect();
  EXPECT_EQ(s->ConnectionCount(), 0);
  EXPECT_EQ(s->State(), kSrvDisconnected);
}

// A stop request wakes the thread from its waits at once: with one "second"
// of ten minutes, Disconnect returns long before a single wait could end.
TEST_F(ConnectionTest, StoppingWakesTheConnectionFromItsWaits) {
  constexpr uint32_t kSecond = 600000;
  // The bound is half of one such second, five minutes. A stop that had to sit out even a single
  // one-second wait would exceed it.
  const auto quick = [](const std::chrono::steady_clock::duration& d) { return d < std::chrono::milliseconds(kSecond / 2); };
  TFakeNntp fake;
  fake.On("xhdr", kFakeSilence);
  TServer* ready = AddServer(fake.Port());
  TServer* waiting = AddServer(fake.Port());
  ready->StartConnection();
  waiting->StartConnection();
  ASSERT_TRUE(WaitReady(ready));
  ASSERT_TRUE(WaitReady(waiting));
  // Raised only after both logins, which would otherwise crawl at this scale too.
  gNntpSecondMs = kSecond;
  TRecordingProvider& list = NewProvider();
  First(waiting)->Request(&list, "xhdr subject 1-10", kReqHeaders, 10, true);
  // The request must have reached the server before the stop, or the second connection would be
  // idle like the first. The fake stays silent on it, so the connection keeps waiting.
  ASSERT_TRUE(RunUntil([&] { return fake.Commands().size() >= 2 && fake.Commands().back() == "xhdr subject 1-10"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the short waits begun before are over
  // Both sit in a long readiness wait now: one idle, one waiting for its answer.
  for (TServer* s : {ready, waiting}) {
    const auto t0 = std::chrono::steady_clock::now();
    s->Disconnect();
    EXPECT_TRUE(quick(std::chrono::steady_clock::now() - t0));
    EXPECT_EQ(s->ConnectionCount(), 0);
  }
  // A request cut off by Disconnect delivers nothing to its provider, not even an empty piece.
  EXPECT_EQ(list.Count(), 0u);

  // A refused first connection counts down its retry wait of 10 such seconds.
  gNntpSecondMs = 5;
  TServer* refused = AddServer(ClosedPort());
  refused->StartConnection();
  ASSERT_TRUE(RunUntil([&] { return LogHas("[A]: Retrying after 10 seconds..."); }));
  gNntpSecondMs = kSecond;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  refused->Disconnect();
  EXPECT_TRUE(quick(std::chrono::steady_clock::now() - t0));
  EXPECT_EQ(refused->ConnectionCount(), 0);
}

TEST_F(ConnectionTest, LettersFillTheGaps) {
  gNntpSecondMs = 5;
  TServer* s = AddServer(ClosedPort());
  s->SetMaxConn(3);
  // Connections A and C are open.
  gConnStatus[0].Server = s;
  gConnStatus[0].Letter = 'A';
  gConnStatus[1].Server = s;
  gConnStatus[1].Letter = 'C';
  s->StartConnection();
  ASSERT_EQ(s->ConnectionCount(), 1);
  EXPECT_EQ(First(s)->Letter, 'B');
  EXPECT_EQ(First(s)->Slot, 2);
  s->Disconnect();
  // These entries belong to no connection, so Disconnect does not clear them. Left in place they
  // would keep two slots taken and point to this server after the test.
  gConnStatus[0].Wipe();
  gConnStatus[1].Wipe();
}

TEST_F(ConnectionTest, IdleLimitsAreShorterWhileAnAnswerIsAwaited) {
  // At 10 ms per second the idle limit of 240 seconds passes in about 2.4 s of real time.
  gNntpSecondMs = 10;
  TFakeNntp fake;
  fake.On("xhdr", kFakeSilence);
  TServer* idle = AddServer(fake.Port());
  TServer* waiting = AddServer(fake.Port());
  idle->StartConnection();
  waiting->StartConnection();
  ASSERT_TRUE(WaitReady(idle));
  ASSERT_TRUE(WaitReady(waiting));
  TRecordingProvider& list = NewProvider();
  First(waiting)->Request(&list, "xhdr subject 1-10", kReqHeaders, 10, true);
  // The order of the two waits is the point: the connection with an open request has to close
  // first, while the idle one, started just before it, is still there.
  ASSERT_TRUE(WaitClosed(waiting));
  EXPECT_EQ(idle->ConnectionCount(), 1);  // 240 silent seconds are not over yet
  ASSERT_TRUE(WaitClosed(idle));
  EXPECT_TRUE(LogHas("News0: Connection A closed "));
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(ConnectionTest, ProviderExceptionsAreLoggedAndTheConnectionCarriesOn) {
  TFakeNntp fake;
  const std::string longLine(2000, 'q');
  fake.On("xhdr subject 1-1", "221 ok\r\n" + longLine + "\r\n.\r\n");
  fake.On("xhdr subject 2-2", "221 ok\r\n2 short\r\n.\r\n");
  fake.On("group", "411 no such group\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  // The connection is made ready before the throw, as nothing after the throw runs. The loop below
  // relies on this: it sends the next command on the same connection once it is ready again.
  list.onPiece = [](TRHandler*, TConnection* c, const TPiece&) {
    c->ConnectionReady();
    throw std::runtime_error("bad answer");
  };
  TConnection* c = First(s);
  for (const char* cmd : {"xhdr subject 1-1", "xhdr subject 2-2"}) {
    const size_t before = list.Count();
    c->Request(&list, cmd, kReqHeaders, 1, true);
    ASSERT_TRUE(RunUntil([&] { return list.Count() == before + 1 && c->IsReady(); }));
  }
  c->Request(&list, "group x", kReqGroup, 0, false);
  ASSERT_TRUE(RunUntil([&] { return list.Count() == 3 && c->IsReady(); }));
  auto entries = home.ErrorLogEntries();
  // The piece is recorded and the connection ready before the exception is logged, so the entries
  // may lag behind and are polled for.
  ASSERT_TRUE(RunUntil([&] { return (entries = home.ErrorLogEntries()).size() == 3; }));
  // A long answer is logged by its length only: 8 bytes of status line with its CRLF plus 2000
  // characters make 2008, without the final CRLF. The short answers that follow are logged with
  // their text, which here includes the status line.
  EXPECT_NE(entries[0].find("Exception \"bad answer\" in TRHandler.Execute! FResponse=\"221 ok\", "
                            "FParam=\"xhdr subject 1-1\", StrLen(FData)=2008"),
            std::string::npos);
  EXPECT_EQ(entries[0].find("qqqq"), std::string::npos);
  EXPECT_NE(entries[1].find("Exception \"bad answer\" in TRHandler.Execute!\r\nFResponse=\"221 ok\"\r\n"
                            "FParam=\"xhdr subject 2-2\"\r\nFData=\"221 ok\r\n2 short\""),
            std::string::npos);
  EXPECT_NE(entries[2].find("FParam=\"group x\"\r\nFData=\"411 no such group"), std::string::npos);
}

TEST_F(ConnectionTest, ShowArticleRunsOnTheMainThreadAndWaits) {
  TFakeNntp fake;
  fake.On("article", "220 1 <a@b>\r\nbody\r\n.\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // Static, because the display hook captures nothing and can reach only objects with static
  // storage.
  static std::atomic<int> shown{0};
  static std::atomic<bool> onMain{false};
  static TMainQueue* queue;
  queue = &home.mainQueue;
  gArticleDisplayHook = [](TRHandler* h) {
    onMain = queue->IsMainThread();
    // Packs both results into one number: the display mode times 10, plus 1 when the error text
    // matches.
    shown = h->DisplayMode() * 10 + (h->ErrorText() == "CRC mismatch");
  };
  TRecordingProvider& list = NewProvider();
  std::atomic<int> after{0};
  list.onPiece = [&](TRHandler* h, TConnection*, const TPiece&) {
    h->ShowDecodingError(nullptr, "CRC mismatch");
    // Read straight after the call. If ShowDecodingError returned before the hook had run, this
    // would still be 0 and the wait below would fail.
    after = shown.load();
  };
  First(s)->RequestArticle(&list, "article 1", "a", 10);
  ASSERT_TRUE(RunUntil([&] { return after != 0; }));
  EXPECT_EQ(after, kDmDecodingError * 10 + 1);
  EXPECT_TRUE(onMain);
}

TEST_F(ConnectionTest, OverlongLineEndsTheConnectionWithALoggedError) {
  TFakeNntp fake;
  // The second line has no line end and no terminating dot follows, so the length limit is the
  // only thing that can end this answer.
  fake.On("xhdr", "221 ok\r\n" + std::string(TConnection::kMaxLineLength + 100, 'z'));
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  First(s)->Request(&list, "xhdr subject 1-5", kReqHeaders, 5, true);
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_TRUE(LogHas("Exception Answer line longer than"));
}

}  // namespace
}  // namespace skerry::test
