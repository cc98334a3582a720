#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "artlist/ArtListFixture.h"
#include "artlist/CacheWriter.h"
#include "artlist/TestServers.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

// The records of a saved list, made field by field from its articles in the
// list's order: sorted by FileSetOrder, expired articles left out, strings cut
// to 255 bytes, a string equal to the last one stored marked as the same.
// `order` receives the Message-ID and date of each record.
std::string ExpectedRecords(std::vector<TArticle*> items, std::vector<std::pair<std::string, int32_t>>& order) {
  QuickSort(items.data(), static_cast<int32_t>(items.size()), FileSetOrder);
  TCacheWriter w;
  std::string last[5];
  const uint32_t markers[5] = {0, 1u << 30, 1u << 28, 1u << 26, 1u << 25};
  for (const TArticle* a : items) {
    if (a->FFlags & afExpired) continue;
    TCacheRecord r;
    for (int s = 0; s < 31; ++s) r.numbers[s] = a->ServerNumber(s);
    r.fileSize = a->FFileSize;
    r.flags = a->FFlags & 0x01FF7FFF;
    r.date = a->FDate;
    r.partSize = a->FPartSize;
    r.part = a->FPart, r.parts = a->FParts, r.fileNo = a->FFileNo, r.fileCount = a->FFileCount;
    r.priority = a->FPriority;
    const std::string values[5] = {a->FMessageID.str(), a->FSubject.str(), a->FFileName.str(), a->FFrom.str(),
                                   a->SubDir().str()};
    for (int k = 0; k < 5; ++k) {
      std::string v = values[k].substr(0, 255);
      if (k > 0 && !v.empty() && v == last[k]) {
        r.flags |= markers[k];
        v.clear();
      } else if (!v.empty()) {
        last[k] = v;
      }
      r.strings[k] = v;
    }
    w.Record(r, 4);
    order.emplace_back(values[0], a->FDate);
  }
  return w.out;
}

class CacheTest : public ArtListTest {
 protected:
  CacheTest() {
    CreateServerList();
    AddTestServer("News", "news.example");
  }
  ~CacheTest() override {
    Close();
    FreeServerList();
  }
  void Reopen() {
    Close();
    Open();
    list->LoadCache();
    home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000);
  }
  TArticle* Find(const std::string& id) {
    int32_t i;
    TReadLock l(list->ListLock());
    return list->FindByMessageId(id, i) ? list->Item(i) : nullptr;
  }
};

TEST_F(CacheTest, Version4SurvivesARoundTripWithSharedStrings) {
  group.Flags = group.Flags.load() | (1u << kGfFromColumn);
  const char* authors[] = {"ann", "", "ann", "bob"};
  for (int i = 0; i < 4; ++i) {
    TArticle* a = Part("<" + std::to_string(i) + "@x>", 1, 1, 1000 + i, "same subject", authors[i]);
    a->FDate = 0x3A210000 + i;
    a->FFileSize = 5000 + i;
    a->FPriority = static_cast<uint8_t>(1 + i);
    a->FFlags = afAllParts | afRead | (i == 3 ? afMarked : 0u);
    if (i == 2) a->SetSubDir(TSharedString("sub/"));
  }
  list->SetFetchedAtForTest(40000.25);
  list->SetHostForTest(0, "news.example");
  Close();
  TCacheInfo info;
  ASSERT_EQ(PeekCache("alt.test", info), 4);
  EXPECT_EQ(info.Marked, 1);
  EXPECT_EQ(info.Unread, 0);
  EXPECT_DOUBLE_EQ(info.FetchedAt, 40000.25);
  const std::string file = home.Read("alt.test.skr");
  // Records follow the 300-byte head and the host name; the second "ann" is stored as "same".
  size_t pos = 284 + 16 + std::strlen("news.example");
  int sameAuthor = 0;
  for (int r = 0; r < 4; ++r) {
    uint32_t flags;
    std::memcpy(&flags, file.data() + pos + 132, 4);
    sameAuthor += (flags >> 26) & 1;
    size_t len = 0;
    for (int k = 153; k < 158; ++k) len += static_cast<uint8_t>(file[pos + k]);
    pos += 158 + len;
  }
  EXPECT_EQ(pos, file.size());
  EXPECT_EQ(sameAuthor, 1);
  Reopen();
  ASSERT_EQ(list->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    TArticle* a = Find("<" + std::to_string(i) + "@x>");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FFrom.view(), authors[i]);
    EXPECT_EQ(a->FSubject.view(), "same subject");
    EXPECT_EQ(a->FFileName.view(), "file.rar");
    EXPECT_EQ(a->FDate, 0x3A210000 + i);
    EXPECT_EQ(a->FFileSize, 5000 + i);
    EXPECT_EQ(a->FPartSize, 1000 + i);
    EXPECT_EQ(a->FPriority, 1 + i);
    EXPECT_EQ(a->ServerNumber(0), i + 1);
    EXPECT_EQ(a->SubDir().view(), i == 2 ? "sub/" : "");
  }
  EXPECT_TRUE(Find("<0@x>")->FSubject.Identity() == Find("<1@x>")->FSubject.Identity());
  EXPECT_DOUBLE_EQ(list->FetchedAt(), 40000.25);
}

