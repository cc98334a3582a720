// Shared strings copied and released by several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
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

TEST(SharedString, BlocksMadeOnOneThreadAreFreedOnAnother) {
  // Makers hand strings of many sizes to takers, which check and release them:
  // the small-block pool's lists are changed from all threads at once.
  std::mutex lock;
  std::vector<TSharedString> handed;
  std::atomic<int> makersLeft{3};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        TSharedString s(std::string(1 + (i * 7 + t) % 300, static_cast<char>('a' + t)));
        std::lock_guard<std::mutex> g(lock);
        handed.push_back(std::move(s));
      }
      --makersLeft;
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (;;) {
        std::vector<TSharedString> mine;
        {
          std::lock_guard<std::mutex> g(lock);
          mine.swap(handed);
        }
        for (const TSharedString& s : mine) {
          const char c = s.data()[0];
          ASSERT_TRUE(c >= 'a' && c <= 'c');
          ASSERT_EQ(s.view().find_first_not_of(c), std::string_view::npos);
        }
        if (mine.empty() && makersLeft == 0) {
          std::lock_guard<std::mutex> g(lock);
          if (handed.empty()) return;
        }
      }
    });
  for (auto& t : threads) t.join();
}
