// Shared strings: one block per value, counted references, shrinking, the
// list-wide sharing set and the small-block pool beneath them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "articles/SharedString.h"
#include "articles/SmallPool.h"

using namespace skerry;

TEST(SharedString, CopiesShareOneBlock) {
  TSharedString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.Identity(), nullptr);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_TRUE(TSharedString("").empty());

  TSharedString a("abc");
  TSharedString b = a;
  EXPECT_EQ(a.Identity(), b.Identity());
  EXPECT_EQ(a.RefCount(), 2u);
  b.clear();
  EXPECT_EQ(a.RefCount(), 1u);
  EXPECT_EQ(a, std::string("abc"));
  EXPECT_EQ(CompareStr(a, "abd") < 0, true);
  EXPECT_EQ(CompareStr("ab", a) < 0, true);
  EXPECT_EQ(CompareStr(empty, ""), 0);
}

TEST(SharedString, ShareEqualKeepsTheMoreSharedBlock) {
  TSharedString a("same"), b("same"), c("other");
  TSharedString b2 = b;
  EXPECT_TRUE(ShareEqual(a, b));
  EXPECT_EQ(a.Identity(), b2.Identity());
  EXPECT_EQ(b2.RefCount(), 3u);
  EXPECT_FALSE(ShareEqual(a, c));
  // On a tie the block at the lower address stays.
  TSharedString x("tie"), y("tie");
  const void* lower = std::less<const void*>()(x.Identity(), y.Identity()) ? x.Identity() : y.Identity();
  EXPECT_TRUE(ShareEqual(x, y));
  EXPECT_EQ(x.Identity(), lower);
}

TEST(SharedString, ShrinkCutsAnUnsharedString) {
  TSharedString s = TSharedString::Uninitialized(10);
  std::memcpy(s.MutableData(), "0123456789", 10);
  s.Shrink(4);
  EXPECT_EQ(s, "0123");
  EXPECT_EQ(s.c_str()[4], '\0');
  s.Shrink(0);
  EXPECT_TRUE(s.empty());
}

TEST(SharedString, ShrinkKeepsTheBytesAcrossBlockSizes) {
  // Lengths around the small-block limit (256 bytes with the header): pool to
  // pool, malloc to pool, malloc to malloc, and within one size class.
  const struct {
    size_t from, to;
  } cases[] = {{10, 9}, {40, 3}, {247, 200}, {400, 100}, {400, 300}, {5000, 4000}};
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.from; ++i) text += static_cast<char>('a' + i % 26);
    TSharedString s = TSharedString::Uninitialized(c.from);
    std::memcpy(s.MutableData(), text.data(), c.from);
    s.Shrink(c.to);
    EXPECT_EQ(s.view(), std::string_view(text).substr(0, c.to)) << c.from << " -> " << c.to;
    EXPECT_EQ(s.c_str()[c.to], '\0');
    EXPECT_GE(s.HeapBytes(), s.BlockBytes());
    TSharedString copy = s;  // still a sound, shareable block
    EXPECT_EQ(copy.RefCount(), 2u);
  }
}

TEST(StringShare, EqualStringsEndInOneBlock) {
  TStringShare share;
  TSharedString a("Holiday [1/3]"), b("Holiday [1/3]"), c("Summer"), empty;
  share.Share(a);
  share.Share(b);
  share.Share(c);
  share.Share(empty);
  EXPECT_EQ(a.Identity(), b.Identity());
  EXPECT_NE(a.Identity(), c.Identity());
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(share.Count(), 2u);
  EXPECT_EQ(a.RefCount(), 3u);  // a, b and the set

  // Through many rebuilds every value keeps exactly one block.
  std::vector<TSharedString> first, second;
  for (int i = 0; i < 5000; ++i) {
    first.emplace_back("name " + std::to_string(i));
    share.Share(first.back());
  }
  for (int i = 0; i < 5000; ++i) {
    second.emplace_back("name " + std::to_string(i));
    share.Share(second.back());
    ASSERT_EQ(second.back().Identity(), first[static_cast<size_t>(i)].Identity()) << i;
  }
  EXPECT_EQ(a.Identity(), b.Identity());

  // Find and Make look up by the bytes; Make keeps a value it did not hold.
  ASSERT_NE(share.Find("Summer"), nullptr);
  EXPECT_EQ(share.Find("Summer")->Identity(), c.Identity());
  EXPECT_EQ(share.Find("Winter"), nullptr);
  EXPECT_EQ(share.Find(""), nullptr);
  EXPECT_EQ(share.Make("name 17").Identity(), first[17].Identity());
  const size_t held = share.Count();
  TSharedString winter = share.Make("Winter");
  EXPECT_EQ(winter.view(), "Winter");
  EXPECT_EQ(share.Count(), held + 1);
  EXPECT_EQ(share.Make("Winter").Identity(), winter.Identity());
  EXPECT_TRUE(share.Make("").empty());
}

TEST(StringShare, SweepLetsGoOfStringsNobodyElseHolds) {
  TStringShare share;
  TSharedString kept("kept");
  {
    TSharedString gone("gone");
    share.Share(kept);
    share.Share(gone);
  }
  EXPECT_EQ(share.Count(), 2u);
  EXPECT_EQ(kept.RefCount(), 2u);
  share.Sweep();
  EXPECT_EQ(share.Count(), 1u);
  EXPECT_EQ(kept.RefCount(), 2u);
  TSharedString again("kept");
  share.Share(again);
  EXPECT_EQ(again.Identity(), kept.Identity());
  share.Clear();
  EXPECT_EQ(kept.RefCount(), 2u);  // kept and again
  EXPECT_EQ(share.SlotBytes(), 0u);
}

TEST(SmallPool, BlocksStayIntactAndSlabsGoBack) {
  const smallpool::TStats before = smallpool::Stats();
  std::mt19937 random(7);
  struct TBlock {
    unsigned char* p;
    size_t n;
  };
  std::vector<TBlock> blocks;
  for (int i = 0; i < 40000; ++i) {
    const size_t n = 1 + random() % smallpool::kMaxBlock;
    auto* p = static_cast<unsigned char*>(smallpool::Allocate(n));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(i & 0xFF), n);
    blocks.push_back({p, n});
  }
  std::shuffle(blocks.begin(), blocks.end(), random);
  // Free half, reuse the room, then check every block still holds its bytes.
  for (size_t i = 0; i < blocks.size() / 2; ++i) smallpool::Free(blocks[i].p, blocks[i].n);
  for (size_t i = 0; i < blocks.size() / 2; ++i) {
    blocks[i].p = static_cast<unsigned char*>(smallpool::Allocate(blocks[i].n));
    std::memset(blocks[i].p, 0xA5, blocks[i].n);
  }
  for (size_t i = blocks.size() / 2; i < blocks.size(); ++i) {
    const unsigned char v = blocks[i].p[0];
    for (size_t k = 1; k < blocks[i].n; ++k) ASSERT_EQ(blocks[i].p[k], v);
  }
  EXPECT_GT(smallpool::Stats().blocks, before.blocks);
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (const TBlock& b : blocks) smallpool::Free(b.p, b.n);
  const smallpool::TStats after = smallpool::Stats();
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_LE(after.slabs, before.slabs + 1);  // at most the slab new blocks are cut from
}
