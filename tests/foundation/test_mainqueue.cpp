/*
 * Checks how other threads hand work to the main thread, and how events release their waiters.
 * Queued work runs only while the main thread processes the queue, so the tests start a worker,
 * pump the queue and join last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/MainQueue.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "support/TempProgramDir.h"

using namespace skerry;
using test::ProgramDirTest;

TEST_F(ProgramDirTest, MainQueueRunsWorkOnTheMainThreadInOrder) {
  TMainQueue& q = home.mainQueue;
  const uint32_t mainId = CurrentThreadId();
  std::vector<int> order;
  std::atomic<bool> waitedDone{false};
  std::thread worker([&] {
    EXPECT_FALSE(q.IsMainThread());
    q.Queue([&] { order.push_back(1); });
    q.Queue([&] { order.push_back(2); });
    q.RunAndWait([&] {
      EXPECT_EQ(CurrentThreadId(), mainId);
      order.push_back(3);
    });
    waitedDone = true;
  });
  // Pumping has to come before the join: the worker sits in RunAndWait until this thread has run
  // its work, so joining first would block both.
  EXPECT_TRUE(q.RunUntil([&] { return waitedDone.load(); }, 5000));
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // On the main thread RunAndWait runs at once.
  bool direct = false;
  q.RunAndWait([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST_F(ProgramDirTest, ExceptionInQueuedWorkReachesTheLastResortHandler) {
  // The answer is scripted before the work runs, because the handler asks during ProcessPending.
  // The throwing item still counts as processed.
  home.dialogs.Script({TAnswer::Ignore});
  home.mainQueue.Queue([] { throw ESkrError("queued failure"); });
  EXPECT_EQ(home.mainQueue.ProcessPending(), 1u);
  EXPECT_NE(home.ErrorLog().find("An unhandled exception  \"queued failure\" was caught!"), std::string::npos);
  // A waiting caller is released even when its work throws.
  std::atomic<bool> back{false};
  home.dialogs.Script({TAnswer::Ignore});
  std::thread t([&] {
    home.mainQueue.RunAndWait([] { throw ESkrError("waited failure"); });
    back = true;
  });
  EXPECT_TRUE(home.mainQueue.RunUntil([&] { return back.load(); }, 5000));
  t.join();
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  TEvent e(false, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      e.Wait();
      ++woken;
    });
  for (int i = 0; i < 3; ++i) {
    e.Set();
    // Waits for this waiter to wake before the next Set. Two sets in a row on an auto-reset event
    // could merge and release only one thread.
    for (int k = 0; k < 500 && woken <= i; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(woken, i + 1);
  }
  for (auto& t : ts) t.join();
  // The third waiter used up the last signal, so a wait without delay fails.
  EXPECT_FALSE(e.Wait(0));
  TEvent m(true, true);
  EXPECT_TRUE(m.Wait(0));
  EXPECT_TRUE(m.Wait(0)) << "manual reset stays signalled";
  m.Reset();
  EXPECT_FALSE(m.Wait(20));
}