TEST_F(CacheTest, Version3AndVersion1FilesAreRead) {
  group.Flags = group.Flags.load() | (1u << kGfFromColumn);
  TCacheWriter w;
  w.Header(2, 10, 2, "news.example", 3);
  w.Str("news.example");
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 31; ++i) w.I32(i == 0 ? 10 + r * 5 : 0);  // the second lies beyond the two entries
    w.I32(0);
    w.I32(777);
    w.I32(static_cast<int32_t>(afAllParts | afExactName | (r == 1 ? (1u << 26) | (1u << 30) : 0u)));
    w.I32(1234);
    w.I32(700);
    w.U16(0), w.U16(0), w.U16(0), w.U16(0);
    w.U8(3);
    const std::string id = "<v3-" + std::to_string(r) + ">";
    w.U8(static_cast<uint8_t>(id.size()));
    w.U8(r == 0 ? 4 : 0);
    w.U8(5);
    w.U8(r == 0 ? 3 : 0);
    w.Str(id);
    if (r == 0) w.Str("subj");
    w.Str("a.bin");
    if (r == 0) w.Str("eve");
  }
  home.Write("alt.test.skr", w.out);
  Reopen();
  ASSERT_EQ(list->Count(), 2);
  TArticle* a = Find("<v3-0>");
  TArticle* b = Find("<v3-1>");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->FSubject.view(), "subj");
  EXPECT_EQ(b->FFrom.view(), "eve");
  EXPECT_EQ(b->FFileSize, 777);
  EXPECT_EQ(b->FPartSize, 700);
  EXPECT_EQ(b->FDate, 1234);
  EXPECT_EQ(b->ServerNumber(0), 15) << "the number stays without an array entry";
  EXPECT_EQ(list->ServerArts(0).size(), 2u);
  EXPECT_EQ(list->ServerArts(0)[0], a);

  TCacheWriter v1;
  v1.Header(1, 1, 1, "news.example", 1);
  v1.Str("news.example");
  v1.F64(0);
  v1.I32(62 * 100 + 500);  // transferred size: 4500 decoded bytes
  v1.I32(4500);
  for (int i = 0; i < 31; ++i) v1.I32(i == 0 ? 1 : 0);
  v1.U8(afMultiPart);
  v1.U8(6), v1.U8(0), v1.U8(0), v1.U8(0);
  v1.U16(2), v1.U16(7), v1.U8(0);
  v1.Str("<v1@x>");
  Close();  // the list above writes its cache when it closes
  home.Write("alt.test.skr", v1.out);
  Reopen();
  TArticle* c = Find("<v1@x>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->FPart, 2);
  EXPECT_EQ(c->FParts, 7);
  EXPECT_EQ(c->FPartSize, 4500);
}

