// The engine against servers that fail in every way a server can: refusals,
// garbage, silence, hang-ups, empty bodies. Whatever they answer, the registry's
// dispatcher, the article list and the connections must not send commands or
// open connections faster than the retry rules allow.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/RegistryFixture.h"

namespace skerry::test {
namespace {

class NeverHammer : public RegistryListTest {
 protected:
  NeverHammer() {
    // Ten connection seconds (the wait after a connection that ended early) are one
    // real second here: a window of three seconds allows about four connections.
    gNntpSecondMs = 100;
  }
};

// A server whose answers come from `answer` (empty: the fake's usual answers).
struct TFailingServer {
  const char* what;
  std::string greeting = "200 welcome\r\n";
  std::function<std::string(const std::string&)> answer;
  uint16_t flags = kSfAlways;
};

std::string Always(const std::string& a) { return a; }

// Every failure at once, one server each, all carrying the group the list reads.
TEST_F(NeverHammer, NoAnswerMakesTheEngineCommandOrConnectFasterThanItsRules) {
  const auto group = [](std::string a) {
    return [a](const std::string& c) { return c.rfind("group", 0) == 0 ? a : std::string(); };
  };
  const auto onXhdr = [](std::string a) {
    return [a](const std::string& c) {
      if (c.rfind("group", 0) == 0) return std::string("211 3 1 3 alt.bin\r\n");
      return c.rfind("xhdr", 0) == 0 ? a : std::string();
    };
  };
  // Servers that offer compression or their own line count, and then fail with them.
  const std::string caps = "101 caps\r\nVERSION 2\r\nCOMPRESS DEFLATE\r\nLIST ACTIVE OVERVIEW.FMT\r\n.\r\n";
  const auto extensions = [caps](std::function<std::string(const std::string&)> then) {
    return [caps, then](const std::string& c) -> std::string {
      if (c == "capabilities") return caps;
      if (c == "list overview.fmt") return "215 fields\r\nSubject:\r\n:lines\r\n.\r\n";
      if (c.rfind("group", 0) == 0) return "211 3 1 3 alt.bin\r\n";
      if (c.rfind("xhdr Message-ID", 0) == 0) return "221 ids\r\n1 <a@x>\r\n2 <b@x>\r\n3 <c@x>\r\n.\r\n";
      return then(c);
    };
  };
  const std::string bomb = RepeatedHeaderAnswer(2u << 20);
  const TArticleSizeLimit limit(1u << 20);
  std::vector<TFailingServer> cases = {
      {"busy greeting", "400 too many users\r\n", nullptr},
      {"garbage greeting", "xyzzy\r\n", nullptr},
      {"hang-up instead of a greeting", kFakeClose, nullptr},
      {"hang-up after the greeting", "200 welcome\r\n",
       [](const std::string&) { return kFakeClose; }},
      {"silence after the greeting", "200 welcome\r\n", [](const std::string&) { return kFakeSilence; }},
      {"mode reader refused", "200 welcome\r\n",
       [](const std::string& c) { return c == "mode reader" ? std::string("502 no\r\n") : std::string(); }},
      {"garbage to every command", "200 welcome\r\n", [](const std::string&) { return Always("???\r\n"); }},
      {"500 to every command", "200 welcome\r\n", [](const std::string&) { return Always("500 what?\r\n"); }},
      {"group refused", "200 welcome\r\n", group("502 not for you\r\n")},
      {"group garbage", "200 welcome\r\n", group("garbage\r\n")},
      {"group malformed", "200 welcome\r\n", group("211 x y z alt.bin\r\n")},
      {"group numbers beyond 31 bits", "200 welcome\r\n", group("211 5 1 99999999999 alt.bin\r\n")},
      {"group at the highest number", "200 welcome\r\n", group("211 1 2147483647 2147483647 alt.bin\r\n")},
      {"no such group", "200 welcome\r\n", group("411 no such group\r\n")},
      {"every xhdr refused", "200 welcome\r\n", onXhdr("503 program fault\r\n")},
      {"hang-up at xhdr", "200 welcome\r\n", onXhdr(kFakeClose)},
      {"password refused", "200 welcome\r\n", nullptr, kSfAlways | kSfNeedsAuth},
      {"compression refused", "200 welcome\r\n", extensions([](const std::string& c) {
         return c == "COMPRESS DEFLATE" ? std::string("403 not now\r\n") : std::string();
       })},
      {"compressed stream broken", "200 welcome\r\n", extensions([](const std::string& c) {
         if (c == "mode reader") return std::string();
         return c == "COMPRESS DEFLATE" ? std::string("206 on\r\n") : kFakeRaw + "\x01\x02 no deflate\r\n";
       })},
      {"decompression bomb", "200 welcome\r\n", extensions([bomb](const std::string& c) {
         return c == "COMPRESS DEFLATE" ? std::string("206 on\r\n") : c.rfind("xhdr", 0) == 0 ? bomb : "";
       })},
      {"line counts refused", "200 welcome\r\n", extensions([](const std::string& c) {
         return c.rfind("xhdr", 0) == 0 && c.find("ines") != std::string::npos ? std::string("503 no\r\n")
                                                                                : std::string();
       })},
      {"no line counts at all", "200 welcome\r\n", extensions([](const std::string& c) {
         return c.rfind("xhdr", 0) == 0 && c.find("ines") != std::string::npos ? std::string("221 none\r\n.\r\n")
                                                                                : std::string();
       })},
      {"encryption required", "200 welcome\r\n",
       [](const std::string& c) {
         return c.rfind("authinfo user", 0) == 0 ? std::string("483 use TLS\r\n") : std::string();
       },
       kSfAlways | kSfNeedsAuth},
  };
  std::vector<std::unique_ptr<TFakeNntp>> fakes;
  for (const auto& c : cases) {
    auto& fake = *fakes.emplace_back(std::make_unique<TFakeNntp>());
    fake.SetGreeting(c.greeting);
    if (c.answer) fake.SetHandler([f = c.answer](const std::string& line, int) { return f(line); });
    TServer* s = AddServer(fake.Port(), c.flags);
    s->SetUser("alice");
    s->SetPass("wrong");
  }
  Open();
  Wait(3000);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_GE(fakes[i]->Connections(), 1);
    EXPECT_LE(fakes[i]->Connections(), 5);
    EXPECT_LE(fakes[i]->Commands().size(), 40u);
    EXPECT_LE(Count(*fakes[i], "group"), 5);
  }
}

// The one server left answers 411: the refresh ends, and what is stored stays.
TEST_F(NeverHammer, NoSuchGroupFromTheLastServerEndsTheRefreshAndKeepsItsArticles) {
  TFakeNntp fake;
  bool gone = false;
  fake.SetHandler([&gone](const std::string& c, int) -> std::string {
    if (c.rfind("group", 0) == 0) return gone ? "411 no such group\r\n" : "211 1 1 1 alt.bin\r\n";
    if (c.rfind("xhdr Message-ID", 0) == 0) return "221 follows\r\n1 <a@x>\r\n.\r\n";
    if (c.rfind("xhdr Lines", 0) == 0) return "221 follows\r\n1 100\r\n.\r\n";
    if (c.rfind("xhdr", 0) == 0) return "221 follows\r\n1 x\r\n.\r\n";
    return "";
  });
  TServer* s = AddServer(fake.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return RefreshOver() && Find("<a@x>"); }));
  gone = true;
  list->StartRefresh();
  ASSERT_TRUE(RunUntil([&] { return Count(fake, "group") == 2 && RefreshOver(); }, 10000));
  Wait(300);
  EXPECT_EQ(Count(fake, "group"), 2);
  TReadLock l(list->ListLock());
  EXPECT_EQ(list->Host(0), s->Host());
  ASSERT_TRUE(list->Item(0));
  EXPECT_EQ(list->Item(0)->ServerNumber(0), 1);
}

