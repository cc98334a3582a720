// Articles imported from NZB files have no number on any server: the dispatcher
// fetches them by Message-ID from the servers that carry the group, one after the
// other, never asks a server again that refused one, and lets a header refresh
// number them like any other article.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "articles/Nzb.h"
#include "decode/Codecs.h"
#include "dispatch/RegistryFixture.h"

namespace skerry::test {
namespace {

class NzbFetch : public RegistryListTest {
 protected:
  void Import(const std::string& text) {
    std::string error;
    ASSERT_TRUE(ParseNzb(text, doc, error)) << error;
    std::vector<const TNzbFile*> files;
    for (const auto& f : doc.files) files.push_back(&f);
    list->ImportNzb(files);
  }
  uint32_t Flags(const std::string& id) {
    TArticle* a = Find(id);
    TReadLock l(list->ArtLock());
    return a ? a->FFlags : 0;
  }

  TNzbDocument doc;
};

// A server with one article of its own in alt.bin, answering `article` for the
// body and article requests it gets (given the whole command).
std::function<std::string(const std::string&, int)> Server(std::function<std::string(const std::string&)> article) {
  return [article](const std::string& c, int) -> std::string {
    if (c.rfind("group", 0) == 0) return "211 1 1 1 alt.bin\r\n";
    if (c.rfind("xhdr Message-ID", 0) == 0) return "221 follows\r\n1 <own@x>\r\n.\r\n";
    if (c.rfind("xhdr Lines", 0) == 0) return "221 follows\r\n1 100\r\n.\r\n";
    if (c.rfind("xhdr Subject", 0) == 0) return "221 follows\r\n1 own.txt\r\n.\r\n";
    if (c.rfind("xhdr", 0) == 0) return "221 follows\r\n.\r\n";
    if (c.rfind("body ", 0) == 0 || c.rfind("article ", 0) == 0) return article(c);
    return "";
  };
}

// Lets a held answer go when the test ends (also when it fails early): the fake's
// thread must not wait in its handler when the fake is freed.
struct TRelease {
  std::atomic<bool>& release;
  ~TRelease() { release = true; }
};

std::string Refuse(const std::string&) { return "430 no such article\r\n"; }

// The body of each article of kDocument: yEnc, 40 bytes a part (letters, which need
// no escapes).
std::string Body(const std::string& id) {
  const bool two = id != "<o1@x>";
  const int part = id == "<t2@x>" ? 2 : 1;
  const std::string data(40, static_cast<char>('A' + part));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(0, data.data(), data.size()));
  std::string line;
  for (char c : data) line += static_cast<char>(c + 42);
  std::string body = two ? "=ybegin part=" + std::to_string(part) + " total=2 line=128 size=80 name=two.bin\r\n" +
                               "=ypart begin=" + std::to_string(part * 40 - 39) + " end=" + std::to_string(part * 40) +
                               "\r\n"
                         : std::string("=ybegin line=128 size=40 name=one.txt\r\n");
  body += line + "\r\n=yend size=40" + (two ? " part=" + std::to_string(part) + " pcrc32=" : std::string(" crc32=")) +
          crc + "\r\n";
  return body;
}
// A body answer, or an article answer with headers, for a request by Message-ID.
std::string Give(const std::string& command) {
  const std::string id = command.substr(command.find(' ') + 1);
  if (command.rfind("article", 0) == 0) return "220 0 " + id + " article\r\nSubject: x\r\n\r\n" + Body(id) + ".\r\n";
  return "222 0 " + id + " body\r\n" + Body(id) + ".\r\n";
}

const std::string kDocument =
    "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
    " <file poster=\"p\" date=\"1717236000\" subject=\"&quot;two.bin&quot; (1/2)\"><groups><group>alt.bin</group>"
    "</groups><segments><segment bytes=\"9000\" number=\"1\">t1@x</segment>"
    "<segment bytes=\"9000\" number=\"2\">t2@x</segment></segments></file>\n"
    " <file poster=\"p\" date=\"1717236000\" subject=\"one.txt\"><groups><group>alt.bin</group></groups>"
    "<segments><segment bytes=\"6000\" number=\"1\">o1@x</segment></segments></file>\n"
    "</nzb>\n";
const char* kIds[] = {"<t1@x>", "<t2@x>", "<o1@x>"};

TEST_F(NzbFetch, ComesByMessageIdFromAServerThatHasItAfterOnesThatDoNot) {
  TFakeNntp refusing, giving;
  refusing.SetHandler(Server(Refuse));
  giving.SetHandler(Server(Give));
  AddServer(refusing.Port());
  AddServer(giving.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return RefreshOver(); }));
  Import(kDocument);
  ASSERT_TRUE(RunUntil([&] {
    for (const char* id : kIds)
      if (!(Flags(id) & afDownloaded) || (Flags(id) & afDownloading)) return false;
    return true;
  })) << home.ErrorLog();
  Wait(300);
  for (const char* id : kIds) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Count(giving, std::string("body ") + id), 1);
    EXPECT_LE(Count(refusing, std::string("body ") + id), 1) << "a server that said no is not asked again";
    EXPECT_FALSE(Flags(id) & (afMarked | afExpired));
    EXPECT_TRUE(TArtList::KnownByIdOnly(Find(id)));
  }
  // The parts of the two-part file went one after the other, in part order.
  std::vector<std::string> parts;
  for (const auto& c : giving.Commands())
    if (c.rfind("body <t", 0) == 0) parts.push_back(c);
  EXPECT_EQ(parts, (std::vector<std::string>{"body <t1@x>", "body <t2@x>"}));
  EXPECT_TRUE(RunUntil([&] {
    return home.Read("two.bin") == std::string(40, 'B') + std::string(40, 'C') &&
           home.Read("one.txt") == std::string(40, 'B');
  })) << home.ErrorLog();
  EXPECT_FALSE(refusing.HasCommand("body 0")) << "no number is made up";
  EXPECT_FALSE(giving.HasCommand("body 0"));
}

