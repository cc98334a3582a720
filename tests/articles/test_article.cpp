// Article record: rendering, chains, aggregates, ForgetServer, orders, the
// quicksort, string sharing, the server numbers and the plug-in record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "SubjectCorpus.h"
#include "articles/Article.h"
#include "articles/SharedSort.h"
#include "articles/SubjectParser.h"
#include "plugins/sdk/skerry_plugin.h"

using namespace skerry;

namespace {

// One multi-part file: parts 1..n parsed from one subject, linked like the
// part check links a complete file.
struct TFile {
  // The vector holds pointers, so the articles keep their addresses while it grows and the links
  // between them stay valid.
  std::vector<std::unique_ptr<TArticle>> parts;
  TFile(int n, const std::string& name, bool complete = true) {
    for (int p = 1; p <= n; ++p) {
      auto a = std::make_unique<TArticle>();
      a->FFrom = "poster@example.com";
      // Every part gets its own size and number, so that a mixed-up part shows in the results:
      // part 3 has 3000 bytes and number 103.
      a->FPartSize = 1000 * p;
      a->SetServerNumber(0, 100 + p);
      ParseSubject(*a, "x - " + name + " (" + std::to_string(p) + "/" + std::to_string(n) + ")");
      // With this flag navigation trusts the links; without it the neighbours are compared first,
      // which the chain test below uses.
      if (complete) a->FFlags |= afAllParts;
      if (!parts.empty()) {
        a->FPrev = parts.back().get();
        parts.back()->FNext = a.get();
      }
      parts.push_back(std::move(a));
    }
  }
  // Takes the part number, which starts at 1.
  TArticle& operator[](int part) { return *parts[static_cast<size_t>(part - 1)]; }
};

}  // namespace

// Numbers are padded to the width of their total, so part 1 of 300 becomes 001. Kilobytes are
// shown with three digits that are cut, not rounded: 1034 / 1024 is 1.0098 and gives 1.00, while
// 716800 gives 700. The pattern puts placeholders where the numbers and the name stand.
TEST(ArticleText, RendersCodesFromTheFields) {
  struct {
    const char* subject;
    uint16_t fileNo, fileCount, part, parts;
    int32_t size;
    const char* rendered;
    const char* pattern;
  } cases[] = {
      {"[\1] \3 (\4)", 2, 14, 1, 10, 0, "[02/14] n.jpg (01/10)", "[##/14] *.* (#/#)"},
      {"\2 (\4)", 3, 10, 1, 300, 0, "03 of 10 (001/300)", "## of 10 (#/#)"},
      {"\5 bytes \6 KB", 0, 0, 0, 0, 1536, "1536 bytes 1.50 KB", "#### bytes *** KB"},
      {"\6|\6", 0, 0, 0, 0, 1034, "1.00|1.00", "***|***"},
      {"\6", 0, 0, 0, 0, 716800, "700", "***"},
      {"(\4)", 0, 0, 123, 45, 0, "(23/45)", "(#/#)"},  // keeps the last digits
  };
  for (const auto& c : cases) {
    TArticle a;
    a.FFlags = afTokenized;
    a.FSubject = c.subject;
    a.FFileName = "n.jpg";
    a.FFileNo = c.fileNo;
    a.FFileCount = c.fileCount;
    a.FPart = c.part;
    a.FParts = c.parts;
    a.FFileSize = c.size;
    EXPECT_EQ(a.GetSubject(), c.rendered);
    EXPECT_EQ(a.GetSubjectPattern(), c.pattern);
  }
  TArticle plain;
  plain.FSubject = "a \3 b";  // codes mean nothing without the token flag
  EXPECT_EQ(plain.GetSubject(), "a \3 b");
}

// The old coding has a separate code for each number, where the current one joins number and
// total. Expansion writes plain text without padding, "2/14" and not "02/14", and clears the token
// flag so that the result is not rendered a second time.
TEST(ArticleText, ExpandsTheOldTokenCoding) {
  TArticle a;
  a.FFlags = afTokenized;
  a.FSubject = "\1/\2 \3 (\4/\5) \6 bytes \7 KB";
  a.FFileNo = 2;
  a.FFileCount = 14;
  a.FFileName = "pic.jpg";
  a.FPart = 3;
  a.FParts = 9;
  a.FFileSize = 1536;
  EXPECT_EQ(a.ExpandOldSubject(), "2/14 pic.jpg (3/9) 1536 bytes 1.50 KB");
  EXPECT_EQ(a.FFlags & afTokenized, 0u);
}

