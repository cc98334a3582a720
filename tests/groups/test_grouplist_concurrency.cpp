/*
 * Runs list merges, single-group queries, clears and view rebuilds on one shared group list from
 * several threads, then checks that no merge was lost. Each server's answer is a fixed arithmetic
 * series of group numbers, so the final server set of each group can be worked out without the
 * list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GroupListFixture.h"

using namespace skerry;
using test::GroupListTest;

namespace {

// Handler threads merge the answers of several servers while article lists
// ask for server sets and the main thread reads views.
TEST_F(GroupListTest, MergesAndQueriesFromManyThreads) {
  Servers({"a", "b", "c", "d"});
  constexpr int kServers = 4;
  constexpr int kGroups = 3000;
  // Server s lists s, s + (1 + s) and so on: server 2 gives 2, 5, 8.
  auto answer = [](int server) {
    std::string text;
    for (int i = server; i < kGroups; i += 1 + server) text += "grp." + std::to_string(i) + " 10 1 y\r\n";
    return text;
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int s = 0; s < kServers; ++s)
    writers.emplace_back([&, s] {
      const std::string text = answer(s);
      // Each answer arrives in several pieces of whole lines.
      size_t pos = 0;
      while (pos < text.size()) {
        // The start is capped at the last character, a newline, so find cannot return npos.
        size_t end = text.find('\n', std::min(text.size() - 1, pos + 4000)) + 1;
        gGroupList->Merge(s, std::string_view(text).substr(pos, end - pos));
        pos = end;
      }
    });
  std::thread lister([&] {
    while (!done) {
      (void)gGroupList->ServerSet("grp.12");
      // No answer names grp.none, so clearing server 3 there leaves the expected sets alone.
      gGroupList->ClearServer(3, "grp.none");
    }
  });
  uint32_t views = 0;
  while (!done) {
    gGroupList->SetGroupView(views % 2 ? kGvAll : kGvNew);
    views += gGroupList->ViewCount() > 0;
    (void)gGroupList->ViewName(5);
    // Writers are joined before done is set, so the lister keeps running through every merge.
    if (views > 50) {
      for (auto& w : writers)
        if (w.joinable()) w.join();
      done = true;
    }
  }
  for (auto& w : writers)
    if (w.joinable()) w.join();
  lister.join();

  const auto items = Items(*gGroupList);
  ASSERT_EQ(items.size(), static_cast<size_t>(kGroups));
  // Strictly ascending names prove both the order and the absence of duplicates.
  for (size_t i = 1; i < items.size(); ++i) ASSERT_LT(items[i - 1].first, items[i].first);
  for (int i = 0; i < kGroups; ++i) {
    uint32_t expected = kGroupNewBit;
    // Group 3 comes from servers 0, 1 and 3, but not 2, since (3 - 2) % 3 is 1.
    for (int s = 0; s < kServers; ++s)
      if (i >= s && (i - s) % (1 + s) == 0) expected |= 1u << s;
    EXPECT_EQ(gGroupList->ServerSet("grp." + std::to_string(i)), expected) << i;
  }
}

}  // namespace
