#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DecodeHarness.h"
#include "Encoders.h"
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
// and every file comes out whole: a few threads with many calls each, and
// more threads at once than the order has places for sleepers (tickets that
// share a place wake each other and must sleep on).
void RunManyThreads(test::TTempProgramDir& home, int kThreads, int kFiles) {
  gInside = 0;
  gOverlaps = 0;
  gGlobalFlags = 0;
  std::vector<std::string> dirs, data;
  std::vector<std::unique_ptr<TCountingSite>> sites;
  for (int t = 0; t < kThreads; ++t) {
    dirs.push_back(home.Path("dl" + std::to_string(kThreads) + "-" + std::to_string(t) + "/"));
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

TEST_F(DecodeThreadsTest, CallsFromManyThreadsRunOneAtATime) {
  RunManyThreads(home, 6, 12);
  RunManyThreads(home, 80, 3);
}

// ---------------------------------------------------------------- placement order

// Parts of one file reach the decoder on eight threads (eight connections) in
// a given order of arrival: each call starts when the one before it has
// started. The bytes are placed in the order of arrival, with the results a
// single thread gets for the same order; and a call reads its article and
// decodes while the call before it is still placing its bytes.
thread_local bool tArriving = false;  // the next ArticleLock() call is this thread's call starting
thread_local int tWaitFor = -1;       // RecordDownload waits until this many calls have started

class TOrderedSite : public test::TDecodeTestSite {
 public:
  TSynchronizer& ArticleLock() override {
    if (tArriving) {
      tArriving = false;
      {
        std::lock_guard l(mutex);
        ++arrived;
      }
      changed.notify_all();
    }
    return TPostingSite::ArticleLock();
  }
  void RecordDownload(TArticle& a, const std::string& dir, const std::string& name, bool base64, int64_t sizeSoFar,
                      int64_t partSize) override {
    if (tWaitFor >= 0) {
      // Called in this call's turn: the next call must get as far as reading its article.
      std::unique_lock l(mutex);
      if (!changed.wait_for(l, std::chrono::seconds(10), [&] { return arrived >= tWaitFor; })) ++stalls;
      tWaitFor = -1;
    }
    TPostingSite::RecordDownload(a, dir, name, base64, sizeSoFar, partSize);
  }
  // Waits until `n` calls have started.
  void WaitForArrivals(int n) {
    std::unique_lock l(mutex);
    changed.wait(l, [&] { return arrived >= n; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int stalls = 0;
};

// Runs call(i) for i = 0 .. n-1 on `threads` threads, each call starting
// once the one before it has started (has taken its place in the order).
void RunInArrivalOrder(TOrderedSite& site, int n, int threads, const std::function<void(int)>& call) {
  auto work = [&](int t) {
    for (int i = t; i < n; i += threads) {
      site.WaitForArrivals(i);
      tArriving = true;
      call(i);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& th : pool) th.join();
}

struct TRun {
  std::vector<uint8_t> results;
  std::vector<std::pair<uint16_t, int64_t>> records;  // part, size so far
  std::string file;
};

TRun RunParts(TOrderedSite& site, const std::vector<std::string>& texts, const std::string& name,
              const std::vector<int>& order, int threads, const std::string& dir) {
  site.group.Name = "alt.binaries.test";
  site.group.DecodeDir = dir;
  site.group.Flags = 0;
  MakeDirectories(dir);
  auto parts = site.MakeParts(static_cast<int>(texts.size()), name, 1000);
  for (TArticle* a : parts) a->FFlags &= ~(afUuencoded | afBase64);
  TRun run;
  run.results.assign(order.size(), 255);
  const int n = static_cast<int>(order.size());
  RunInArrivalOrder(site, n, threads, [&](int i) {
    tWaitFor = threads > 1 && i + 1 < n ? i + 2 : -1;
    const size_t k = static_cast<size_t>(order[static_cast<size_t>(i)]);
    run.results[static_cast<size_t>(i)] = site.Decode(*parts[k], texts[k]);
    tWaitFor = -1;
  });
  for (const auto& r : site.records) run.records.emplace_back(r.article->FPart, r.sizeSoFar);
  run.file = test::ReadFileText(dir + name);
  return run;
}

class PlacementOrderTest : public test::ProgramDirTest {};

TEST_F(PlacementOrderTest, EightConnectionsOnOneFilePlaceAsOneDoes) {
  gGlobalFlags = 0;
  const std::string uuData = test::RandomBytes(900 * 24 - 300, 41);
  const std::vector<std::string> uu = test::SplitUU(test::UUEncodeTool(uuData, "uu.bin"), 20);
  ASSERT_EQ(uu.size(), 24u);
  const std::string yData = test::RandomBytes(4000 * 24 - 777, 42);
  std::vector<std::string> yenc;
  for (size_t i = 0; i < 24; ++i)
    yenc.push_back(newsd::YencBlock(yData, "y.bin", 4000 * i, std::min<size_t>(4000, yData.size() - 4000 * i),
                                    static_cast<int>(i) + 1, 24));
  std::vector<int> inOrder(24);
  for (int i = 0; i < 24; ++i) inOrder[static_cast<size_t>(i)] = i;
  // Parts overtaking each other, one of them twice, and parts lost on the way.
  std::vector<int> mixed = {0, 1, 3, 2, 4, 5, 5, 7, 6, 8, 9, 10, 12, 11, 13, 15, 14, 16, 17, 19, 18, 20, 21, 23, 22, 23};
  std::vector<int> shuffled = inOrder;
  std::shuffle(shuffled.begin() + 1, shuffled.end(), std::mt19937(7));

  struct TCase {
    const char* what;
    const std::vector<std::string>& texts;
    const char* name;
    const std::vector<int>& order;
  };
  int k = 0;
  for (const TCase& c : {TCase{"uuencoded in order", uu, "uu.bin", inOrder}, TCase{"uuencoded mixed", uu, "uu.bin", mixed},
                         TCase{"yEnc in order", yenc, "y.bin", inOrder}, TCase{"yEnc shuffled", yenc, "y.bin", shuffled}}) {
    SCOPED_TRACE(c.what);
    TOrderedSite one, eight;
    const TRun want = RunParts(one, c.texts, c.name, c.order, 1, home.Path("one" + std::to_string(k) + "/"));
    const TRun got = RunParts(eight, c.texts, c.name, c.order, 8, home.Path("eight" + std::to_string(k++) + "/"));
    EXPECT_EQ(got.results, want.results);
    EXPECT_EQ(got.records, want.records);
    EXPECT_TRUE(test::SameBytes(got.file, want.file));
    EXPECT_EQ(eight.stalls, 0);
    if (c.order.size() == 24 && &c.order == &inOrder) {
      EXPECT_EQ(got.results, std::vector<uint8_t>(24, 0));
      EXPECT_TRUE(test::SameBytes(got.file, &c.texts == &uu ? uuData : yData));
    }
  }
}

// Several files at once, as eight connections download them: the parts of
// different files are written at the same time, and everything that depends
// on the written bytes stays in the order of arrival. Results, records, the
// files, the download logs and the error log equal those of one thread.
struct TFilesRun {
  std::vector<uint8_t> results;
  std::vector<std::string> records;  // "<file> <part> <size so far>" in the order recorded
  std::vector<std::string> files;
  std::string csv, log, errors;
};

TFilesRun RunFiles(TOrderedSite& site, test::TTempProgramDir& home, const std::vector<std::vector<std::string>>& texts,
                   const std::vector<std::pair<int, int>>& order, int threads, const std::string& dir) {
  site.group.Name = "alt.binaries.test";
  site.group.DecodeDir = dir;
  site.group.Flags = (1u << kGfSkrCsv) | (1u << kGfDecodeLog);
  MakeDirectories(dir);
  std::remove(home.Path("SKR.csv").c_str());
  std::remove(home.Path("errlog.log").c_str());
  std::vector<std::vector<TArticle*>> parts;
  for (size_t f = 0; f < texts.size(); ++f) {
    parts.push_back(site.MakeParts(static_cast<int>(texts[f].size()), "f" + std::to_string(f) + ".bin", 1000));
    for (TArticle* a : parts.back()) a->FFlags &= ~(afUuencoded | afBase64);
  }
  TFilesRun run;
  run.results.assign(order.size(), 255);
  RunInArrivalOrder(site, static_cast<int>(order.size()), threads, [&](int i) {
    const auto [f, k] = order[static_cast<size_t>(i)];
    run.results[static_cast<size_t>(i)] = site.Decode(*parts[static_cast<size_t>(f)][static_cast<size_t>(k)],
                                                      texts[static_cast<size_t>(f)][static_cast<size_t>(k)]);
  });
  for (const auto& r : site.records)
    run.records.push_back(r.name + " " + std::to_string(r.article->FPart) + " " + std::to_string(r.sizeSoFar));
  for (size_t f = 0; f < texts.size(); ++f)
    run.files.push_back(test::ReadFileText(dir + "f" + std::to_string(f) + ".bin"));
  // Without the directory of the run and the dates of the error log.
  const auto plain = [&](std::string text) {
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>/");
    return text;
  };
  run.csv = plain(home.Read("SKR.csv"));
  run.log = plain(test::ReadFileText(dir + "SKR.log"));
  for (const std::string& e : home.ErrorLogEntries()) run.errors += plain(e.substr(e.find("): ") + 3));
  return run;
}

TEST_F(PlacementOrderTest, EightConnectionsOnSixFilesPlaceAsOneDoes) {
  gGlobalFlags = 0;
  constexpr int kFiles = 6, kParts = 6;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::string> data;
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "f" + std::to_string(f) + ".bin";
    if (f % 2 == 0) {
      data.push_back(
          test::RandomBytes(900 * kParts - 200 + 45 * static_cast<size_t>(f), 50 + static_cast<uint32_t>(f)));
      texts.push_back(test::SplitUU(test::UUEncodeTool(data.back(), name), 20));
    } else {
      data.push_back(test::RandomBytes(3000 * kParts - 500, 60 + static_cast<uint32_t>(f)));
      std::vector<std::string> y;
      for (size_t i = 0; i < kParts; ++i)
        y.push_back(newsd::YencBlock(data.back(), name, 3000 * i, std::min<size_t>(3000, data.back().size() - 3000 * i),
                                     static_cast<int>(i) + 1, kParts));
      texts.push_back(y);
    }
    ASSERT_EQ(texts.back().size(), static_cast<size_t>(kParts));
  }
  // The files' parts by turns, each file's in order; then the same with a
  // part of file 2 twice (skipped with a log line) and part 4 of file 3 lost
  // (file 3 then misses a part: re-marked, logged, and never finished).
  std::vector<std::pair<int, int>> byTurns;
  for (int k = 0; k < kParts; ++k)
    for (int f = 0; f < kFiles; ++f) byTurns.emplace_back(f, k);
  std::vector<std::pair<int, int>> faults;
  for (const auto& fk : byTurns) {
    if (fk == std::pair<int, int>{3, 3}) continue;
    faults.push_back(fk);
    if (fk == std::pair<int, int>{2, 2}) faults.push_back(fk);
  }
  int k = 0;
  for (const auto* order : {&byTurns, &faults}) {
    SCOPED_TRACE(order == &byTurns ? "by turns" : "with faults");
    TOrderedSite one, eight;
    const TFilesRun want = RunFiles(one, home, texts, *order, 1, home.Path("one" + std::to_string(k) + "/"));
    const TFilesRun got = RunFiles(eight, home, texts, *order, 8, home.Path("eight" + std::to_string(k++) + "/"));
    EXPECT_EQ(got.results, want.results);
    EXPECT_EQ(got.records, want.records);
    EXPECT_EQ(got.csv, want.csv);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.errors, want.errors);
    for (int f = 0; f < kFiles; ++f) {
      SCOPED_TRACE(f);
      EXPECT_TRUE(test::SameBytes(got.files[static_cast<size_t>(f)], want.files[static_cast<size_t>(f)]));
      if (order == &byTurns) {
        EXPECT_TRUE(test::SameBytes(got.files[static_cast<size_t>(f)], data[static_cast<size_t>(f)]));
      }
    }
    EXPECT_EQ(std::count(want.csv.begin(), want.csv.end(), '\n'), order == &byTurns ? kFiles : kFiles - 1);
    if (order == &faults) {
      EXPECT_NE(want.errors.find("part already downloaded"), std::string::npos) << want.errors;
    }
  }
}

}  // namespace
}  // namespace skerry