TEST(ArticleText, HeaderTextAndSizes) {
  TArticle a;
  a.FFrom = "me@example.com";
  a.FMessageID = "<1@x>";
  a.FPartSize = 45000;
  ParseSubject(a, "hello");
  // The encoded size exceeds the part size, and the header's Bytes line repeats it. An article
  // without a size still counts as 500 bytes.
  EXPECT_EQ(a.EncodedSize(), 62500);
  EXPECT_EQ(a.GetHeaderText(), "From: me@example.com\r\nSubject: hello\r\nMessage-ID: <1@x>\r\nBytes: 62500\r\n\r\n");
  TArticle empty;
  EXPECT_EQ(empty.EncodedSize(), 500);
  EXPECT_EQ(empty.FPriority, 2);
}

TEST(ArticleText, DisplayNameAndSortSize) {
  TFile f(3, "a.rar");
  // Differs from the part's own 1000 bytes, so the two calls of SortSize can be told apart.
  f[1].FFileSize = 9000;
  EXPECT_EQ(f[1].DisplayName(), "a.rar");
  EXPECT_EQ(f[1].SortSize(true), 9000);
  EXPECT_EQ(f[1].SortSize(false), 1000);
  // A suspicious size hides the name and makes sorting fall back on the encoded size. Once the
  // article is downloaded the name shows again.
  f[1].FFlags |= afSuspiciousSize;
  EXPECT_EQ(f[1].DisplayName(), "");
  EXPECT_EQ(f[1].SortSize(true), f[1].EncodedSize());
  f[1].FFlags |= afDownloaded;
  EXPECT_EQ(f[1].DisplayName(), "a.rar");
}

TEST(ArticleChain, NavigatesPartsAndStopsAtTheEnds) {
  TFile f(3, "a.rar");
  EXPECT_EQ(f[1].NextPart(), &f[2]);
  EXPECT_EQ(f[3].PrevPart(), &f[2]);
  EXPECT_EQ(f[3].NextPart(), nullptr);
  EXPECT_EQ(f[1].PrevPart(), nullptr);
  // Counting starts at the last part and still finds all three, so the result does not depend on
  // which part is asked.
  EXPECT_EQ(f[3].CountParts(0), 3);
  EXPECT_EQ(f[3].CountPartsOnServer(0, 0), 3);
  // The parts have numbers on server 0 only.
  EXPECT_EQ(f[3].CountPartsOnServer(1, 0), 0);
  // Without the trusted-links flag the neighbour must belong to the same file.
  TFile g(2, "b.rar", false);
  EXPECT_EQ(g[2].PrevPart(), &g[1]);
  // The same file name and part count but a different text in front, so it is another file. The
  // links alone must not join the two when the flag is missing.
  TArticle other;
  ParseSubject(other, "y - b.rar (1/2)");
  other.FNext = &g[2];
  g[2].FPrev = &other;
  EXPECT_EQ(g[2].PrevPart(), nullptr);
}

TEST(ArticleChain, ExpectedOffsetSumsEarlierParts) {
  TFile f(4, "a.rar");
  EXPECT_EQ(f[1].ExpectedOffset(0), 0);
  // Part 3 begins after parts 1 and 2.
  EXPECT_EQ(f[3].ExpectedOffset(0), 1000 + 2000);
  // Part 1 unreachable: the partial size when it fits (part - 1) x part size.
  TFile g(4, "b.rar");
  // Cuts the chain before part 2, so the sum for part 3 is incomplete. With parts of 10000 bytes
  // it should begin at (3 - 1) x 10000: the given 20000 agrees and is taken, 25000 does not and
  // the offset stays unknown.
  g[2].FPrev = nullptr;
  g[3].FPartSize = 10000;
  EXPECT_EQ(g[3].ExpectedOffset(20000), 20000);
  EXPECT_EQ(g[3].ExpectedOffset(25000), TArticle::kUnknownOffset);
}

