/*
 * Checks the reader-writer lock TSynchronizer: who waits for whom, nested calls, tracing of
 * misuse, and the time-out of a waiting writer. Threads are parked inside the lock on events, and
 * the main thread polls with Eventually until they have reached the wanted state before it takes
 * the next step. Tests that need tracing set gThreadDebug before they construct the lock. Checks
 * that something has not happened use short sleeps, which give a wrong entry time to show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"
#include "platform/Event.h"
#include "support/TempProgramDir.h"

using namespace skerry;
using namespace std::chrono_literals;
using test::ProgramDirTest;

namespace {

// Waits (briefly polling) until pred holds; false after a generous limit.
template <typename F>
bool Eventually(F pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the limit catches a condition that came true during the final sleep.
  return pred();
}

class SynchronizerTest : public ProgramDirTest {
 protected:
  // The time-out is shared by all locks. Restoring it keeps the 100 ms of some tests from reaching
  // the next ones.
  void TearDown() override { TSynchronizer::SetWriterTimeoutMs(10000); }
};

}  // namespace

TEST_F(SynchronizerTest, WriterWaitsForReadersAndReadersWaitForWaitingWriter) {
  TSynchronizer sync;
  // Manual-reset events stay signalled, so it does not matter whether Set comes before or after
  // the reader's Wait.
  TEvent r1Go(true, false), r2Go(true, false);
  std::atomic<int> readersIn{0};
  std::atomic<bool> writerIn{false}, lateReaderIn{false}, writerDone{false};
  auto reader = [&](TEvent& go) {
    sync.BeginRead();
    ++readersIn;
    go.Wait();
    sync.EndRead();
  };
  std::thread r1(reader, std::ref(r1Go)), r2(reader, std::ref(r2Go));
  // Both readers have to be inside before the writer starts; otherwise the writer could get in
  // first and there would be nothing to wait for.
  ASSERT_TRUE(Eventually([&] { return readersIn == 2; }));
  EXPECT_EQ(sync.ReaderCount(), 2);

  TEvent writerGo(true, false);
  std::thread writer([&] {
    sync.BeginWrite();
    writerIn = true;
    writerGo.Wait();
    writerDone = true;
    sync.EndWrite();
  });
  // Writer() is already set while the writer still waits for the readers to leave. That makes it
  // the signal that a reader starting now comes too late, whereas writerIn turns true only after
  // BeginWrite returns.
  ASSERT_TRUE(Eventually([&] { return sync.Writer() != 0; })) << "the writer holds the lock and waits";
  std::thread lateReader([&] {
    sync.BeginRead();
    lateReaderIn = true;
    // writerDone is set before EndWrite, so a reader let in by that call is bound to see it as
    // true.
    EXPECT_TRUE(writerDone) << "a reader that came while the writer waited gets in after EndWrite";
    sync.EndRead();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(writerIn);
  r1Go.Set();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(writerIn) << "one reader is still inside";
  r2Go.Set();
  ASSERT_TRUE(Eventually([&] { return writerIn.load(); }));
  // The writer is parked on writerGo and still holds the lock, so the late reader has to stay
  // outside during this time.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(lateReaderIn);
  writerGo.Set();
  r1.join();
  r2.join();
  writer.join();
  lateReader.join();
  EXPECT_TRUE(lateReaderIn);
  EXPECT_EQ(sync.ReaderCount(), 0);
}

TEST_F(SynchronizerTest, TryBeginReadNeverWaits) {
  TSynchronizer sync;
  TEvent release(true, false), held(true, false);
  std::thread writer([&] {
    sync.BeginWrite();
    held.Set();
    release.Wait();
    sync.EndWrite();
  });
  // Without this wait the try could run before the writer holds the lock, and would succeed.
  held.Wait();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sync.TryBeginRead());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  release.Set();
  writer.join();

  std::thread reader([&] {
    sync.BeginRead();
    held.Reset();
    release.Reset();
    held.Set();
    release.Wait();
    sync.EndRead();
  });
  ASSERT_TRUE(Eventually([&] { return sync.ReaderCount() == 1; }));
  EXPECT_TRUE(sync.TryBeginRead()) << "other readers do not stop it";
  // A successful try counts as a read and needs its own EndRead.
  sync.EndRead();
  release.Set();
  reader.join();
}

TEST_F(SynchronizerTest, WriterMayReadAndNestItsWrite) {
  TSynchronizer sync;
  sync.BeginWrite();
  // The writing thread may also read. If it waited for the writer here, it would wait for itself.
  sync.BeginRead();
  sync.EndRead();
  sync.BeginWrite();
  sync.EndWrite();
  EXPECT_EQ(sync.Writer(), 0u) << "the inner EndWrite clears the writer although the outer write holds the lock";
  // The outer level is still held although Writer() already gives 0, so this second call is needed
  // to release the lock.
  sync.EndWrite();
  EXPECT_TRUE(home.ErrorLog().empty()) << "without tracing nothing is logged";
}

TEST_F(SynchronizerTest, TracingGrowsTheArrayByTwoAndKeepsTheLastSlotFree) {
  gThreadDebug = true;
  TSynchronizer sync;
  // A new lock has just the spare slot.
  EXPECT_EQ(sync.ActiveSlotCount(), 1u);
  constexpr int kReaders = 10;
  TEvent go(true, false);
  std::atomic<int> in{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&] {
      sync.BeginRead();
      ++in;
      go.Wait();
      sync.EndRead();
    });
  ASSERT_TRUE(Eventually([&] { return in == kReaders; }));
  size_t slots = sync.ActiveSlotCount();
  EXPECT_EQ(slots % 2, 1u) << "1 + 2k slots";
  // Growing by two gives 1, 3, 5, 7, 9, 11 slots. Nine slots would leave only eight usable beside
  // the spare, so ten readers end at eleven.
  EXPECT_EQ(slots, size_t(kReaders) + 1) << "ten readers need ten usable slots and one spare";
  go.Set();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(home.ErrorLog().empty()) << home.ErrorLog();
}

TEST_F(SynchronizerTest, TracingReportsMisuseWithLocations) {
  gThreadDebug = true;
  TSynchronizer sync;
  sync.BeginWrite();
  sync.BeginRead();
  sync.EndRead();
  sync.BeginWrite();
  sync.EndWrite();
  sync.EndWrite();
  auto entries = home.ErrorLogEntries();
  // Each nested call gives two entries: the misuse itself, then the place of the outer call it
  // lies in. The read inside the write gives entries 0 and 1, the write inside the write gives 2
  // and 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_NE(entries[0].find("BeginRead within BeginWrite called from\r\n"), std::string::npos);
  EXPECT_NE(entries[1].find("BeginRead called from\r\n"), std::string::npos);
  EXPECT_NE(entries[2].find("BeginWrite within BeginWrite called from\r\n"), std::string::npos);
  EXPECT_NE(entries[3].find("BeginWrite called from\r\n"), std::string::npos);
  EXPECT_NE(entries[3].find("test_synchronizer.cpp"), std::string::npos) << "the caller's unit: " << entries[3];
  // The calls above are balanced, so this thread has no read left to end. With tracing on, that
  // raises an assertion.
  EXPECT_THROW(sync.EndRead(), EAssertionFailed) << "EndRead without BeginRead";
}

TEST_F(SynchronizerTest, WriterTimeoutIsLoggedOnceAndTheWaitGoesOn) {
  // Shortened before the writer starts to wait, so that the time-out comes while the reader is
  // still inside.
  TSynchronizer::SetWriterTimeoutMs(100);
  TSynchronizer sync;
  TEvent release(true, false);
  std::thread reader([&] {
    sync.BeginRead();
    release.Wait();
    sync.EndRead();
  });
  ASSERT_TRUE(Eventually([&] { return sync.ReaderCount() == 1; }));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    sync.BeginWrite();
    written = true;
    sync.EndWrite();
  });
  ASSERT_TRUE(Eventually([&] { return !home.ErrorLog().empty(); }));
  // Three more time-out periods pass here. A repeated report would show up as a second entry in
  // the count below.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(written) << "the writer keeps waiting after the time-out";
  release.Set();
  reader.join();
  writer.join();
  EXPECT_TRUE(written);
  auto entries = home.ErrorLogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("Timed out in BeginWrite! Start SKR with \"SKR.exe -tdbg\" to get more debugging info! "
                            "Continuing wait...\r\nStack trace (raw):"),
            std::string::npos)
      << entries[0];
}

TEST_F(SynchronizerTest, TracedTimeoutNamesTheActiveReaders) {
  TSynchronizer::SetWriterTimeoutMs(100);
  gThreadDebug = true;
  TSynchronizer sync;
  TEvent release(true, false);
  std::thread reader([&] {
    sync.BeginRead();
    release.Wait();
    sync.EndRead();
  });
  ASSERT_TRUE(Eventually([&] { return sync.ReaderCount() == 1; }));
  std::thread writer([&] {
    sync.BeginWrite();
    sync.EndWrite();
  });
  // Waits for both entries, one for the blocked writer and one for the reader it waits for.
  // Releasing the reader earlier could let it leave before it is listed.
  ASSERT_TRUE(Eventually([&] { return home.ErrorLogEntries().size() >= 2; }));
  release.Set();
  reader.join();
  writer.join();
  auto entries = home.ErrorLogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].find("Timed out in BeginWrite called from\r\n"), std::string::npos);
  EXPECT_NE(entries[1].find("Active BeginRead called from\r\n"), std::string::npos);
}

TEST_F(SynchronizerTest, ReadersAndWritersKeepSharedDataConsistent) {
  TSynchronizer sync;
  // Writers keep a == b; readers must never see them differ.
  long a = 0, b = 0;
  // a and b are plain variables, so only the lock protects them. The counters are atomic because
  // several readers may be inside at once and change them together.
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        // Taken anew in each round, so that writers get a chance between two reads.
        TReadLock lock(sync);
        if (a != b) ++bad;
        ++reads;
      }
    });
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        TWriteLock lock(sync);
        ++a;
        ++b;
      }
    });
  // Threads 4 and 5 are the writers and end by themselves after 2000 rounds each, which makes
  // 4000. The readers run until stop is set, so joining them first would block for good.
  threads[4].join();
  threads[5].join();
  stop = true;
  for (int i = 0; i < 4; ++i) threads[i].join();
  EXPECT_EQ(a, 4000);
  EXPECT_EQ(b, 4000);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(reads, 0);
}
