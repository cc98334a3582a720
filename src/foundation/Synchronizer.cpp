/*
 * Implements a reader-writer lock from a recursive mutex, a reader count and an event that is set
 * while the count is zero. A reader holds the mutex just long enough to be counted, whereas a
 * writer keeps it until EndWrite and waits on the event for the counted readers to leave. With
 * tracing on, each read also occupies a slot with its thread and caller, from which nested use and
 * long waits are logged. The spin guards protect the count and the slots separately.
 */
#include "foundation/Synchronizer.h"

#include "foundation/ErrorLog.h"
#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "foundation/StackTrace.h"
#include "platform/Thread.h"

namespace skerry {

std::atomic<uint32_t> TSynchronizer::sWriterTimeoutMs{10000};

TSynchronizer::TSynchronizer() : trace_(gThreadDebug) {
  // Gives the array its unused last slot, which AddReaderSlot relies on when it computes size() -
  // 1.
  if (trace_) active_.resize(1);
}

TSynchronizer::~TSynchronizer() {
  // Wait until no reader is inside. The lock is released again only because a
  // mutex must not be destroyed while it is held.
  BeginWriteFrom(__builtin_return_address(0));
  writeLock_.unlock();
}

void TSynchronizer::BeginRead() { BeginReadFrom(__builtin_return_address(0)); }
void TSynchronizer::BeginWrite() { BeginWriteFrom(__builtin_return_address(0)); }
TReadLock::TReadLock(TSynchronizer& s) : s_(s) { s_.BeginReadFrom(__builtin_return_address(0)); }
TWriteLock::TWriteLock(TSynchronizer& s) : s_(s) { s_.BeginWriteFrom(__builtin_return_address(0)); }

void TSynchronizer::BeginReadFrom(const void* caller) {
  const uint32_t tid = CurrentThreadId();
  if (trace_) {
    if (writer_.load(std::memory_order_relaxed) == tid) {
      LogError(LocationRecord("BeginRead within BeginWrite called from", writerCaller_.load()));
      LogError(LocationRecord("BeginRead called from", caller));
    }
    // A nested read can deadlock: a writer waiting for the outer read holds writeLock_, and the
    // inner read waits for that lock. Callers are copied first so that symbol lookup and logging
    // run outside the spin guard.
    std::vector<const void*> nested;
    {
      TSpinGuard g(arrayGuard_, tid);
      for (size_t i = 0; i + 1 < active_.size(); ++i)
        if (active_[i].threadId == tid) nested.push_back(active_[i].caller);
    }
    for (const void* c : nested) {
      LogError(LocationRecord("BeginRead within BeginRead called from", c));
      LogError(LocationRecord("BeginRead called from", caller));
    }
  }
  writeLock_.lock();
  {
    TSpinGuard g(countGuard_);
    // Count and event change under one guard. Otherwise a leaving reader's Set could land after a
    // new reader's Reset and let a writer in beside that reader.
    if (AddReader(1) == 0) readersGone_.Reset();
  }
  if (trace_) AddReaderSlot(tid, caller);
  writeLock_.unlock();
}

void TSynchronizer::AddReaderSlot(uint32_t tid, const void* caller) {
  TSpinGuard g(arrayGuard_, tid);
  for (size_t i = 0; i + 1 < active_.size(); ++i) {
    if (active_[i].threadId == 0) {
      active_[i] = {tid, caller};
      return;
    }
  }
  size_t slot = active_.size() - 1;
  // Grows by two and uses the former last slot: size 1 becomes 3, with slot 0 taken, slot 1 free
  // and slot 2 the new unused end.
  active_.resize(active_.size() + 2, TActThread{0, nullptr});
  active_[slot] = {tid, caller};
}

void TSynchronizer::EndRead() {
  if (trace_) {
    const uint32_t tid = CurrentThreadId();
    bool found = false;
    {
      TSpinGuard g(arrayGuard_, tid);
      for (size_t i = 0; i + 1 < active_.size(); ++i) {
        if (active_[i].threadId == tid) {
          active_[i] = {0, nullptr};
          found = true;
          break;
        }
      }
    }
    // Thrown before the count is touched, so an unmatched EndRead does not release another
    // thread's read.
    if (!found) throw EAssertionFailed("Synchronizer", 293);
  }
  // Does not take writeLock_: a waiting writer holds it, and readers must still be able to leave.
  TSpinGuard g(countGuard_);
  if (AddReader(-1) == 1) readersGone_.Set();
}

void TSynchronizer::BeginWriteFrom(const void* caller) {
  const uint32_t tid = CurrentThreadId();
  if (trace_) {
    if (writer_.load(std::memory_order_relaxed) == tid) {
      LogError(LocationRecord("BeginWrite within BeginWrite called from", writerCaller_.load()));
      LogError(LocationRecord("BeginWrite called from", caller));
    }
    // A thread that still holds a read would wait below for itself, as its own read keeps the
    // count above zero.
    std::vector<const void*> nested;
    {
      TSpinGuard g(arrayGuard_, tid);
      for (size_t i = 0; i + 1 < active_.size(); ++i)
        if (active_[i].threadId == tid) nested.push_back(active_[i].caller);
    }
    for (const void* c : nested) {
      LogError(LocationRecord("BeginWrite within BeginRead called from", c));
      LogError(LocationRecord("BeginWrite called from", caller));
    }
  }
  writeLock_.lock();
  writer_.store(tid, std::memory_order_relaxed);
  writerCaller_.store(caller);
  // A time-out only triggers the log. The write lock stays held and the wait goes on without
  // limit, so returning means the readers have left.
  if (readersGone_.Wait(sWriterTimeoutMs.load())) return;
  if (trace_) {
    LogError(LocationRecord("Timed out in BeginWrite called from", caller));
    std::vector<const void*> callers;
    {
      TSpinGuard g(arrayGuard_, tid);
      for (size_t i = 0; i + 1 < active_.size(); ++i)
        if (active_[i].threadId != 0) callers.push_back(active_[i].caller);
    }
    for (const void* c : callers) LogError(LocationRecord("Active BeginRead called from", c));
  } else {
    RecordCurrentStack();
    LogError(
        "Timed out in BeginWrite! Start SKR with \"SKR.exe -tdbg\" to get more debugging info! Continuing wait...\r\n" +
        StackTraceText());
  }
  readersGone_.Wait(kInfinite);
}

void TSynchronizer::EndWrite() {
  // Cleared before unlocking; afterwards the next writer may already have stored its own id.
  writer_.store(0, std::memory_order_relaxed);
  writerCaller_.store(nullptr);
  writeLock_.unlock();
}

// False can also mean that another reader was just entering, since BeginRead takes the same mutex
// briefly. After true the caller owes an EndRead.
bool TSynchronizer::TryBeginRead() {
  // Holding the write lock is what makes a thread the writer, so testing the
  // lock itself never waits, not even for a writer that has not yet noted its id.
  if (!writeLock_.try_lock()) return false;
  {
    TSpinGuard g(countGuard_);
    if (AddReader(1) == 0) readersGone_.Reset();
  }
  if (trace_) AddReaderSlot(CurrentThreadId(), __builtin_return_address(0));
  writeLock_.unlock();
  return true;
}

size_t TSynchronizer::ActiveSlotCount() {
  TSpinGuard g(arrayGuard_, CurrentThreadId());
  return active_.size();
}

}  // namespace skerry