TEST_F(NzbFetch, RefusedByEveryServerItIsMissingEverywhereAfterOneAskEach) {
  TFakeNntp one, two;
  one.SetHandler(Server(Refuse));
  two.SetHandler(Server([](const std::string&) { return std::string("423 no such article number\r\n"); }));
  AddServer(one.Port());
  AddServer(two.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return RefreshOver(); }));
  Import(kDocument);
  ASSERT_TRUE(RunUntil([&] { return (Flags("<o1@x>") & afExpired) && (Flags("<t1@x>") & afExpired); }));
  Wait(500);
  for (const TFakeNntp* f : {&one, &two}) {
    EXPECT_EQ(Count(*f, "body <o1@x>") + Count(*f, "article <o1@x>"), 1);
    EXPECT_EQ(Count(*f, "body <t1@x>"), 1);
    EXPECT_EQ(Count(*f, "body <t2@x>"), 0) << "part 2 is not asked for once part 1 is missing everywhere";
  }
  EXPECT_EQ(Flags("<o1@x>"), afExpired);
  EXPECT_FALSE(Flags("<t2@x>") & afMarked) << "a file with a part missing everywhere is not downloaded";
  EXPECT_EQ(list->MarkedCount(), 0);
}

// The refresh finds the imported article on the server: it takes the server's number
// and its Lines size (the poster's byte count, far off, does not expire it), stays one
// article, and is downloaded by number.
TEST_F(NzbFetch, AHeaderRefreshNumbersItWithoutMakingASecondOne) {
  std::atomic<bool> release{false};
  TFakeNntp fake;
  const TRelease guard{release};
  fake.SetHandler([&release](const std::string& c, int) -> std::string {
    if (c.rfind("group", 0) == 0) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return "211 1 1 1 alt.bin\r\n";
    }
    if (c.rfind("xhdr Message-ID", 0) == 0) return "221 follows\r\n1 <o1@x>\r\n.\r\n";
    if (c.rfind("xhdr Lines", 0) == 0) return "221 follows\r\n1 100\r\n.\r\n";
    if (c.rfind("xhdr Subject", 0) == 0) return "221 follows\r\n1 one.txt\r\n.\r\n";
    if (c.rfind("xhdr", 0) == 0) return "221 follows\r\n.\r\n";
    if (c == "article 1" || c == "body 1") return "220 1 <o1@x> article\r\nSubject: one.txt\r\n\r\ntext\r\n.\r\n";
    if (c.rfind("body", 0) == 0 || c.rfind("article", 0) == 0) return "430 no\r\n";
    return "";
  });
  AddServer(fake.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return fake.HasCommand("group"); }));
  Import(
      "<nzb><file poster=\"p\" date=\"1\" subject=\"one.txt\"><groups><group>alt.bin</group></groups><segments>"
      "<segment bytes=\"999999\" number=\"1\">o1@x</segment></segments></file></nzb>");
  release = true;
  ASSERT_TRUE(RunUntil([&] { return Flags("<o1@x>") & afDownloaded; })) << list->Status();
  EXPECT_EQ(list->Count(), 1);
  TArticle* a = Find("<o1@x>");
  ASSERT_TRUE(a);
  TReadLock l(list->ArtLock());
  EXPECT_EQ(a->ServerNumber(0), 1);
  EXPECT_EQ(a->FPartSize, 100 * 45 - 90);
  EXPECT_FALSE(a->FFlags & (afExpired | afSuspiciousSize)) << a->FFlags;
  for (const auto& c : fake.Commands()) EXPECT_EQ(c.find("<o1@x>"), std::string::npos) << c;
}

