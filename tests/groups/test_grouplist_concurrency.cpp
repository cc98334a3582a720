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
  auto answer = [](int server) {
    std::string text;
    for (int i = server; i < kGroups; i += 1 + server) text += "grp." + std::to_string(i) + " 10 1 y\r\n";
    return text;
  };
  std::atomic<bool> go{false};
  std::atomic<int> running{kServers};
  std::vector<std::thread> writers;
  for (int s = 0; s < kServers; ++s)
    writers.emplace_back([&, s] {
      const std::string text = answer(s);
      while (!go) std::this_thread::yield();
      // The answer arrives in pieces of whole lines: large ones for the first
      // server (merged in one pass), small ones for the others (inserted).
      const size_t piece = s == 0 ? 20000 : 600;
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', std::min(text.size() - 1, pos + piece)) + 1;
        gGroupList->Merge(s, std::string_view(text).substr(pos, end - pos));
        pos = end;
      }
      --running;
    });
  std::thread lister([&] {
    while (!go) std::this_thread::yield();
    while (running > 0) {
      (void)gGroupList->ServerSet("grp.12");
      gGroupList->ClearServer(3, "grp.none");
    }
  });
  go = true;
  for (uint32_t round = 0; running > 0; ++round) {
    gGroupList->SetGroupView(round % 2 ? kGvAll : kGvNew);
    (void)gGroupList->ViewCount();
    (void)gGroupList->ViewName(5);
    (void)gGroupList->ViewHasServer(3, 1);
  }
  for (auto& w : writers) w.join();
  lister.join();

  const auto items = Items(*gGroupList);
  ASSERT_EQ(items.size(), static_cast<size_t>(kGroups));
  for (size_t i = 1; i < items.size(); ++i) ASSERT_LT(items[i - 1].first, items[i].first);
  for (int i = 0; i < kGroups; ++i) {
    uint32_t expected = kGroupNewBit;
    for (int s = 0; s < kServers; ++s)
      if (i >= s && (i - s) % (1 + s) == 0) expected |= 1u << s;
    EXPECT_EQ(gGroupList->ServerSet("grp." + std::to_string(i)), expected) << i;
  }
}

}  // namespace
