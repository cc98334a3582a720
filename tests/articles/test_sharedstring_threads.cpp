// Shared strings copied and released by several threads at once.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "articles/SharedString.h"

using namespace skerry;

TEST(SharedString, ThreadsCopyAndReleaseOneBlock) {
  TSharedString s("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&s] {
      for (int i = 0; i < 20000; ++i) {
        TSharedString c = s;
        ASSERT_EQ(c.size(), 22u);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.RefCount(), 1u);
}
