// Shared strings: one block per value, counted references, shrinking.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "articles/SharedString.h"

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
