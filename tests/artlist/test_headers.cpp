// Header retrieval through real connections to the fake news server: GROUP and
// XHDR answers, the merge of two servers by Message-ID, expiry, renumbering,
// the Lines size rules, empty answers, the two server options and long answers
// delivered in several pieces. A small stand-in for the dispatcher offers every
// ready connection to the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "articles/ArtList.h"
#include "nntp/NntpFixture.h"

namespace skerry::test {
namespace {

// One server's view of the group: number -> headers; answers GROUP and XHDR from it.
struct TFakeGroup {
  struct TArt {
    std::string id, subject, from = "poster <p@x>", date = "Tue, 02 Jan 2024 03:04:05 +0000";
    int lines = 100;
  };
  std::mutex mutex;
  std::map<int, TArt> arts;
  int lowOverride = 0;  // a low number below the lowest held article (0 = the lowest)
  std::set<std::string> emptyHeaders;    // "xhdr <header>" answers with no lines
  std::set<std::string> refusedHeaders;  // "xhdr <header>" is answered "503 ..."
  std::set<std::string> noValueHeaders;  // "xhdr <header>" answers "(none)" for every article
  std::map<std::string, std::set<int>> omit;  // header -> numbers whose line the server leaves out

  void Put(int n, const std::string& id, const std::string& subject, int lines = 100) {
    std::lock_guard<std::mutex> l(mutex);
    arts[n] = TArt{id, subject};
    arts[n].lines = lines;
  }
  void Erase(int n) {
    std::lock_guard<std::mutex> l(mutex);
    arts.erase(n);
  }
  std::string Answer(const std::string& command) {
    std::lock_guard<std::mutex> l(mutex);
    if (command.rfind("group ", 0) == 0) {
      if (arts.empty()) return "211 0 1 0 " + command.substr(6) + "\r\n";
      const int low = lowOverride ? lowOverride : arts.begin()->first;
      return "211 " + std::to_string(arts.size()) + " " + std::to_string(low) + " " +
             std::to_string(arts.rbegin()->first) + " " + command.substr(6) + "\r\n";
    }
    if (command.rfind("xhdr ", 0) != 0) return {};
    const size_t sp = command.find(' ', 5), dash = command.find('-', sp);
    const std::string header = command.substr(5, sp - 5);
    const int from = std::stoi(command.substr(sp + 1, dash - sp - 1));
    const int to = std::stoi(command.substr(dash + 1));
    if (refusedHeaders.count(header)) return "503 program fault - command not performed\r\n";
    std::string out = "221 " + header + " fields follow\r\n";
    if (!emptyHeaders.count(header))
      for (auto it = arts.lower_bound(from); it != arts.end() && it->first <= to; ++it) {
        if (omit.count(header) && omit[header].count(it->first)) continue;
        const TArt& a = it->second;
        const std::string& v = header == "Message-ID" ? a.id
                               : header == "Subject"  ? a.subject
                               : header == "From"     ? a.from
                               : header == "Date"     ? a.date
                               : noValueHeaders.count(header) ? std::string("(none)")
                                                              : std::to_string(a.lines);
        out += std::to_string(it->first) + " " + v + "\r\n";
      }
    return out + ".\r\n";
  }
};

std::atomic<TArtList*> gOffered{nullptr};

// The dispatcher's part for header retrieval: a ready connection is offered to the list.
void OfferToList(TConnection* c) {
  if (TArtList* list = gOffered.load()) list->OfferHeaders(c);
}

// The dispatcher's run: servers without a connection open one, ready ones are offered.
void Dispatch() {
  for (int i = 0; i < gServerList->Count(); ++i) {
    TServer* s = gServerList->Items(i);
    if (s->ConnectionCount() == 0) s->StartConnection();
    for (TConnection* c : s->Connections())
      if (c->IsReady()) OfferToList(c);
  }
}

class HeadersTest : public NntpTest {
 protected:
  HeadersTest() {
    group.Name = "alt.bin";
    group.Flags = (group.Flags.load() | (1u << kGfFromColumn) | (1u << kGfDateColumn)) & ~(1u << kGfFileCheck);
    gConnectionReadyHook = OfferToList;
    gArtListLinks.Dispatch = Dispatch;
  }
  ~HeadersTest() override {
    gOffered = nullptr;
    gArtListLinks.Dispatch = nullptr;
    for (int i = 0; i < gServerList->Count(); ++i) gServerList->Items(i)->Disconnect();
    for (int i = 0; i < gServerList->Count(); ++i) WaitClosed(gServerList->Items(i));
    if (list) {
      RunUntil([this] { return list->ThreadCount() == 0; });
      list->RemoveWindow(&window);
    }
  }
  TServer* Serve(TFakeNntp& fake, TFakeGroup& model, uint16_t flags = kSfAlways) {
    fake.SetHandler([&model](const std::string& c, int) { return model.Answer(c); });
    TServer* s = AddServer(fake.Port(), flags);
    s->SetMaxConn(1);
    return s;
  }
  // Opens the list and connects every server; returns when every server is done and the part check ran.
  bool FirstRefresh() {
    list = new TArtList(&group, &window);
    gOffered = list;
    Dispatch();
    return WaitDone();
  }
  bool Refresh() {
    list->StartRefresh();
    return WaitDone();
  }
  bool WaitDone() {
    const uint32_t all = (1u << gServerList->Count()) - 1;
    auto done = [&] {
      TReadLock l(list->ListLock());
      return list->Done();
    };
    const bool ok = RunUntil([&] { return done() == all && list->ThreadCount() == 0 && list->Ready(); }, 60000);
    if (!ok)
      for (const auto& line : Logs()) std::printf("%s\n", line.c_str());
    return ok;
  }
  TArticle* Find(const std::string& id) {
    TReadLock l(list->ListLock());
    int32_t i;
    return list->FindByMessageId(id, i) ? list->Item(i) : nullptr;
  }
  static int CountCommands(const TFakeNntp& fake, const std::string& prefix) {
    int n = 0;
    for (const auto& c : fake.Commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup group;
  TArtList* list = nullptr;
};

extern const char* const kExpectedSequence;

std::string Id(int i) { return "<m" + std::to_string(i) + "@x>"; }
std::string Subject(int i) { return "post " + std::to_string(i) + " - \"f" + std::to_string(i) + ".rar\" yEnc (1/2)"; }

// Two servers carry one group under different numbers; B's answers arrive cut at odd bytes.
TEST_F(HeadersTest, TwoServersAreMergedByMessageId) {
  TFakeNntp fa, fb;
  TFakeGroup a, b;
  for (int i = 1; i <= 8; ++i)
    if (i != 4) a.Put(i, Id(i), Subject(i));  // number 4 is missing in the middle of A's range
  for (int i = 5; i <= 12; ++i) b.Put(100 + i, Id(i), Subject(i));
  fb.SetSplits({1, 3, 17, 40, 41, 90}, 5);
  Serve(fa, a);
  Serve(fb, b);
  ASSERT_TRUE(FirstRefresh());
  EXPECT_EQ(list->Count(), 11);  // m1..m12 without m4
  EXPECT_EQ(Find(Id(4)), nullptr);
  TArticle* shared = Find(Id(6));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->ServerNumber(0), 6);
  EXPECT_EQ(shared->ServerNumber(1), 106);
  EXPECT_EQ(shared->FFileName.view(), "f6.rar");
  EXPECT_EQ(shared->FPart, 1);
  EXPECT_EQ(shared->FParts, 2);
  EXPECT_NE(shared->FDate, 0);
  EXPECT_EQ(shared->FFrom.view(), "poster <p@x>");
  // The subjects name yEnc posts: the Lines values count yEnc lines.
  EXPECT_EQ(shared->FPartSize, (100 - 3) * 126);
  TArticle* onlyA = Find(Id(2));
  ASSERT_TRUE(onlyA);
  EXPECT_EQ(onlyA->FPartSize, (100 - 3) * 126);
  EXPECT_EQ(onlyA->ServerMask(), 1u);
  EXPECT_EQ(Find(Id(12))->ServerMask(), 2u);
  EXPECT_EQ(list->Base(0), 1);
  EXPECT_EQ(list->Base(1), 105);
  EXPECT_EQ(list->ServerArts(0)[3], nullptr);
  // Authors of one server share one string.
  EXPECT_TRUE(Find(Id(1))->FFrom.Identity() == Find(Id(2))->FFrom.Identity());
}

// The Lines rules across servers: a copy far smaller than the known size expires on its
// server; a copy far larger expires the article on every other server.
TEST_F(HeadersTest, LinesExpireACopyBySize) {
  TFakeNntp fa, fb;
  TFakeGroup a, b;
  a.Put(1, Id(1), Subject(1), 1000);
  a.Put(2, Id(2), Subject(2), 1000);
  a.Put(3, Id(3), Subject(3), 1000);
  b.Put(1, Id(1), Subject(1), 100);   // too small: expires on B
  b.Put(2, Id(2), Subject(2), 4500);  // too large: expires on A
  b.Put(3, Id(3), Subject(3), 1001);  // close enough: stays on both
  Serve(fa, a);
  Serve(fb, b);
  ASSERT_TRUE(FirstRefresh());
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(Find(Id(1))->ServerMask(), 1u);
  EXPECT_EQ(Find(Id(2))->ServerMask(), 2u);
  EXPECT_EQ(Find(Id(2))->FPartSize, (4500 - 3) * 126);
  EXPECT_EQ(Find(Id(3))->ServerMask(), 3u);
}

// A second refresh: articles expired at the front and in the middle, new ones at the end.
// Then the server renumbers: every article of it is dropped and read again from scratch.
TEST_F(HeadersTest, RefreshExpiresAndRenumberingStartsOver) {
  TFakeNntp fa;
  TFakeGroup a;
  for (int i = 1; i <= 10; ++i) a.Put(i, Id(i), Subject(i));
  Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  ASSERT_EQ(list->Count(), 10);

  a.Erase(1);
  a.Erase(2);
  a.Erase(6);
  a.Put(11, Id(11), Subject(11));
  ASSERT_TRUE(Refresh());
  // The new range starts at the last held number, so its Message-ID is checked again.
  EXPECT_TRUE(fa.HasCommand("xhdr Message-ID 10-11"));
  // The availability check covers the whole held range.
  EXPECT_TRUE(fa.HasCommand("xhdr Lines 3-11"));
  EXPECT_EQ(list->Base(0), 3);
  for (int gone : {1, 2, 6}) EXPECT_TRUE(Find(Id(gone))->FFlags & afExpired) << gone;
  EXPECT_EQ(Find(Id(11))->ServerNumber(0), 11);
  EXPECT_EQ(Find(Id(7))->ServerNumber(0), 7);
  EXPECT_FALSE(Find(Id(7))->FFlags & afExpired);

  // Renumbered: number 11 now holds another article, the old ones moved up by 100.
  {
    std::lock_guard<std::mutex> l(a.mutex);
    a.arts.clear();
  }
  a.Put(11, Id(50), Subject(50));
  for (int i = 3; i <= 11; ++i)
    if (i != 6) a.Put(100 + i, Id(i), Subject(i));
  const int groups = CountCommands(fa, "group");
  ASSERT_TRUE(Refresh());
  EXPECT_NE(home.ErrorLog().find("Warning! Article MessageID mismatch on server News0, article# 11! Old MessageID is " +
                                 Id(11) + ", now received " + Id(50) + "! Expiring all articles!"),
            std::string::npos);
  // Read again from scratch in the same refresh: the articles found under their new
  // numbers (their flags kept), nothing stale.
  EXPECT_EQ(CountCommands(fa, "group"), groups + 2);
  EXPECT_EQ(Find(Id(7))->ServerNumber(0), 107);
  EXPECT_FALSE(Find(Id(7))->FFlags & afExpired);
  EXPECT_EQ(Find(Id(50))->ServerNumber(0), 11);
}

// Servers that keep no Lines headers answer "xhdr Lines" with nothing (or with no
// value) for a range they hold: ":lines", the line count the server keeps itself, is
// asked for the same range instead, and from then on for that server in this run. A
// server that gives neither gets no availability check. Only a server that has given
// Lines values for the group has an empty answer remove the range.
TEST_F(HeadersTest, ServersWithoutLinesValues) {
  const std::string kOverview =
      "101 caps\r\nVERSION 2\r\nLIST ACTIVE OVERVIEW.FMT\r\n.\r\n";
  struct TCase {
    const char* what;
    std::set<std::string> empty, refused, noValue;
    bool overview;       // the server lists the line count in its overview format
    bool sizes;          // part sizes are known after the first refresh
    int linesAsked;      // "xhdr Lines" commands in both refreshes
    int metaAsked;       // "xhdr :lines" commands in both refreshes
    const char* logged;  // in the server's log, once
  } cases[] = {
      {"no Lines headers", {"Lines"}, {}, {}, false, true, 1, 2, "The server gives no Lines headers"},
      {"no Lines values", {}, {}, {"Lines"}, false, true, 1, 2, "The server gives no Lines headers"},
      {"no Lines headers, :lines refused", {"Lines"}, {":lines"}, {}, false, false, 1, 1,
       "The server gives no Lines values (neither"},
      {"no Lines headers, no :lines values", {"Lines", ":lines"}, {}, {}, false, false, 1, 1,
       "The server gives no Lines values (neither"},
      {"overview format lists the line count", {}, {}, {}, true, true, 0, 2,
       "Lines values are asked for as \":lines\" (the server lists"},
      {"overview format lists it, :lines refused", {}, {":lines"}, {}, true, true, 2, 1,
       "The server gives no \":lines\" values"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> l(gLogMutex);
      gLogLines.clear();
    }
    auto fa = std::make_unique<TFakeNntp>();
    TFakeGroup a;
    for (int i = 1; i <= 5; ++i) a.Put(i, Id(i), Subject(i));
    a.emptyHeaders = c.empty;
    a.refusedHeaders = c.refused;
    a.noValueHeaders = c.noValue;
    if (c.overview) {
      fa->On("capabilities", kOverview);
      fa->On("list overview.fmt", "215 order\r\nSubject:\r\nFrom:\r\nBytes:\r\nLines:\r\n.\r\n");
    }
    TServer* s = Serve(*fa, a);
    ASSERT_TRUE(FirstRefresh());
    a.Put(6, Id(6), Subject(6));
    ASSERT_TRUE(Refresh());
    for (int i = 1; i <= 6; ++i) {
      TArticle* art = Find(Id(i));
      ASSERT_TRUE(art) << i;
      EXPECT_FALSE(art->FFlags & afExpired) << i;
      EXPECT_EQ(art->ServerNumber(0), i);
      EXPECT_EQ(art->FPartSize, c.sizes ? (100 - 3) * 126 : 0) << i;
    }
    EXPECT_EQ(CountCommands(*fa, "xhdr Lines"), c.linesAsked);
    EXPECT_EQ(CountCommands(*fa, "xhdr :lines"), c.metaAsked);
    EXPECT_EQ(LogCount("News0: " + std::string(c.logged)), 1);
    s->Disconnect();
    WaitClosed(s);
    RunUntil([this] { return list->ThreadCount() == 0; });
    gOffered = nullptr;
    list->RemoveWindow(&window);
    list = nullptr;
    gServerList->DeleteServer(s);
  }
}

// A server that has given Lines values for the group and then answers the availability
// check with nothing no longer holds those articles.
TEST_F(HeadersTest, EmptyLinesAnswerAfterLinesValuesRemovesTheRange) {
  TFakeNntp fa;
  TFakeGroup a;
  for (int i = 1; i <= 5; ++i) a.Put(i, Id(i), Subject(i));
  Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  a.emptyHeaders = {"Lines"};
  a.Put(6, Id(6), Subject(6));  // a new article brings the availability check
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(fa.HasCommand("xhdr Lines 1-6"));
  EXPECT_FALSE(fa.HasCommand("xhdr :lines"));
  for (int i = 1; i <= 6; ++i) {
    TArticle* art = Find(Id(i));
    ASSERT_TRUE(art);
    EXPECT_TRUE(art->FFlags & afExpired) << i;
    EXPECT_EQ(art->ServerMask(), 0u);
  }
}

// A refused XHDR (an error status, no lines) removes nothing; that header is not asked
// for again in the refresh, and the other headers are still read.
TEST_F(HeadersTest, RefusedAnswerRemovesNothingAndSkipsOnlyItsHeader) {
  TFakeNntp fa;
  TFakeGroup a;
  for (int i = 1; i <= 5; ++i) a.Put(i, Id(i), Subject(i));
  Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  a.refusedHeaders = {"Lines"};
  a.Put(6, Id(6), Subject(6));  // new articles bring the availability check
  const int before = CountCommands(fa, "xhdr Lines");
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(fa.HasCommand("xhdr Lines 1-6"));
  EXPECT_EQ(CountCommands(fa, "xhdr Lines"), before + 1);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(Find(Id(i))->ServerNumber(0), i) << i;
  EXPECT_EQ(LogCount("Header request \"xhdr Lines 1-6\" refused: 503"), 1);
  EXPECT_EQ(Find(Id(6))->FFileName.view(), "f6.rar") << "the subject of the new article is read";
  EXPECT_NE(Find(Id(6))->FDate, 0);
}

// "Skip cached headers availability check": Lines only for the new range.
// "Minimize amount of header download data": no availability check at all.
TEST_F(HeadersTest, ServerOptionsLimitTheLinesRequests) {
  TFakeNntp fa, fb;
  TFakeGroup a, b;
  for (int i = 1; i <= 6; ++i) {
    a.Put(i, Id(i), Subject(i));
    b.Put(i, Id(100 + i), Subject(100 + i));
  }
  Serve(fa, a, kSfAlways | kSfSkipCacheCheck);
  Serve(fb, b, kSfAlways | kSfMinimizeHeaders);
  ASSERT_TRUE(FirstRefresh());
  EXPECT_EQ(list->Count(), 12);
  a.Put(7, Id(7), Subject(7));
  b.Put(7, Id(107), Subject(107));
  b.Erase(2);
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(fa.HasCommand("xhdr Lines 6-7"));
  EXPECT_FALSE(fa.HasCommand("xhdr Lines 1-7"));
  EXPECT_EQ(CountCommands(fb, "xhdr Lines 1-"), 1) << "only the first refresh asks for every Lines value";
  // Without the availability check the article that left B stays.
  EXPECT_FALSE(Find(Id(102))->FFlags & afExpired);
  // Minimised batches ask for nothing already known: no subject is asked for twice.
  EXPECT_EQ(CountCommands(fb, "xhdr Subject 1-"), 1);
  EXPECT_EQ(Find(Id(107))->ServerNumber(1), 7);
  EXPECT_EQ(Find(Id(7))->ServerNumber(0), 7);
}

// Answers longer than the connection's buffer arrive in several pieces: lines at the
// piece boundaries and numbers missing around them are handled as in one answer.
TEST_F(HeadersTest, LongAnswersInPieces) {
  TFakeNntp fa;
  TFakeGroup a;
  constexpr int kCount = 12000;
  {
    std::lock_guard<std::mutex> l(a.mutex);
    for (int i = 1; i <= kCount; ++i)
      if (i % 7 != 3) {
        a.arts[i] = TFakeGroup::TArt{"<a-long-message-id-to-fill-the-buffer-" + std::to_string(i) + "@x>",
                                     Subject(i)};
        a.arts[i].lines = 50 + i % 90;
        if (i % 1000 == 500) a.arts[i].date = "bad " + std::to_string(i);
      }
  }
  fa.SetSplits({1, 4096, 100000, 200000}, 2);
  Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  int expected = 0;
  for (int i = 1; i <= kCount; ++i) expected += i % 7 != 3;
  EXPECT_EQ(list->Count(), expected);
  TReadLock l(list->ListLock());
  const auto& arts = list->ServerArts(0);
  ASSERT_EQ(static_cast<int>(arts.size()), kCount);
  for (int i = 1; i <= kCount; ++i) {
    TArticle* art = arts[static_cast<size_t>(i - 1)];
    if (i % 7 == 3) {
      ASSERT_EQ(art, nullptr) << i;
      continue;
    }
    ASSERT_TRUE(art) << i;
    ASSERT_EQ(art->ServerNumber(0), i);
    const int lines = 50 + i % 90;
    ASSERT_EQ(art->FPartSize, SizeFromYencLines(lines)) << i;
    ASSERT_EQ(art->FFileName.view(), "f" + std::to_string(i) + ".rar") << i;
    ASSERT_NE(art->FDate, 0) << i;
  }
  // The dates of a long answer are parsed on several threads; the values they cannot read
  // are logged in the order of the lines.
  std::vector<std::string> bad;
  for (const std::string& e : home.ErrorLogEntries())
    if (e.find("Unable to parse time") != std::string::npos) bad.push_back(e);
  std::vector<int> badDates;
  for (int i = 500; i <= kCount; i += 1000)
    if (i % 7 != 3) badDates.push_back(i);
  ASSERT_EQ(bad.size(), badDates.size());
  for (size_t j = 0; j < bad.size(); ++j)
    EXPECT_NE(bad[j].find("Unable to parse time \"bad " + std::to_string(badDates[j]) + "\"!"), std::string::npos)
        << bad[j];
}


// A refresh of several thousand articles needs many batches of every header; the
// server leaves some values out, so batches are asked again, skipped and end early.
// The exact sequence of commands is fixed: the batch order and ranges must not change.
TEST_F(HeadersTest, MultiBatchRefreshSendsTheSameCommands) {
  // Batches of the budget that stands before any answer has been measured.
  gNntpMeasureAnswers = false;
  struct TRestore {
    ~TRestore() { gNntpMeasureAnswers = true; }
  } restore;
  TFakeNntp fa;
  TFakeGroup a;
  constexpr int kCount = 6000;
  {
    std::lock_guard<std::mutex> l(a.mutex);
    for (int i = 1; i <= kCount; ++i) {
      if (i % 97 == 5) continue;
      a.arts[i] = TFakeGroup::TArt{Id(i), Subject(i)};
      a.arts[i].lines = 30 + i % 50;
      if (i % 331 == 7) a.omit["Message-ID"].insert(i);
      if (i % 89 == 11) a.omit["Lines"].insert(i);
      if (i % 13 == 2 || (i > 2000 && i < 2600)) a.omit["Subject"].insert(i);
      if (i % 17 == 3) a.omit["From"].insert(i);
      if (i % 19 == 4) a.omit["Date"].insert(i);
    }
  }
  Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  {
    std::lock_guard<std::mutex> l(a.mutex);
    for (int i = 1; i <= 300; ++i) a.arts.erase(i);
    for (int i = kCount + 1; i <= kCount + 1500; ++i) {
      a.arts[i] = TFakeGroup::TArt{Id(i), Subject(i)};
      if (i % 7 == 1) a.omit["Subject"].insert(i);
    }
  }
  ASSERT_TRUE(Refresh());
  std::string sequence;
  for (const auto& c : fa.Commands())
    if (c.rfind("xhdr ", 0) == 0 || c.rfind("group ", 0) == 0) sequence += c + "\n";
  EXPECT_EQ(sequence, kExpectedSequence);
}

// Once a large answer has shown how fast the connection is, a batch asks for as much as
// four times that rate brings in a second: here every header in one request.
TEST_F(HeadersTest, BatchesFollowTheMeasuredRate) {
  TFakeNntp fa;
  TFakeGroup a;
  constexpr int kCount = 6000;
  const std::string pad(96, 'p');
  {
    std::lock_guard<std::mutex> l(a.mutex);
    for (int i = 1; i <= kCount; ++i) a.arts[i] = TFakeGroup::TArt{"<" + pad + std::to_string(i) + "@x>", Subject(i)};
  }
  TServer* s = Serve(fa, a);
  ASSERT_TRUE(FirstRefresh());
  EXPECT_EQ(list->Count(), kCount);
  // The Message-ID answer (over 600 KB) is measured; 40,000 bytes would have asked for
  // the subjects in 14 batches.
  EXPECT_GT(First(s)->AnswerRate(), 0);
  EXPECT_EQ(CountCommands(fa, "xhdr Subject"), 1);
  EXPECT_TRUE(fa.HasCommand("xhdr Subject 1-6000"));
  EXPECT_EQ(CountCommands(fa, "xhdr From"), 1);
  EXPECT_EQ(CountCommands(fa, "xhdr Date"), 1);
  EXPECT_EQ(TArtList::BatchBudget(10000, 5000), 40000) << "never below 40,000 bytes";
}

const char* const kExpectedSequence =
    "group alt.bin\n"
    "xhdr Message-ID 1-6000\n"
    "xhdr Lines 1-6000\n"
    "xhdr Message-ID 7-2324\n"
    "xhdr Message-ID 2655-4972\n"
    "xhdr Message-ID 5303-5965\n"
    "xhdr Lines 11-2147\n"
    "xhdr Message-ID 338-1993\n"
    "xhdr Lines 367-1969\n"
    "xhdr Message-ID 669-1662\n"
    "xhdr Lines 723-2948\n"
    "xhdr Message-ID 1000-2655\n"
    "xhdr Lines 1079-3304\n"
    "xhdr Message-ID 1331-2986\n"
    "xhdr Lines 1346-3571\n"
    "xhdr Message-ID 1662-3317\n"
    "xhdr Lines 1702-3927\n"
    "xhdr Message-ID 1993-3648\n"
    "xhdr Lines 2058-4283\n"
    "xhdr Message-ID 2324-3979\n"
    "xhdr Lines 2325-4550\n"
    "xhdr Message-ID 2655-4310\n"
    "xhdr Lines 2681-4906\n"
    "xhdr Message-ID 2986-4641\n"
    "xhdr Lines 3037-4639\n"
    "xhdr Message-ID 3317-4310\n"
    "xhdr Lines 3393-5618\n"
    "xhdr Message-ID 3648-5303\n"
    "xhdr Lines 3660-5885\n"
    "xhdr Message-ID 3979-5634\n"
    "xhdr Lines 4016-5618\n"
    "xhdr Message-ID 4310-5303\n"
    "xhdr Lines 4372-5262\n"
    "xhdr Message-ID 4641-4972\n"
    "xhdr Lines 4728-4906\n"
    "xhdr Subject 1-468\n"
    "xhdr Subject 469-934\n"
    "xhdr Subject 935-1401\n"
    "xhdr Subject 1402-1867\n"
    "xhdr Subject 1868-2334\n"
    "xhdr Subject 2335-2799\n"
    "xhdr Subject 2800-3265\n"
    "xhdr Subject 3266-3732\n"
    "xhdr Subject 3733-4199\n"
    "xhdr Subject 4200-4666\n"
    "xhdr Subject 4667-5131\n"
    "xhdr Subject 5132-5597\n"
    "xhdr Subject 5598-6000\n"
    "xhdr From 1-6000\n"
    "xhdr Date 1-1186\n"
    "xhdr Date 1187-2965\n"
    "xhdr Date 2967-4146\n"
    "xhdr Date 4147-5328\n"
    "xhdr Date 5329-6000\n"
    "group alt.bin\n"
    "xhdr Message-ID 6000-7500\n"
    "xhdr Lines 301-7500\n"
    "xhdr Message-ID 301-3278\n"
    "xhdr Message-ID 3284-5936\n"
    "xhdr Message-ID 5943-5995\n"
    "xhdr Lines 367-2592\n"
    "xhdr Message-ID 669-2324\n"
    "xhdr Lines 723-2948\n"
    "xhdr Message-ID 1000-2655\n"
    "xhdr Lines 1079-3304\n"
    "xhdr Message-ID 1331-2986\n"
    "xhdr Lines 1346-3571\n"
    "xhdr Message-ID 1662-3317\n"
    "xhdr Lines 1702-3927\n"
    "xhdr Message-ID 1993-3648\n"
    "xhdr Lines 2058-4283\n"
    "xhdr Message-ID 2324-3979\n"
    "xhdr Lines 2325-4550\n"
    "xhdr Message-ID 2655-4310\n"
    "xhdr Lines 2681-4906\n"
    "xhdr Message-ID 2986-4641\n"
    "xhdr Lines 3037-5262\n"
    "xhdr Message-ID 3317-4972\n"
    "xhdr Lines 3393-5618\n"
    "xhdr Message-ID 3648-5303\n"
    "xhdr Lines 3660-5885\n"
    "xhdr Message-ID 3979-5634\n"
    "xhdr Lines 4016-5974\n"
    "xhdr Message-ID 4310-5965\n"
    "xhdr Lines 4372-5885\n"
    "xhdr Message-ID 4641-5634\n"
    "xhdr Lines 4728-5618\n"
    "xhdr Message-ID 4972-5303\n"
    "xhdr Lines 4995-5262\n"
    "xhdr Subject 301-860\n"
    "xhdr Subject 870-1419\n"
    "xhdr Subject 1429-1980\n"
    "xhdr Subject 1991-2457\n"
    "xhdr Subject 2458-2979\n"
    "xhdr Subject 2987-3539\n"
    "xhdr Subject 3551-4100\n"
    "xhdr Subject 4108-4659\n"
    "xhdr Subject 4669-5215\n"
    "xhdr Subject 5222-5774\n"
    "xhdr Subject 5780-6274\n"
    "xhdr Subject 6275-6729\n"
    "xhdr Subject 6730-7184\n"
    "xhdr Subject 7185-7500\n"
    "xhdr From 308-3272\n"
    "xhdr From 3284-5647\n"
    "xhdr From 5664-7500\n"
    "xhdr Date 308-1486\n"
    "xhdr Date 1505-3272\n"
    "xhdr Date 3310-4488\n"
    "xhdr Date 4507-5685\n"
    "xhdr Date 5704-6874\n"
    "xhdr Date 6876-7500\n";


// Answers fed to the list by hand, on connections to servers that never answer: the
// test decides what arrives in which piece, and reads the requests the list sends.
class HandFedHeaders : public NntpTest {
 protected:
  HandFedHeaders() {
    group.Name = "alt.bin";
    group.Flags = (group.Flags.load() | (1u << kGfFromColumn) | (1u << kGfDateColumn)) & ~(1u << kGfFileCheck);
  }
  ~HandFedHeaders() override {
    for (int i = 0; i < gServerList->Count(); ++i) gServerList->Items(i)->Disconnect();
    for (int i = 0; i < gServerList->Count(); ++i) WaitClosed(gServerList->Items(i));
    if (list) {
      RunUntil([this] { return list->ThreadCount() == 0; });
      list->RemoveWindow(&window);
    }
  }
  // A connected server whose fake stays silent (the cache tells servers by their host names).
  TConnection* Silent(TFakeNntp& fake, const std::string& host = "127.0.0.1") {
    fake.On("group", kFakeSilence);
    fake.On("xhdr", kFakeSilence);
    TServer* s = AddServer(fake.Port(), kSfAlways, host);
    s->SetMaxConn(1);
    s->StartConnection();
    EXPECT_TRUE(WaitReady(s));
    return First(s);
  }
  void Feed(TConnection* c, const std::string& command, std::string data, uint8_t piece = kPieceWhole) {
    list->ProcessResponse(nullptr, c, piece, command, data.data(), data.size(),
                          command.rfind("group", 0) == 0 ? command : "221 fields follow");
  }
  void Group(TConnection* c, int count) {
    list->ProcessResponse(nullptr, c, kPieceWhole, "group alt.bin", nullptr, 0,
                          "211 " + std::to_string(count) + " 1 " + std::to_string(count) + " alt.bin");
  }
  // The n-th XHDR command the fake received (from 1), once it has arrived.
  static std::vector<std::string> Xhdrs(const TFakeNntp& fake) {
    std::vector<std::string> out;
    for (const auto& c : fake.Commands())
      if (c.rfind("xhdr ", 0) == 0) out.push_back(c);
    return out;
  }
  std::string Command(const TFakeNntp& fake, size_t n) {
    RunUntil([&] { return Xhdrs(fake).size() >= n; }, 10000);
    const auto c = Xhdrs(fake);
    return c.size() >= n ? c[n - 1] : std::string("(none)");
  }
  TArticle* Find(const std::string& id) {
    TReadLock l(list->ListLock());
    int32_t i;
    return list->FindByMessageId(id, i) ? list->Item(i) : nullptr;
  }

  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup group;
  TArtList* list = nullptr;
};

// A long Message-ID answer in pieces, with another server's answer between two of them:
// every article appended so far is found between pieces (the other server's copies join
// them), and after the last piece the items are in the order of sorting the first piece
// and the new items of each later piece by themselves and merging them stably.
TEST_F(HandFedHeaders, PiecesOfAMessageIdAnswerStayFoundAndEndSorted) {
  TFakeNntp f0, f1;
  TConnection* c0 = Silent(f0);
  TConnection* c1 = Silent(f1);
  ASSERT_TRUE(c0 && c1);
  list = new TArtList(&group, &window);
  constexpr int kCount = 6000;
  // Scattered Message-IDs; some numbers repeat the one before (the same article twice on
  // the server) inside one piece, so that equal Message-IDs reach the sort; the last piece has none.
  std::vector<std::string> ids(kCount + 2);
  uint32_t r = 12345;
  for (int n = 1; n <= kCount; ++n) {
    r = r * 1103515245u + 12345u;
    ids[n] = n % 50 == 7 && n < 4100 ? ids[n - 1] : "<" + std::to_string(r % 1000003) + "." + std::to_string(n) + "@x>";
  }
  Group(c0, kCount);
  ASSERT_EQ(Command(f0, 1), "xhdr Message-ID 1-" + std::to_string(kCount));
  // Pieces of growing size: the first one fills the empty list, later ones are combined.
  const int cuts[] = {1, 300, 420, 900, 1000, 2500, 2600, 4100, kCount + 1};
  std::vector<TArticle*> expected;
  bool otherFed = false;
  for (size_t p = 0; p + 1 < std::size(cuts); ++p) {
    std::string data;
    for (int n = cuts[p]; n < cuts[p + 1]; ++n) data += std::to_string(n) + " " + ids[n] + "\r\n";
    Feed(c0, "xhdr Message-ID 1-" + std::to_string(kCount), data, p + 2 == std::size(cuts) ? kPieceLast : kPieceMore);
    // The reference order: this piece's new items sorted alone, merged behind equal older ones.
    std::vector<TArticle*> fresh;
    {
      TReadLock l(list->ListLock());
      const auto& arts = list->ServerArts(0);
      std::set<TArticle*> known(expected.begin(), expected.end());
      for (int n = cuts[p]; n < cuts[p + 1]; ++n) {
        TArticle* a = arts[static_cast<size_t>(n - 1)];
        // Only the first of two numbers with one Message-ID may lose its entry to the second.
        ASSERT_TRUE(a || ids[n] == ids[n + 1]) << n;
        if (a && known.insert(a).second) fresh.push_back(a);
      }
    }
    QuickSort(fresh.data(), static_cast<int32_t>(fresh.size()), MessageIdOrder);
    std::vector<TArticle*> merged;
    std::merge(expected.begin(), expected.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
               [](const TArticle* a, const TArticle* b) { return MessageIdOrder(a, b) < 0; });
    expected.swap(merged);
    ASSERT_EQ(list->Count(), static_cast<int32_t>(expected.size()));
    for (int n = 1; n < cuts[p + 1]; ++n) ASSERT_TRUE(Find(ids[n])) << "piece " << p << ", " << ids[n];
    if (p == 5 && !otherFed) {  // a short piece: its items wait in the run
      // The second server has the first 3000 of them (it reads while the first is between pieces).
      Group(c1, 3000);
      ASSERT_EQ(Command(f1, 1), "xhdr Message-ID 1-3000");
      std::string other;
      for (int n = 1; n <= 3000; ++n) other += std::to_string(n) + " " + ids[n] + "\r\n";
      Feed(c1, "xhdr Message-ID 1-3000", other);
      otherFed = true;
      {
        TReadLock l(list->ListLock());
        for (int n = 1; n < 3000; ++n) {
          // (An article holds one entry per server: of two numbers with one Message-ID the
          // second server keeps the later.)
          if (ids[n] == ids[n + 1] || ids[n] == ids[n - 1]) continue;
          TArticle* a = list->ServerArts(1)[static_cast<size_t>(n - 1)];
          ASSERT_TRUE(a) << n;
          // Articles the first server already gave are shared, not made twice.
          if (n < cuts[p + 1]) {
            ASSERT_EQ(a, list->ServerArts(0)[static_cast<size_t>(n - 1)]) << n;
          }
        }
      }
      // Its new articles (numbers the first server has not sent yet) are items of the list now.
      std::vector<TArticle*> freshOther;
      {
        TReadLock l(list->ListLock());
        std::set<TArticle*> known(expected.begin(), expected.end());
        for (int n = 1; n <= 3000; ++n) {
          TArticle* a = list->ServerArts(1)[static_cast<size_t>(n - 1)];
          if (a && known.insert(a).second) freshOther.push_back(a);
        }
      }
      QuickSort(freshOther.data(), static_cast<int32_t>(freshOther.size()), MessageIdOrder);
      merged.clear();
      std::merge(expected.begin(), expected.end(), freshOther.begin(), freshOther.end(), std::back_inserter(merged),
                 [](const TArticle* a, const TArticle* b) { return MessageIdOrder(a, b) < 0; });
      expected.swap(merged);
      ASSERT_EQ(list->Count(), static_cast<int32_t>(expected.size()));
      for (int n = 1; n <= 3000; ++n) ASSERT_TRUE(Find(ids[n])) << ids[n];
    }
  }
  TReadLock l(list->ListLock());
  ASSERT_EQ(list->Sorted(), list->Count());
  for (int32_t i = 0; i < list->Count(); ++i) ASSERT_EQ(list->Item(i), expected[static_cast<size_t>(i)]) << i;
}

// A Message-ID answer that found renumbered articles in its first piece, on a
// connection that was then lost: the next reading of the server is not ignored.
TEST_F(HandFedHeaders, ALostConnectionAfterAMismatchLeavesNothingBehind) {
  TFakeNntp f0;
  TConnection* c0 = Silent(f0);
  ASSERT_TRUE(c0);
  list = new TArtList(&group, &window);
  const std::string ids = "1 <a@x>\r\n2 <b@x>\r\n3 <c@x>\r\n";
  Group(c0, 3);
  Feed(c0, "xhdr Message-ID 1-3", ids);
  Feed(c0, "xhdr Lines 1-3", "1 50\r\n2 50\r\n3 50\r\n");
  Feed(c0, "xhdr Message-ID 1-3", "1 <other@x>\r\n", kPieceMore);
  EXPECT_EQ(Find("<a@x>")->ServerMask(), 0u);
  list->ConnectionLost(c0);
  Group(c0, 3);
  Feed(c0, "xhdr Message-ID 1-3", ids);
  EXPECT_EQ(Find("<a@x>")->ServerNumber(0), 1);
  EXPECT_EQ(Find("<c@x>")->ServerNumber(0), 3);
}

// GROUP numbers are read as 64-bit values: a count beyond 31 bits is cut to the
// header limit, and low and high that fit are used.
TEST_F(HandFedHeaders, AHugeCountWithUsableNumbersIsRead) {
  TFakeNntp f0;
  TConnection* c0 = Silent(f0);
  ASSERT_TRUE(c0);
  list = new TArtList(&group, &window);
  list->ProcessResponse(nullptr, c0, kPieceWhole, "group alt.bin", nullptr, 0, "211 99999999999 7 9 alt.bin");
  EXPECT_EQ(Command(f0, 1), "xhdr Message-ID 7-9");
}

// The ranges NextBatch remembers as free of candidates must not hide an entry that becomes
// a candidate again. Here the second server loses an article below the first server's
// remembered Subject range: carried by the first server alone and without a subject, it
// is asked for first again.
TEST_F(HandFedHeaders, AnEntryBecomingACandidateAgainIsAskedFor) {
  TFakeNntp f0, f1;
  TConnection* c0 = Silent(f0);
  TConnection* c1 = Silent(f1);
  ASSERT_TRUE(c0 && c1);
  list = new TArtList(&group, &window);
  const std::string ids = "1 <a@x>\r\n2 <b@x>\r\n3 <c@x>\r\n";
  const std::string lines = "1 50\r\n2 50\r\n3 50\r\n";
  Group(c0, 3);
  EXPECT_EQ(Command(f0, 1), "xhdr Message-ID 1-3");
  Feed(c0, "xhdr Message-ID 1-3", ids);
  EXPECT_EQ(Command(f0, 2), "xhdr Lines 1-3");
  Feed(c0, "xhdr Lines 1-3", lines);
  EXPECT_EQ(Command(f0, 3), "xhdr Subject 1-3");  // first pass: carried by this server alone
  Group(c1, 3);
  EXPECT_EQ(Command(f1, 1), "xhdr Message-ID 1-3");
  Feed(c1, "xhdr Message-ID 1-3", ids);
  EXPECT_EQ(Command(f1, 2), "xhdr Lines 1-3");
  Feed(c1, "xhdr Lines 1-3", lines);
  EXPECT_EQ(Command(f1, 3), "xhdr Subject 1-3");  // second pass: both servers carry them
  // The first server's answer gives dates only: no first-pass candidate left, the second
  // pass would repeat the last batch, so authors come next.
  Feed(c0, "xhdr Date 1-3", "1 Tue, 02 Jan 2024 03:04:05 +0000\r\n2 Tue, 02 Jan 2024 03:04:05 +0000\r\n"
                            "3 Tue, 02 Jan 2024 03:04:05 +0000\r\n");
  EXPECT_EQ(Command(f0, 4), "xhdr From 1-3");
  // The second server no longer has article 1.
  Feed(c1, "xhdr Lines 1-3", "2 50\r\n3 50\r\n");
  ASSERT_EQ(Find("<a@x>")->ServerMask(), 1u);
  EXPECT_EQ(Command(f1, 4), "xhdr Subject 2-3");
  // Number 1 is back on the second server, an article made by a Lines answer below every
  // range remembered there: it needs its Message-ID.
  Feed(c1, "xhdr Lines 1-1", "1 60\r\n");
  EXPECT_EQ(Command(f1, 5), "xhdr Message-ID 1-1");
  Feed(c0, "xhdr From 1-3", "1 p <p@x>\r\n2 p <p@x>\r\n3 p <p@x>\r\n");
  EXPECT_EQ(Command(f0, 5), "xhdr Subject 1-1");
}

// Line counts of yEnc posts: a subject with the word "yEnc" makes the Lines value count
// yEnc lines (126 bytes of data each after three keyword lines), whether the subject
// comes before or after the Lines answer; other posts keep the estimate for uuencoded
// lines. A single-part yEnc post that states its size keeps it and is not suspicious.
struct TYencPost {
  int number;
  const char* subject;
  int lines;
  int32_t partSize;
};
constexpr TYencPost kYencPosts[] = {
    {1, "\"pic.jpg\" yEnc (1/1) 1000000", 7937, (7937 - 3) * 126},  // a real poster's 1,000,000 bytes
    {2, "[1/2] - \"a.rar\" yEnc (2/5)", 6003, 6000 * 126},
    {3, "[2/2] - \"b.zip\" (1/3)", 3005, 135000},  // uuencoded: 45-byte lines, split at 3000
    {4, "notes about yencode.txt", 60, 60 * 45 - 90},  // "yencode" is no word "yEnc"
};

std::string YencAnswer(bool subjects) {
  std::string data;
  for (const TYencPost& p : kYencPosts)
    data += std::to_string(p.number) + " " + (subjects ? std::string(p.subject) : std::to_string(p.lines)) + "\r\n";
  return data;
}

TEST_F(HandFedHeaders, LinesOfYencPostsCountYencLines) {
  for (const bool linesFirst : {true, false}) {
    SCOPED_TRACE(linesFirst ? "Lines, then Subject" : "Subject, then Lines");
    TFakeNntp f0;
    TConnection* c0 = Silent(f0);
    ASSERT_TRUE(c0);
    list = new TArtList(&group, &window);
    Group(c0, 4);
    Feed(c0, "xhdr Message-ID 1-4", "1 <p1@x>\r\n2 <p2@x>\r\n3 <p3@x>\r\n4 <p4@x>\r\n");
    for (const bool subjects : {!linesFirst, linesFirst})
      Feed(c0, subjects ? "xhdr Subject 1-4" : "xhdr Lines 1-4", YencAnswer(subjects));
    {
      TReadLock l(list->ListLock());
      TReadLock a(list->ArtLock());
      for (const TYencPost& p : kYencPosts) {
        const TArticle* art = list->ServerArts(0)[static_cast<size_t>(p.number - 1)];
        ASSERT_TRUE(art) << p.subject;
        EXPECT_EQ(art->FPartSize, p.partSize) << p.subject;
        EXPECT_FALSE(art->FFlags & afSuspiciousSize) << p.subject;
      }
      // The byte count at the end of the subject is the file's size in either order: checked
      // against the estimate when the Lines value came first, taken as it is before.
      const TArticle* single = list->ServerArts(0)[0];
      EXPECT_EQ(single->FFileSize, 1000000);
      EXPECT_TRUE(single->FFlags & afExactSize);
    }
    RunUntil([this] { return list->ThreadCount() == 0; });
    list->RemoveWindow(&window);
    list = nullptr;
    gServerList->DeleteServer(gServerList->Items(0));
  }
}

// The availability check applies the Lines values again to cached articles, whose
// subjects are known: the estimates stay those for yEnc lines. A cache written while
// every estimate was one for uuencoded lines (an older version) gets the yEnc estimate
// without expiring anything and loses the "Suspicious size" that estimate caused; a post
// the decoder found yEnc-encoded counts yEnc lines whatever its subject says.
TEST_F(HandFedHeaders, CachedYencArticlesKeepTheirEstimates) {
  TFakeNntp f0, f1;
  TConnection* c[] = {Silent(f0), Silent(f1, "localhost")};
  ASSERT_TRUE(c[0] && c[1]);
  list = new TArtList(&group, &window);
  for (TConnection* ci : c) {  // two servers carry the same posts under the same numbers
    Group(ci, 4);
    Feed(ci, "xhdr Message-ID 1-4", "1 <p1@x>\r\n2 <p2@x>\r\n3 <p3@x>\r\n4 <p4@x>\r\n");
    Feed(ci, "xhdr Lines 1-4", YencAnswer(false));
  }
  Feed(c[0], "xhdr Subject 1-4", YencAnswer(true));
  RunUntil([this] { return list->ThreadCount() == 0; });
  {
    TReadLock l(list->ListLock());
    TWriteLock a(list->ArtLock());
    TArticle* old = list->ServerArts(0)[1];  // as an older version left part 2/5
    old->FPartSize = static_cast<int32_t>(SizeFromLines(6003));
    TArticle* single = list->ServerArts(0)[0];  // ... and the single part
    single->FPartSize = static_cast<int32_t>(SizeFromLines(7937));
    single->FFlags = (single->FFlags | afSuspiciousSize) & ~afExactSize;
    list->ServerArts(0)[3]->FFlags |= afYenc;  // the decoder saw yEnc data
  }
  list->RemoveWindow(&window);  // saves the cache
  list = new TArtList(&group, &window);
  list->LoadCache();
  RunUntil([this] { return list->ThreadCount() == 0; });
  for (TConnection* ci : c) {
    Group(ci, 4);
    Feed(ci, "xhdr Lines 1-4", YencAnswer(false));
  }
  TReadLock l(list->ListLock());
  TReadLock a(list->ArtLock());
  const int32_t expected[] = {(7937 - 3) * 126, 6000 * 126, 135000, (60 - 3) * 126};
  for (int i = 0; i < 4; ++i) {
    const TArticle* art = list->ServerArts(0)[static_cast<size_t>(i)];
    ASSERT_TRUE(art) << i;
    EXPECT_EQ(art->ServerMask(), 3u) << i;
    EXPECT_EQ(art->FPartSize, expected[i]) << i;
    EXPECT_FALSE(art->FFlags & afSuspiciousSize) << i;
  }
  EXPECT_EQ(list->ServerArts(0)[0]->FFileSize, 1000000);
}

}  // namespace
}  // namespace skerry::test