// Marked articles whose downloads fail: an empty body, an answer that means nothing,
// garbage, and "no group selected" right after the group was selected. Each is asked
// for a few times at most and then counted as missing on that server.
TEST_F(NeverHammer, FailedDownloadsAreNotAskedForAgainAndAgain) {
  TFakeNntp fake;
  fake.SetHandler([](const std::string& c, int) -> std::string {
    // No name after the numbers: the group asked for is the one selected.
    if (c.rfind("group", 0) == 0) return "211 4 1 4\r\n";
    if (c.rfind("xhdr Message-ID", 0) == 0) return "221 follows\r\n1 <a@x>\r\n2 <b@x>\r\n3 <c@x>\r\n4 <d@x>\r\n.\r\n";
    if (c.rfind("xhdr Lines", 0) == 0) return "221 follows\r\n1 100\r\n2 100\r\n3 99999999999\r\n4 (none)\r\n.\r\n";
    if (c.rfind("xhdr Subject", 0) == 0)
      return "221 follows\r\n1 a.jpg\r\n2 b.jpg\r\n3 c.jpg\r\n4 d.jpg\r\n.\r\n";
    if (c.rfind("xhdr", 0) == 0) return "221 follows\r\n.\r\n";
    if (c.rfind("body", 0) != 0 && c.rfind("article", 0) != 0) return "";
    if (c.find(" 1") != std::string::npos) return "222 1 <a@x> body\r\n.\r\n";
    if (c.find(" 2") != std::string::npos) return "200 ok\r\n.\r\n";
    if (c.find(" 3") != std::string::npos) return "xyz garbage\r\n";
    return "412 no newsgroup selected\r\n";
  });
  AddServer(fake.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return RefreshOver() && list->Ready(); }));
  std::vector<TArticle*> marked;
  for (const char* id : {"<a@x>", "<b@x>", "<c@x>", "<d@x>"}) {
    marked.push_back(Find(id));
    ASSERT_TRUE(marked.back()) << id;
  }
  {
    TWriteLock a(list->ArtLock());
    for (TArticle* m : marked) m->FFlags |= afMarked;
  }
  {
    // An unknown line count (no digits, or beyond 31 bits) leaves the size unknown (not one line).
    TReadLock a(list->ArtLock());
    EXPECT_EQ(marked[2]->FPartSize, 0);
    EXPECT_EQ(marked[3]->FPartSize, 0);
    EXPECT_EQ(marked[0]->FPartSize, 100 * 45 - 90);
  }
  list->SetCountsDirty();
  registry->Dispatch();
  Wait(2000);
  const int requests = Count(fake, "article") + Count(fake, "body");
  EXPECT_GE(requests, 4);
  EXPECT_LE(requests, 6);
  EXPECT_LE(Count(fake, "group"), 4);
  {
    TReadLock a(list->ArtLock());
    for (TArticle* m : marked) {
      SCOPED_TRACE(std::string(StrView(m->FMessageID)));
      EXPECT_EQ(m->ServerMask(), 0u);
      EXPECT_FALSE(m->FFlags & afDownloaded);
    }
  }
  int emptyBody = 0;
  for (const auto& e : home.ErrorLogEntries()) emptyBody += e.find("Downloaded empty body") != std::string::npos;
  EXPECT_EQ(emptyBody, 1);
}