// An imported article that the only server numbering it no longer gives is asked of the
// other servers that carry the group by Message-ID before it counts as missing.
TEST_F(NzbFetch, LostByTheServerThatNumberedItItIsAskedOfTheOthers) {
  const auto give = Server(Give);
  std::atomic<bool> release{false};
  TFakeNntp numbering, other;
  const TRelease guard{release};
  numbering.SetHandler([&release](const std::string& c, int) -> std::string {
    if (c.rfind("group", 0) == 0) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return "211 1 1 1 alt.bin\r\n";
    }
    if (c.rfind("xhdr Message-ID", 0) == 0) return "221 follows\r\n1 <o1@x>\r\n.\r\n";
    if (c.rfind("xhdr Lines", 0) == 0) return "221 follows\r\n1 3\r\n.\r\n";
    if (c.rfind("xhdr Subject", 0) == 0) return "221 follows\r\n1 one.txt\r\n.\r\n";
    if (c.rfind("xhdr", 0) == 0) return "221 follows\r\n.\r\n";
    if (c.rfind("body", 0) == 0 || c.rfind("article", 0) == 0) return "430 gone\r\n";
    return "";
  });
  // The other server selects the group only once the numbering one was asked by number.
  other.SetHandler([&](const std::string& c, int n) -> std::string {
    for (int i = 0; c.rfind("group", 0) == 0 && i < 2000; ++i) {
      if (numbering.HasCommand("article 1") || numbering.HasCommand("body 1")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return give(c, n);
  });
  AddServer(numbering.Port());
  AddServer(other.Port());
  Open();
  ASSERT_TRUE(RunUntil([&] { return numbering.HasCommand("group"); }));
  Import(kDocument);
  release = true;
  ASSERT_TRUE(RunUntil([&] { return (Flags("<o1@x>") & afDownloaded) && !(Flags("<o1@x>") & afDownloading); }))
      << home.ErrorLog();
  EXPECT_EQ(Count(numbering, "body 1") + Count(numbering, "article 1"), 1) << "by its number, once";
  EXPECT_EQ(Count(other, "body <o1@x>") + Count(other, "article <o1@x>"), 1);
  EXPECT_EQ(Count(numbering, "body <o1@x>") + Count(numbering, "article <o1@x>"), 0);
  // A single article is "Downloaded" before it is decoded: its file comes a moment later.
  EXPECT_TRUE(RunUntil([&] { return home.Read("one.txt") == std::string(40, 'B'); })) << home.ErrorLog();
}

}  // namespace
}  // namespace skerry::test