// Only losing the last server returns true. The article then keeps nothing but the expired flag,
// and its strings and existence record are released. The remaining parts are linked past it and
// turn from complete to incomplete, losing their mark as well.
TEST(ArticleChain, ForgetServerOfTheLastServerExpiresAndRelinks) {
  TFile f(3, "a.rar");
  for (auto& p : f.parts) p->FFlags |= afMarked;
  f[2].MakeExist().FileName = "a.rar";
  EXPECT_FALSE(f[2].ServerMask() == 0);
  // A number on a second server, so that the first ForgetServer leaves the article alive.
  f[2].SetServerNumber(3, 7);
  EXPECT_FALSE(f[2].ForgetServer(0));  // still on server 3
  EXPECT_TRUE(f[2].ForgetServer(3));
  EXPECT_EQ(f[2].FFlags, afExpired);
  EXPECT_TRUE(f[2].FSubject.empty() && f[2].FFrom.empty() && f[2].Exist() == nullptr);
  for (int p : {1, 3}) {
    EXPECT_EQ(f[p].FFlags & (afMarked | afAllParts), 0u) << p;
    EXPECT_NE(f[p].FFlags & afPartsMissing, 0u) << p;
  }
  EXPECT_EQ(f[1].NextPart(), &f[3]);
  EXPECT_EQ(f[3].PrevPart(), &f[1]);
}

// The calls start from the middle, the first and the last part to show that the whole chain is
// reached in both directions. The argument 2 selects afMarked.
TEST(ArticleChain, FlagHelpersActOnTheWholeFile) {
  TFile f(3, "a.rar");
  f[2].SetFlagAllParts(2);
  for (auto& p : f.parts) EXPECT_TRUE(p->FFlags & afMarked);
  // Acts only on the parts after the one it is called on, so part 1 stays marked.
  f[1].UnmarkFollowingParts();
  EXPECT_TRUE(f[1].FFlags & afMarked);
  EXPECT_FALSE(f[3].FFlags & afMarked);
  f[3].ClearFlagAllParts(2);
  EXPECT_FALSE(f[1].FFlags & afMarked);
  uint32_t before = f[1].FFlags;
  // A number with no flag behind it must leave the others untouched.
  f[1].SetFlag(32);
  EXPECT_EQ(f[1].FFlags, before);
}

TEST(ArticleSet, WalksMembersAndCombinesTheirFlags) {
  // Set of three single files; the head is the last member.
  TArticle m[3];
  for (int i = 0; i < 3; ++i) {
    m[i].FFileSize = 500000;
    ParseSubject(m[i], "set [" + std::to_string(i + 1) + "/3] - f" + std::to_string(i + 1) + ".jpg (1/1)");
    // Replaces the size used while parsing, so that the total is 100 + 200 + 300 = 600.
    m[i].FFileSize = 100 * (i + 1);
    if (i > 0) m[i].FPrev = &m[i - 1];
  }
  TArticle& head = m[2];
  EXPECT_EQ(head.SetMemberCount(), 3);
  EXPECT_EQ(head.SetTotalSize(), 600);
  // The set counts as downloaded only when all its members are, but as marked as soon as one of
  // them is.
  m[0].FFlags |= afDownloaded | afMarked;
  m[1].FFlags |= afDownloaded;
  EXPECT_EQ(head.SetFlags() & afDownloaded, 0u);
  EXPECT_NE(head.SetFlags() & afMarked, 0u);
  EXPECT_EQ(head.SetFlags() & afAllParts, 0u);
  head.FFlags |= afDownloaded;
  EXPECT_NE(head.SetFlags() & afDownloaded, 0u);
  EXPECT_EQ(head.SetNamePattern(), "f#.jpg");
  // A multi-part member: PrevSetMember skips its earlier parts.
  TFile f(3, "z.rar");
  // Part 1 links back to the other set member, so from part 3 the walk has to pass parts 2 and 1
  // before it reaches the head.
  f[1].FPrev = &head;
  EXPECT_EQ(f[3].PrevSetMember(), &head);
}

