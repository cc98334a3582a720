/*
 * Draws a progress line on standard error and formats the figures shown in it. A caller asks Due,
 * which limits the redraws, then computes its text and passes it to Show; Clear wipes the line
 * before other output. Show and Clear share the width last drawn, so that a shorter text covers a
 * longer one. TRate turns samples of a total into a speed, and the text functions turn numbers
 * into short strings.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skerry::skr {

namespace {

// Continues after a short write and retries when a signal interrupts. On other errors the rest is
// dropped without a report, as losing progress output must not stop the command.
void WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

size_t TerminalWidth() {
  winsize w{};
  // A terminal may report 0 columns, which would make the width minus 1 in Show wrap round to a
  // huge number; 80 is used instead.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

// Characters of a UTF-8 text (continuation bytes are not counted).
size_t Columns(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Cuts s to at most `columns` characters, never inside a UTF-8 sequence.
std::string Cut(const std::string& s, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The limit is tested only where a new character begins. With columns 2, "aéb" is cut at byte
    // 3, before the "b", and keeps both bytes of "é".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == columns) return s.substr(0, i);
  }
  return s;
}

}  // namespace

TProgressLine::TProgressLine(bool quiet) : live_(!quiet && ::isatty(STDERR_FILENO) == 1) {}

bool TProgressLine::Due() {
  if (!live_) return false;
  const auto now = TClock::now();
  if (started_ && now - last_ < std::chrono::milliseconds(250)) return false;
  started_ = true;
  last_ = now;
  return true;
}

void TProgressLine::Show(const std::string& text) {
  if (!live_) return;
  // One column is left free: a line filling the terminal would wrap on some terminals.
  const std::string line = Cut(text, TerminalWidth() - 1);
  const size_t columns = Columns(line);
  std::string out = "\r" + line;
  // After "100 KB" the text "99 B" gets two blanks, so no old characters remain.
  if (columns < shown_) out += std::string(shown_ - columns, ' ');  // covers the rest of the longer line
  shown_ = columns;
  WriteAll(out);
}

void TProgressLine::Clear() {
  started_ = false;  // the next line is drawn at once
  if (!live_ || shown_ == 0) return;
  WriteAll("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void TRate::Add(TClock::time_point t, double total) {
  // Samples over five seconds old are dropped, but two always stay once there are two, so samples
  // that come rarely still give a rate.
  samples_.emplace_back(t, total);
  while (samples_.size() > 2 && t - samples_.front().first > std::chrono::seconds(5)) samples_.pop_front();
}

double TRate::PerSecond() const {
  if (samples_.size() < 2) return 0;
  const double dt = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  // Over so short a span a small step in the total would look like a huge speed.
  if (dt < 0.2) return 0;
  return std::max(0.0, (samples_.back().second - samples_.front().second) / dt);
}

std::string BytesText(double bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buf[32];
  // From 100 up the decimal is left out: 1536 bytes give "1.5 KB", 1003520 give "980 KB".
  if (u == 0 || bytes >= 100)
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

std::string RateText(double bytesPerSecond) { return BytesText(bytesPerSecond) + "/s"; }

std::string DurationText(double seconds) {
  // These values are sorted out before the cast below, which is undefined for NaN or numbers too
  // large for the integer.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 99 * 3600.0) return "--:--";
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00" and never "0:60".
  const auto s = static_cast<int64_t>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

std::string CountText(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: for 1234567 before the 2 (six
    // left) and before the 5 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string TimeLeftText(double remaining, double perSecond) {
  if (remaining <= 0) return DurationText(0);
  // A negative duration is how DurationText is told that the time is unknown. Finished work is
  // tested first and gives "0:00" even without a rate.
  if (perSecond <= 0) return DurationText(-1);
  return DurationText(remaining / perSecond);
}

}  // namespace skerry::skr
