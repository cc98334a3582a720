#include <gtest/gtest.h>

#include <cstring>

#include "artlist/ArtListFixture.h"
#include "artlist/CacheWriter.h"
#include "artlist/TestServers.h"

namespace skerry::test {
namespace {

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
  EXPECT_THROW(list->LoadCache(), std::exception);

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
