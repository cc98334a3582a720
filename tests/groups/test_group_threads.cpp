// Group settings read by worker threads while the main thread assigns them.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filecheck/FileList.h"
#include "groups/Group.h"

using namespace skerry;

namespace {

// The decoder and the dispatcher ask for the decode directory, the file check and the
// plug-in run copy the lists, while the configuration window assigns new values: every
// reader sees one whole value, old or new.
TEST(GroupThreads, ReadersSeeWholeValuesWhileTheMainThreadAssigns) {
  TGroup g;
  g.Name = "alt.test";
  const std::string dirA = "/downloads/" + std::string(100, 'a') + "/";
  const std::string dirB = "/other/" + std::string(300, 'b') + "/";
  const std::vector<std::string> listA{"/x/" + std::string(50, 'x')};
  const std::vector<std::string> listB{"/y1/" + std::string(90, 'y'), "/y2/"};
  g.DecodeDir = dirA;
  g.ExtraDirs = listA;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string dir = g.DecodeDirectory();
        const TCheckPlaces places = TCheckPlaces::FromGroup(g);
        const std::vector<std::string> extra = g.ExtraDirs;
        if (dir != dirA && dir != dirB) ++torn;
        if (places.extraDirs != listA && places.extraDirs != listB) ++torn;
        if (extra != listA && extra != listB) ++torn;
      }
    });
  for (int i = 0; i < 3000; ++i) {
    g.DecodeDir = i % 2 ? dirB : dirA;
    g.ExtraDirs = i % 2 ? listB : listA;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
