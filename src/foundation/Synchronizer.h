#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/SpinGuard.h"

namespace skerry {

class TRHandler;
class TConnection;

// Multi-reader, single-writer lock. Readers run in parallel; a writer waits
// for the readers to leave while it holds the write lock, so new readers wait
// behind it and writers are not starved. The write lock is re-entrant and the
// writer may read inside its own write. Under gThreadDebug (at construction)
// every read lock is recorded with its caller, and misuse is logged.
class TSynchronizer {
 public:
  TSynchronizer();
  ~TSynchronizer();
  TSynchronizer(const TSynchronizer&) = delete;
  TSynchronizer& operator=(const TSynchronizer&) = delete;

  // Out of line so that the return address names the caller (lock tracing).
  [[gnu::noinline]] void BeginRead();
  void EndRead();
  [[gnu::noinline]] void BeginWrite();
  void EndWrite();
  // Takes a read lock unless another thread holds the write lock; never waits for a writer.
  [[gnu::noinline]] bool TryBeginRead();

  void BeginReadFrom(const void* caller);
  void BeginWriteFrom(const void* caller);

  // How long BeginWrite waits for readers before it logs a time-out (tests shorten it).
  static void SetWriterTimeoutMs(uint32_t ms) { sWriterTimeoutMs.store(ms); }
  static uint32_t WriterTimeoutMs() { return sWriterTimeoutMs.load(); }

  // Diagnostics: the slots of the active-thread array (its length) and the reader count.
  size_t ActiveSlotCount();
  int32_t ReaderCount() const { return readers_.load(std::memory_order_relaxed); }
  uint32_t Writer() const { return writer_.load(std::memory_order_relaxed); }

 private:
  struct TActThread {
    uint32_t threadId;
    const void* caller;
  };

  void AddReaderSlot(uint32_t tid, const void* caller);
  // Changes the reader count under the count guard (so a plain load and store
  // suffice; the atomic only lets diagnostics read it); returns the old count.
  int32_t AddReader(int32_t delta) {
    const int32_t old = readers_.load(std::memory_order_relaxed);
    readers_.store(old + delta, std::memory_order_relaxed);
    return old;
  }

  static std::atomic<uint32_t> sWriterTimeoutMs;

  std::recursive_mutex writeLock_;
  TEvent readersGone_{true, true};
  TSpinFlag countGuard_;
  std::vector<TActThread> active_;  // under tdbg only; the last slot is never used
  TSpinFlag arrayGuard_;
  std::atomic<uint32_t> writer_{0};
  std::atomic<const void*> writerCaller_{nullptr};
  std::atomic<int32_t> readers_{0};
  const bool trace_;
};

// RAII helpers for the usual pairing of Begin and End.
class TReadLock {
 public:
  [[gnu::noinline]] explicit TReadLock(TSynchronizer& s);
  ~TReadLock() { s_.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  TSynchronizer& s_;
};

class TWriteLock {
 public:
  [[gnu::noinline]] explicit TWriteLock(TSynchronizer& s);
  ~TWriteLock() { s_.EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  TSynchronizer& s_;
};

// Piece flags of ProcessResponse.
inline constexpr uint8_t kPieceMore = 0;   // more pieces follow
inline constexpr uint8_t kPieceLast = 1;   // the last of several pieces
inline constexpr uint8_t kPieceWhole = 2;  // the whole answer

// Base of the objects that own a lock and receive server answers.
class TThreadSafeObject {
 public:
  TThreadSafeObject() = default;
  virtual ~TThreadSafeObject() = default;
  TThreadSafeObject(const TThreadSafeObject&) = delete;
  TThreadSafeObject& operator=(const TThreadSafeObject&) = delete;

  // Called by a connection's response handler with one piece of an answer at
  // a time, in the order received. `data` (NUL-terminated, `length` bytes) is
  // owned by the handler and may be modified in place; `command` is the
  // command line the answer belongs to and `status` its status line.
  virtual void ProcessResponse(TRHandler* handler, TConnection* connection, uint8_t pieceFlag,
                               const std::string& command, char* data, size_t length, const std::string& status) = 0;

  TSynchronizer& Sync() { return sync_; }

 protected:
  TSynchronizer sync_;
};

}  // namespace skerry