// Digits that differ become "#", and a place where letters differ, or a letter meets a digit,
// becomes "?". Names of different length keep their common beginning and get "*", and extensions
// that differ are replaced as a whole. An empty name leaves only "*.*", and a single member gives
// its own name.
TEST(ArticleSet, NamePatterns) {
  struct {
    std::vector<const char*> names;  // head first
    const char* pattern;
  } cases[] = {
      {{"pic01.jpg", "pic02.jpg", "pic13.jpg"}, "pic##.jpg"},
      {{"filea.r01", "fileb.r01", "file7.r01"}, "file?.r01"},
      {{"file.r01", "file.r02"}, "file.*"},
      {{"name1.jpg", "name.gif"}, "name*.*"},
      {{"longname.jpg", "long.jpg"}, "long*.jpg"},
      {{"a.jpg", ""}, "*.*"},
      {{"same.txt"}, "same.txt"},
  };
  for (const auto& c : cases) {
    // Created at its full size, because the links point at the elements and growing the vector
    // would move them.
    std::vector<TArticle> set(c.names.size());
    for (size_t i = 0; i < set.size(); ++i) {
      set[i].FFileName = c.names[i];
      if (i + 1 < set.size()) set[i].FPrev = &set[i + 1];
    }
    EXPECT_EQ(set[0].SetNamePattern(), c.pattern) << c.names[0];
  }
}

TEST(ServerNumbers, ActLikeAnArrayGrownOnDemand) {
  // Random writes (one server, then a second, zeros, numbers above 2^31,
  // indices out of range) against a plain array that grows with zeros.
  std::mt19937 random(3);
  // The fixed seed makes a failure repeatable. The rounds take one to four servers in turn, and
  // every third round spreads the indices widely.
  for (int round = 0; round < 200; ++round) {
    TServerNumbers nums;
    std::vector<int32_t> model;
    const int servers = 1 + round % 4;
    for (int step = 0; step < 40; ++step) {
      // The index starts at -1: with four servers it runs from -1 to 4, or in steps of seven
      // through -1, 6, 13, 20, 27 and 34.
      const int i = static_cast<int>(random() % (servers + 2)) * (round % 3 == 0 ? 7 : 1) - 1;
      int32_t n = 0;
      switch (random() % 4) {
        case 0: n = 0; break;
        case 1: n = -static_cast<int32_t>(random() % 1000) - 1; break;
        default: n = static_cast<int32_t>(random());
      }
      nums.Set(i, n);
      // The rules of the model: an index out of range is ignored, and a zero beyond the end does
      // not grow the array, while a zero inside it overwrites the cell without shrinking it.
      if (i >= 0 && i < kMaxServers && !(i >= static_cast<int>(model.size()) && n == 0)) {
        if (i >= static_cast<int>(model.size())) model.resize(static_cast<size_t>(i) + 1, 0);
        model[static_cast<size_t>(i)] = n;
      }
      ASSERT_EQ(nums.Count(), static_cast<int>(model.size()));
      uint32_t mask = 0;
      int nonZero = 0;
      // Goes one past either end, where reading must give 0. Such cells never reach the shift
      // below.
      for (int k = -1; k <= kMaxServers; ++k) {
        const int32_t want = k >= 0 && k < static_cast<int>(model.size()) ? model[static_cast<size_t>(k)] : 0;
        ASSERT_EQ(nums.Get(k), want) << "round " << round << " step " << step << " cell " << k;
        if (want != 0) {
          mask |= 1u << k;
          ++nonZero;
        }
      }
      ASSERT_EQ(nums.Mask(), mask);
      // A single number needs no block, but a block once made may stay after its cells return to
      // zero. With two or more non-zero cells there must be one.
      if (nonZero <= 1 && nums.BlockBytes() == 0) continue;
      ASSERT_GT(nums.BlockBytes(), 0u);  // a block only once two cells were non-zero
    }
    nums.Free();
    EXPECT_EQ(nums.Count(), 0);
    EXPECT_EQ(nums.Mask(), 0u);
  }
  TServerNumbers one;
  one.Set(4, 123456);
  EXPECT_EQ(one.BlockBytes(), 0u);  // the usual single server needs no block
  // Count is the highest index used plus one, not the number of servers that have the article.
  EXPECT_EQ(one.Count(), 5);
}