TEST_F(CacheTest, SavedRecordsAreTheListInFileSetOrderAndLoadSortsByMessageId) {
  // Many articles whose sort keys tie, equal strings in shared and in separate
  // blocks, empty and over-long strings, bytes above 0x7F and NULs, duplicate
  // Message-IDs, expired articles and existence bits that are not stored.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % m;
  };
  const std::string longText(300, 'z');
  const std::vector<std::string> texts[3] = {
      {"", "ann", "Ann", "bob", longText, std::string("an\0n", 4), "poster@example.org", "poster@example.com"},
      {"", "s \x04", "s \x04 x", "\xff", longText, "Re: s \x04", std::string("s\0", 2), "a long subject \x04",
       "a long subject 2 \x04"},
      {"", "a.rar", "A.rar", "b.r00", longText + ".rar", "holiday.part01.rar", "holiday.part02.rar"}};
  std::vector<TSharedString> pools[3];
  for (int f = 0; f < 3; ++f) pools[f].assign(texts[f].begin(), texts[f].end());
  auto pick = [&](int f) {
    const size_t k = next(static_cast<uint32_t>(texts[f].size()));
    return next(2) ? pools[f][k] : TSharedString(texts[f][k]);
  };
  const uint16_t numbers[] = {0, 1, 2, 0xFFFF};
  {
    TWriteLock l(list->ListLock());
    for (int i = 0; i < 5000; ++i) {
      auto* a = new TArticle;
      // Some Message-IDs alike in their first 16 bytes; the last thousand repeat earlier ones.
      a->FMessageID = (i % 4000 % 3 ? "<" : "<common.start.of.ids.") + std::to_string(i % 4000) + "@x>";
      a->FFrom = pick(0);
      a->FSubject = pick(1);
      a->FFileName = pick(2);
      a->FFileCount = static_cast<uint16_t>(next(3));
      a->FFileNo = static_cast<uint16_t>(next(3));
      a->FParts = numbers[next(4)];
      a->FPart = numbers[next(4)];
      a->FFileSize = static_cast<int32_t>(next(1000000));
      a->FPartSize = static_cast<int32_t>(next(100000));
      a->FDate = 0x10000000 + i;
      a->FPriority = static_cast<uint8_t>(1 + next(5));
      a->FFlags = (next(3) ? afTokenized | afMultiPart : afAllParts) | next(8) | (next(4) ? 0u : 1u << (25 + next(6)));
      if (next(10) == 0) a->SetSubDir(TSharedString(next(2) ? "sub/" : "other/"));
      a->SetServerNumber(0, i + 1);
      if (next(3) == 0) a->SetServerNumber(2, i + 7);
      if (i % 97 == 0) a->FFlags = afExpired;
      list->AppendItem(a);
    }
    list->SortItems();
  }
  std::vector<TArticle*> items;
  for (int32_t i = 0; i < list->Count(); ++i) items.push_back(list->Item(i));
  std::vector<std::pair<std::string, int32_t>> written;
  const std::string expected = ExpectedRecords(items, written);
  list->SetHostForTest(0, "news.example");
  Close();

  const std::string file = home.Read("alt.test.skr");
  const size_t head = 284 + 16 + std::strlen("news.example");
  ASSERT_EQ(file.size(), head + expected.size());
  int32_t count;
  std::memcpy(&count, file.data(), 4);
  EXPECT_EQ(count, static_cast<int32_t>(written.size()));
  const size_t diff = std::mismatch(expected.begin(), expected.end(), file.begin() + static_cast<ptrdiff_t>(head)).first -
                      expected.begin();
  EXPECT_EQ(diff, expected.size()) << "records differ from byte " << diff << " on";

  // Loaded, the records come in the file's order and are sorted by Message-ID
  // as the list sorts its items.
  std::vector<TArticle> copies(written.size());
  std::vector<TArticle*> byId;
  for (size_t i = 0; i < written.size(); ++i) {
    copies[i].FMessageID = written[i].first;
    copies[i].FDate = written[i].second;
    byId.push_back(&copies[i]);
  }
  QuickSort(byId.data(), static_cast<int32_t>(byId.size()), MessageIdOrder);
  Reopen();
  ASSERT_EQ(list->Count(), static_cast<int32_t>(byId.size()));
  EXPECT_EQ(list->Sorted(), list->Count());
  for (int32_t i = 0; i < list->Count(); ++i) {
    ASSERT_EQ(list->Item(i)->FMessageID.view(), byId[static_cast<size_t>(i)]->FMessageID.view()) << i;
    ASSERT_EQ(list->Item(i)->FDate, byId[static_cast<size_t>(i)]->FDate) << i;
  }
}

