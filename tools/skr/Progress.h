#pragma once

// Progress output of long commands: one live line on a terminal, redrawn in
// place; nothing of it when standard error is not a terminal.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace skerry::skr {

using TClock = std::chrono::steady_clock;

class TProgressLine {
 public:
  // Live when standard error is a terminal and the user did not ask for quiet.
  explicit TProgressLine(bool quiet);
  ~TProgressLine() { Clear(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  bool Live() const { return live_; }
  // True at most about four times a second (always for the first call): the caller
  // then computes its figures and calls Show.
  bool Due();
  // Draws text over the previous line, cut to the terminal's width.
  void Show(const std::string& text);
  // Removes the line, so that other output starts on a clean line; the next Due is true.
  void Clear();

 private:
  bool live_;
  size_t shown_ = 0;  // characters on the line now
  bool started_ = false;
  TClock::time_point last_{};
};

// A rate over the last few seconds of samples of a growing total.
class TRate {
 public:
  void Add(TClock::time_point t, double total);
  // Units per second; 0 until two samples a moment apart exist.
  double PerSecond() const;

 private:
  std::deque<std::pair<TClock::time_point, double>> samples_;
};

// "1.2 MB", "980 KB", "17 B" (1 KB = 1024 bytes).
std::string BytesText(double bytes);
// "1.2 MB/s".
std::string RateText(double bytesPerSecond);
// "0:07", "12:34", "1:02:03"; "--:--" for an unknown time.
std::string DurationText(double seconds);
// 1234567 as "1,234,567".
std::string CountText(int64_t n);
// The time left for `remaining` units at `perSecond`: DurationText, "--:--" when unknown.
std::string TimeLeftText(double remaining, double perSecond);

}  // namespace skerry::skr
