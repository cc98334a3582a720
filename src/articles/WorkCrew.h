#pragma once

// A few threads that help one thread with the parts of a job.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skerry {

// Helper threads that wait for work. Run hands them the parts of a job, works on parts
// itself, and returns once every part is done (so whatever the caller holds, a lock for
// instance, covers the parts). One job at a time: Run is called by one thread at a time.
class TWorkCrew {
 public:
  explicit TWorkCrew(int helpers) {
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
  }
  ~TWorkCrew() {
    {
      std::lock_guard<std::mutex> l(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  TWorkCrew(const TWorkCrew&) = delete;
  TWorkCrew& operator=(const TWorkCrew&) = delete;

  int Helpers() const { return static_cast<int>(threads_.size()); }

  // Runs part(i) for i = 0 .. parts - 1. An exception of a part is passed on once all are done.
  void Run(int parts, const std::function<void(int)>& part) {
    std::unique_lock<std::mutex> l(lock_);
    job_ = &part;
    parts_ = parts;
    next_ = 0;
    left_ = parts;
    failure_ = nullptr;
    wake_.notify_all();
    Work(l);
    done_.wait(l, [&] { return left_ == 0; });
    job_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Takes parts while there are any (lock held on entry and exit).
  void Work(std::unique_lock<std::mutex>& l) {
    while (job_ && next_ < parts_) {
      const int i = next_++;
      const std::function<void(int)>& part = *job_;
      l.unlock();
      std::exception_ptr failed;
      try {
        part(i);
      } catch (...) {
        failed = std::current_exception();
      }
      l.lock();
      if (failed && !failure_) failure_ = failed;
      if (--left_ == 0) done_.notify_all();
    }
  }
  void Help() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
      wake_.wait(l, [&] { return stop_ || (job_ && next_ < parts_); });
      if (stop_) return;
      Work(l);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int parts_ = 0, next_ = 0, left_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace skerry