// The arguments are flags to show, flags to hide, servers to show and servers to hide; a zero
// leaves that test out. The number on server 1 gives the article the server mask 1 << 1 = 2, so
// showing 2 accepts it, and showing 1 or hiding 2 rejects it.
TEST(ArticleFilter, ShowHideAndServers) {
  TArticle a;
  ParseSubject(a, "x - a.jpg");
  a.FFlags |= afRead;
  a.SetServerNumber(1, 5);
  EXPECT_TRUE(a.FilterMatch(afRead, 0, 0, 0));
  EXPECT_FALSE(a.FilterMatch(afDownloaded, 0, 0, 0));
  EXPECT_FALSE(a.FilterMatch(0, afRead, 0, 0));
  // This hide bit rejects articles without a file name, so the named article passes here and the
  // nameless one fails below.
  EXPECT_TRUE(a.FilterMatch(0, 1u << 12, 0, 0));
  EXPECT_TRUE(a.FilterMatch(0, 0, 2, 0));
  EXPECT_FALSE(a.FilterMatch(0, 0, 1, 0));
  EXPECT_FALSE(a.FilterMatch(0, 0, 0, 2));
  TArticle noName;
  ParseSubject(noName, "just text");
  EXPECT_FALSE(noName.FilterMatch(0, 1u << 12, 0, 0));
}

TEST(ArticleSwap, SwapsSetAndPartNumbers) {
  TArticle a;
  a.FPartSize = 777;
  // The parser takes the last pair as the part, so "[1/3]" becomes the part and "(2/9)" the file
  // number.
  ParseSubject(a, "x (2/9) - a.jpg [1/3]");  // the file-set number was taken as part
  ASSERT_EQ(a.FPart, 1);
  ASSERT_EQ(a.FFileNo, 2);
  a.SwapSetAndPart();
  EXPECT_EQ(a.FPart, 2);
  EXPECT_EQ(a.FParts, 9);
  EXPECT_EQ(a.FFileNo, 1);
  EXPECT_EQ(a.FFileCount, 3);
  // The codes in the subject are exchanged along with the numbers, so the rendered text stays the
  // same.
  EXPECT_EQ(a.GetSubject(), "x (2/9) - a.jpg [1/3]");
  EXPECT_TRUE(a.IsMultiPart());
  // One part of nine is now known to be incomplete, so the missing flag replaces the complete one.
  EXPECT_EQ(a.FFlags & (afAllParts | afPartsMissing), afPartsMissing);
  TArticle single;
  single.FPartSize = 777;
  single.FFileSize = 500000;
  ParseSubject(single, "x [1/1] - a.jpg");
  single.FFlags |= afMarked;
  single.SwapSetAndPart();  // a marked article stays as it is
  EXPECT_EQ(single.FFileNo, 0);
  single.FFlags &= ~afMarked;
  single.SwapSetAndPart();
  EXPECT_EQ(single.FFileNo, 1);
  EXPECT_EQ(single.FFileCount, 1);
  EXPECT_EQ(single.FPart, 1);
  EXPECT_EQ(single.FParts, 1);
  EXPECT_FALSE(single.IsMultiPart());
  // With one part the file is as large as that part, so 777 replaces the earlier 500000.
  EXPECT_EQ(single.FFileSize, 777);
  EXPECT_EQ(single.GetSubject(), "x [1/1] - a.jpg");
}

TEST(ArticleOrder, SubjectOrderPutsReplyAfterTheSubject) {
  TArticle a, re;
  ParseSubject(a, "x - a.jpg (1/2)");
  ParseSubject(re, "Re: x - a.jpg (1/2)");
  EXPECT_LT(SubjectOrder(&a, &re), 0);
  EXPECT_GT(SubjectOrder(&re, &a), 0);
  TArticle p2, b;
  ParseSubject(p2, "x - a.jpg (2/2)");
  ParseSubject(b, "x - B.jpg (1/2)");
  EXPECT_LT(SubjectOrder(&a, &p2), 0);  // by part
  // Compared by bytes, "B" would come before "a"; folding the case puts it after.
  EXPECT_LT(SubjectOrder(&a, &b), 0);   // file names folded
  EXPECT_EQ(SubjectOrder(&a, &a), 0);
}