TEST_F(CacheTest, Version2FileIsReadWithTheOlderSubjectCoding) {
  group.Flags = group.Flags.load() | (1u << kGfFromColumn);
  TCacheWriter w;
  w.Header(3, 20, 3, "news.example", 2);
  w.Str("news.example");  // no 16-byte block before version 4
  TCacheRecord r;
  r.numbers[0] = 20;
  r.fileSize = 1536;
  r.flags = afMultiPart | afTokenized | afExactName | afRead;
  r.date = 0x3A210000;
  r.partSize = 700;
  r.part = 1, r.parts = 2, r.fileNo = 3, r.fileCount = 9;
  r.priority = 3;
  // Old codes: 1 file number, 2 file count, 3 file name, 4 part, 5 part total, 6 size in bytes.
  r.strings[0] = "<v2-0>";
  r.strings[1] = "[\x01/\x02] \x03 \x06 bytes (\x04/\x05)";
  r.strings[2] = "pic.jpg";
  r.strings[3] = "eve";
  w.Record(r, 2);
  // The second part: the same subject and author, stored as "same".
  r.numbers[0] = 21;
  r.part = 2;
  r.partSize = 800;
  r.flags |= (1u << 30) | (1u << 26);
  r.strings[0] = "<v2-1>";
  r.strings[1].clear();
  r.strings[3].clear();
  w.Record(r, 2);
  // A plain subject: its stored file name goes ("Exact name" clear), the parser finds one.
  TCacheRecord p;
  p.numbers[0] = 22;
  p.fileSize = 0;
  p.flags = afAllParts;
  p.date = 0x3A220000;
  p.partSize = 5000;
  p.strings[0] = "<v2-2>";
  p.strings[1] = "holiday.zip";
  p.strings[2] = "stale.zip";
  w.Record(p, 2);
  home.Write("alt.test.skr", w.out);

  TCacheInfo info;
  EXPECT_EQ(PeekCache("alt.test", info), 3);
  EXPECT_EQ(info.Marked, -1);
  EXPECT_EQ(info.Unread, -1);
  Reopen();
  ASSERT_EQ(list->Count(), 3);
  TArticle* a = Find("<v2-0>");
  TArticle* b = Find("<v2-1>");
  TArticle* c = Find("<v2-2>");
  ASSERT_TRUE(a && b && c);
  for (TArticle* x : {a, b}) {
    EXPECT_EQ(x->FFileName.view(), "pic.jpg");
    EXPECT_EQ(x->FFrom.view(), "eve");
    EXPECT_EQ(x->FFileNo, 3);
    EXPECT_EQ(x->FFileCount, 9);
    EXPECT_EQ(x->FParts, 2);
    EXPECT_EQ(x->FDate, 0x3A210000);
    EXPECT_EQ(x->FPriority, 3);
    EXPECT_TRUE(x->HasFlags(afMultiPart | afExactName | afRead | afTokenized));
  }
  // The stored numbers and size filled the old codes (the part check has since summed the file size).
  EXPECT_EQ(a->GetSubject(), "[3/9] pic.jpg 1536 bytes (1/2)");
  EXPECT_EQ(b->GetSubject(), "[3/9] pic.jpg 1536 bytes (2/2)");
  EXPECT_EQ(a->FPart, 1);
  EXPECT_EQ(b->FPart, 2);
  EXPECT_EQ(a->FPartSize, 700);
  EXPECT_EQ(b->FPartSize, 800);
  EXPECT_EQ(a->ServerNumber(0), 20);
  EXPECT_EQ(b->ServerNumber(0), 21);
  EXPECT_EQ(list->ServerArts(0)[1], b);
  EXPECT_EQ(c->GetSubject(), "holiday.zip");
  EXPECT_EQ(c->FFileName.view(), "holiday.zip") << "the stale stored name is replaced by the parsed one";
  EXPECT_EQ(c->FFrom.view(), "");
  EXPECT_EQ(c->FPartSize, 5000);
  EXPECT_EQ(c->FDate, 0x3A220000);
  EXPECT_EQ(c->ServerNumber(0), 22);
}

// A version 4 record with one number on slot 0.
void AddRecord(TCacheWriter& w, const std::string& id, int32_t number) {
  TCacheRecord r;
  r.numbers[0] = number;
  r.flags = afAllParts;
  r.strings[0] = id;
  r.strings[1] = "subject " + id;
  w.Record(r, 4);
}

// A file that ends inside a record: what was read before stays, sorted and checked; the
// server's array no longer claims the numbers of the records that were never read, so the
// next refresh fetches them again; the I/O error is shown.
TEST_F(CacheTest, LoadThatFailsHalfWayKeepsAWorkingList) {
  TCacheWriter w;
  w.Header(4, 1, 4, "news.example", 4);
  w.I32(0), w.I32(4), w.F64(40000);
  w.Str("news.example");
  AddRecord(w, "<c@x>", 3);
  AddRecord(w, "<a@x>", 1);
  AddRecord(w, "<b@x>", 2);
  TCacheWriter last;
  AddRecord(last, "<d@x>", 4);
  w.Str(last.out.substr(0, 100));
  home.Write("alt.test.skr", w.out);
  Close();
  Open();
  EXPECT_FALSE(list->LoadCache());
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000));
  EXPECT_EQ(list->Count(), 3);
  for (const char* id : {"<a@x>", "<b@x>", "<c@x>"}) EXPECT_TRUE(Find(id)) << id << ": found, so the items are sorted";
  EXPECT_TRUE(list->Ready()) << "the part check ran";
  EXPECT_TRUE(list->ServerArts(0).empty()) << "no entry claims a number that nothing was read for";
  EXPECT_EQ(Find("<b@x>")->ServerNumber(0), 2);
  ASSERT_FALSE(home.dialogs.Texts().empty());
  EXPECT_EQ(home.dialogs.Texts().back(), "I/O error \"Unexpected End Of File\" loading articles from cache!");
}

