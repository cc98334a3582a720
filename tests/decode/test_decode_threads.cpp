#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DecodeHarness.h"
#include "Fixtures.h"
#include "foundation/Globals.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

// Counts the calls inside the decode lock: RecordDownload runs under it, and
// stays there a moment so that an overlapping call would be seen.
std::atomic<int> gInside{0};
std::atomic<int> gOverlaps{0};

class TCountingSite : public test::TDecodeTestSite {
 public:
  void RecordDownload(TArticle& a, const std::string& dir, const std::string& name, bool base64, int64_t sizeSoFar,
                      int64_t partSize) override {
    if (gInside.fetch_add(1) != 0) gOverlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    TPostingSite::RecordDownload(a, dir, name, base64, sizeSoFar, partSize);
    gInside.fetch_sub(1);
  }
};

class DecodeThreadsTest : public test::ProgramDirTest {};

// Threads that decode at the same time get one call at a time, each in full,
// and every file comes out whole.
TEST_F(DecodeThreadsTest, CallsFromManyThreadsRunOneAtATime) {
  constexpr int kThreads = 6;
  constexpr int kFiles = 12;
  gGlobalFlags = 0;
  std::vector<std::string> dirs, data;
  std::vector<std::unique_ptr<TCountingSite>> sites;
  for (int t = 0; t < kThreads; ++t) {
    dirs.push_back(home.Path("dl" + std::to_string(t) + "/"));
    MakeDirectories(dirs.back());
    auto site = std::make_unique<TCountingSite>();
    site->group.Name = "alt.binaries.test";
    site->group.DecodeDir = dirs.back();
    site->group.Flags = 0;
    sites.push_back(std::move(site));
  }
  for (int f = 0; f < kFiles; ++f)
    data.push_back(test::RandomBytes(20000 + 45 * static_cast<size_t>(f), static_cast<uint32_t>(f + 1)));

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFiles; ++f) {
        TArticle* a = sites[static_cast<size_t>(t)]->MakeParts(1, "subject.name", 0)[0];
        const std::string name = "f" + std::to_string(f) + ".bin";
        if (sites[static_cast<size_t>(t)]->Decode(*a, test::UUEncodeTool(data[static_cast<size_t>(f)], name)) != 0)
          failures.fetch_add(1);
      }
    });
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(gOverlaps.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int f = 0; f < kFiles; ++f) {
      SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(f));
      EXPECT_TRUE(test::SameBytes(test::ReadFileText(dirs[static_cast<size_t>(t)] + "f" + std::to_string(f) + ".bin"),
                                  data[static_cast<size_t>(f)]));
    }
}

}  // namespace
}  // namespace skerry