TEST(ArticleOrder, SortsTheCorpusInBothDirections) {
  const auto corpus = corpus::MakeSubjectCorpus(5000, 11);
  std::vector<std::unique_ptr<TArticle>> owned;
  std::vector<TArticle*> items;
  for (const auto& c : corpus) {
    owned.push_back(std::make_unique<TArticle>());
    owned.back()->FFileSize = c.estimate;
    owned.back()->FFrom = c.from;
    ParseSubject(*owned.back(), c.subject);
    items.push_back(owned.back().get());
  }
  // Sorts the array in place, so each call starts from the order the last one left. Neighbours
  // that compare equal are accepted in both directions, since the order among ties is not fixed.
  auto sorted = [&](auto order, bool desc) {
    SortArticles(items.data(), items.size(), order, desc);
    for (size_t i = 1; i < items.size(); ++i) {
      int r = order(items[i - 1], items[i]);
      if (desc ? r < 0 : r > 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(sorted(SubjectOrder, false));
  EXPECT_TRUE(sorted(SubjectOrder, true));
  EXPECT_TRUE(sorted(AuthorOrder, false));
  EXPECT_TRUE(sorted(PartChainOrder, false));
  // The order takes a third argument, which the lambda fixes to fit the two-argument form the sort
  // expects.
  EXPECT_TRUE(sorted([](const TArticle* a, const TArticle* b) { return SizeOrder(a, b, true); }, true));
}

// The quicksort shared among threads moves every element as the one on one thread does:
// the order is not stable, so ties (many equal keys) show a different partition at once.
TEST(ArticleOrder, SharedSortGivesTheOrderOfOneThread) {
  std::mt19937 rng(5);
  for (const ptrdiff_t n : {2, 100, 5000, 60000}) {
    std::vector<std::pair<int, int>> plain(static_cast<size_t>(n));
    // Only 50 different keys, so 60000 elements give about 1200 ties for each. The second number
    // is the original position: the order ignores it, but the comparison of the results sees it.
    for (ptrdiff_t i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = {static_cast<int>(rng() % 50), static_cast<int>(i)};
    for (const bool descending : {false, true}) {
      auto order = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first - b.first; };
      std::vector<std::pair<int, int>> one = plain, shared = plain;
      // SortRange takes the last index, SortRangeShared the number of elements.
      SortRange(one.data(), 0, n - 1, order, descending);
      SortRangeShared(shared.data(), n, order, descending, 4);
      ASSERT_EQ(one, shared) << n << (descending ? " descending" : "");
    }
  }
}

TEST(ArticleSharing, EqualityTestsShareEqualStrings) {
  TArticle a, b;
  a.FFrom = "poster@example.com";
  b.FFrom = "poster@example.com";
  TSharedString keep = b.FFrom;  // b's block has two references
  ParseSubject(a, "x - a.rar (1/3)");
  ParseSubject(b, "x - a.rar (2/3)");
  ASSERT_NE(a.FSubject.Identity(), b.FSubject.Identity());
  // The comparison has a side effect: strings found equal end up in one block, which the
  // identities before and after it show.
  EXPECT_TRUE(SamePartGroup(&a, &b));
  EXPECT_EQ(a.FSubject.Identity(), b.FSubject.Identity());
  EXPECT_EQ(a.FFileName.Identity(), b.FFileName.Identity());
  EXPECT_EQ(a.FFrom.Identity(), keep.Identity());  // the more shared block wins
  TArticle c;
  c.FFrom = "poster@example.com";
  // Another part total means another file, although the poster and the tokenized subject are the
  // same. That is why the wider test for a file set still accepts it.
  ParseSubject(c, "x - a.rar (1/4)");
  EXPECT_FALSE(SamePartGroup(&a, &c));
  EXPECT_TRUE(SameFileSet(&a, &c));  // same poster, same tokenized subject, same (no) set count
}

// A new or larger field that takes the record over 96 bytes fails here.
TEST(ArticleSharing, RecordStaysSmall) { EXPECT_LE(sizeof(TArticle), 96u); }

// Plug-ins read this record by its byte offsets, so moving a field would break those already
// built. The static_asserts stop the build in that case; the rest checks how the existence fields
// are filled in turn from nothing, from a flag alone and from an existence record.
TEST(PluginRecord, LayoutAndContents) {
  static_assert(offsetof(SkerryArticleRecord, Subject) == 0);
  static_assert(offsetof(SkerryArticleRecord, Date) == 16);
  static_assert(offsetof(SkerryArticleRecord, ArticleSize) == 32);
  static_assert(offsetof(SkerryArticleRecord, ExistVolume) == 40);
  static_assert(offsetof(SkerryArticleRecord, ExistSize) == 64);
  static_assert(offsetof(SkerryArticleRecord, Part) == 68);
  static_assert(offsetof(SkerryArticleRecord, Flags) == 72);
  static_assert(offsetof(SkerryArticleRecord, ExistState) == 76);
  static_assert(sizeof(SkerryArticleRecord) == 80);

  TArticle a;
  a.FFrom = "me";
  a.FFileSize = 1234567;
  a.FPartSize = 45000;
  // A DOS date: years since 1980 from bit 25, the month from bit 21 and the day from bit 16. The
  // record gives it as days since 30 December 1899, which makes 36526.
  a.FDate = (20 << 25) | (1 << 21) | (1 << 16);  // 2000-01-01
  ParseSubject(a, "x [2/14] - pic02.jpg (1/1)");
  std::string dir = "/dl/";
  SkerryArticleRecord rec;
  // Passed beside the record, whose text fields are plain pointers, and kept alive as long as the
  // record is read.
  TArticle::TPluginTexts texts;
  a.FillPluginRecord(dir, rec, texts);
  EXPECT_STREQ(rec.Subject, "x [02/14] - pic02.jpg (1/1)");
  EXPECT_STREQ(rec.FileName, "pic02.jpg");
  EXPECT_STREQ(rec.Author, "me");
  EXPECT_DOUBLE_EQ(rec.Date, 36526.0);
  EXPECT_EQ(rec.ArticleSize, 62500);
  EXPECT_EQ(rec.FileSize, 1234567);
  EXPECT_EQ(rec.ExistDir, nullptr);
  EXPECT_EQ(rec.ExistState, 0);
  EXPECT_EQ(rec.Part, 1);
  EXPECT_EQ(rec.Flags, a.FFlags);

  EXPECT_EQ(rec.ExistVolume, nullptr) << "no existing copy";

  // With the flag but no existence record, the copy is described by the decode directory and the
  // article's own name and size.
  a.FFlags |= 1u << 28;  // "Same name exists", no record: the decode directory
  a.FillPluginRecord(dir, rec, texts);
  EXPECT_EQ(rec.ExistState, 4);
  EXPECT_STREQ(rec.ExistVolume, "") << "a copy in a directory has an empty volume";
  EXPECT_STREQ(rec.ExistDir, "/dl/");
  EXPECT_STREQ(rec.ExistName, "pic02.jpg");
  EXPECT_EQ(rec.ExistSize, 1234567);

  // Once there is an existence record, its values replace the article's own: 99 bytes and the
  // other directory.
  TExistRec& e = a.MakeExist();
  e.Volume = "CD1";
  e.Dir = "/mnt/cd/";
  e.FileName = "PIC02.JPG";
  e.Size = 99;
  a.FillPluginRecord(dir, rec, texts);
  EXPECT_STREQ(rec.ExistVolume, "CD1");
  EXPECT_STREQ(rec.ExistDir, "/mnt/cd/");
  EXPECT_EQ(rec.ExistSize, 99);
  e.Volume.clear();  // a match in a local directory
  a.FillPluginRecord(dir, rec, texts);
  EXPECT_STREQ(rec.ExistVolume, "");
  EXPECT_EQ(a.ExistPath(dir), "/mnt/cd/PIC02.JPG");
  // Clearing removes both the record and the flag, so the path falls back to the decode directory
  // and the article's file name.
  a.ClearExistence();
  EXPECT_EQ(a.ExistState(), 0);
  EXPECT_EQ(a.ExistPath(dir), "/dl/pic02.jpg");
}