// The old cache stays when the new one cannot be written: the save goes to a temporary file first.
TEST_F(CacheTest, FailedSaveKeepsTheOldCache) {
  Part("<1@x>", 1, 1, 1000);
  list->SetHostForTest(0, "news.example");
  Close();
  const std::string saved = home.Read("alt.test.skr");
  ASSERT_FALSE(saved.empty());
  Reopen();
  test::RemoveTree(home.Path("alt.test.skr.tmp"));
  ASSERT_EQ(::mkdir(home.Path("alt.test.skr.tmp").c_str(), 0700), 0);  // the temporary file cannot be made
  Close();
  EXPECT_EQ(home.Read("alt.test.skr"), saved);
  ASSERT_FALSE(home.dialogs.Texts().empty());
  EXPECT_NE(home.dialogs.Texts().back().find(" saving articles into cache! The previous cache file is kept."),
            std::string::npos)
      << home.dialogs.Texts().back();
}

// A slot whose base lies at the end of the 31-bit range: its array is cut to the numbers that
// exist, and dropping its empty entries at the next save keeps the base a valid number.
TEST_F(CacheTest, BaseAtTheEndOfTheNumberRange) {
  TCacheWriter w;
  w.Header(1, 2147483000, 1000, "news.example", 4);
  w.I32(0), w.I32(1), w.F64(40000);
  w.Str("news.example");
  AddRecord(w, "<low@x>", 5);  // outside the array: it keeps its number, no entry
  home.Write("alt.test.skr", w.out);
  Close();
  Open();
  EXPECT_TRUE(list->LoadCache());
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000));
  EXPECT_EQ(list->ServerArts(0).size(), 2147483647u - 2147483000u + 1);
  Close();
  const std::string file = home.Read("alt.test.skr");
  ASSERT_GE(file.size(), 284u);
  int32_t base, entries;
  std::memcpy(&base, file.data() + 4, 4);
  std::memcpy(&entries, file.data() + 128, 4);
  EXPECT_GT(base, 0);
  EXPECT_EQ(entries, 0);
}

TEST_F(CacheTest, DamagedAndUnknownFiles) {
  TCacheWriter w;
  w.Header(1, 1, 1, "news.example", 5);
  home.Write("alt.test.skr", w.out);
  Reopen();
  EXPECT_EQ(list->Count(), 0);
  ASSERT_FALSE(home.dialogs.Texts().empty());
  EXPECT_NE(home.dialogs.Texts().back().find("has invalid structure! Aborting article loading."), std::string::npos);

  // Absurd counts in the header, a record cut short: no crash, nothing read beyond the file.
  TCacheWriter d;
  d.Header(0x7FFFFFFF, 1, 0x7FFFFFFF, "news.example", 4);
  d.I32(0), d.I32(0), d.F64(0);
  d.Str("news.example");
  d.Str(std::string(100, '\x01'));
  home.Write("alt.test.skr", d.out);
  Close();
  Open();
  EXPECT_FALSE(list->LoadCache());
  EXPECT_EQ(list->Count(), 0);

  // A server that is no longer configured: its articles expire and are not written again.
  Close();
  TCacheWriter u;
  u.Header(1, 1, 1, "gone.example", 4);
  u.I32(1), u.I32(1), u.F64(1);
  u.Str("gone.example");
  for (int i = 0; i < 31; ++i) u.I32(i == 0 ? 1 : 0);
  u.I32(0), u.I32(0), u.I32(static_cast<int32_t>(afAllParts)), u.I32(0), u.I32(0);
  u.U16(0), u.U16(0), u.U16(0), u.U16(0);
  u.U8(2), u.U8(3), u.U8(3), u.U8(0), u.U8(0), u.U8(0);
  u.Str("<u>");
  u.Str("sub");
  home.Write("alt.test.skr", u.out);
  Reopen();
  TArticle* a = Find("<u>");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->FFlags, afExpired);
  Close();
  TCacheInfo info;
  EXPECT_EQ(PeekCache("alt.test", info), 0) << "the expired article is not written again";
}

}  // namespace
}  // namespace skerry::test