// A list closed while its GROUP is on its way: the answer that comes afterwards
// reaches nobody, and the connection is ready for other work.
TEST_F(NeverHammer, AListFreedWithARequestOutstandingGetsNoAnswer) {
  TFakeNntp fake;
  std::atomic<bool> release{false};
  fake.SetHandler([&release](const std::string& c, int) -> std::string {
    if (c.rfind("group", 0) != 0) return "";
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return "211 3 1 3 alt.bin\r\n";
  });
  TServer* s = AddServer(fake.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return fake.HasCommand("group"); }));
  list->RemoveWindow(&window);  // the last window: the list is freed
  list = nullptr;
  release = true;
  ASSERT_TRUE(RunUntil([&] {
    TConnection* c = First(s);
    return c && c->IsReady();
  }));
  EXPECT_FALSE(fake.HasCommand("xhdr"));
}

// Program end: the background stages of every open list are stopped and awaited,
// and none starts afterwards.
TEST_F(NeverHammer, StoppingTheWorkersLeavesNoneRunning) {
  Open();
  list->StartChecks(false);
  EXPECT_GT(list->ThreadCount(), 0);
  registry->StopWorkers();
  EXPECT_EQ(list->ThreadCount(), 0);
  list->StartChecks(false);
  EXPECT_EQ(list->ThreadCount(), 0);
}

}  // namespace
}  // namespace skerry::test
