#include "foundation/ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "foundation/Globals.h"
#include "foundation/Utils.h"

namespace skerry {

namespace {
std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string ErrorLogPath() { return gProgramDir + "errlog.log"; }

std::string FormatLogEntry(std::string_view text) {
  char stamp[96];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The locale's short date and long time (the C locale gives MM/DD/YY HH:MM:SS).
  size_t n = std::strftime(stamp, sizeof stamp, "%x %X", &tm);
  std::string entry;
  entry.reserve(n + text.size() + 40);
  entry.append(stamp, n);
  entry += " (";
  entry += VersionText();
  entry += "): ";
  entry += text;
  return entry;
}

void LogError(std::string_view text) {
  try {
    std::string entry = FormatLogEntry(text);
    entry += "\r\n";
    std::lock_guard<std::mutex> lock(LogLock());
    int fd = ::open(ErrorLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::close(fd);
  } catch (...) {
    // Logging must never throw into its caller (out of memory while formatting).
  }
}

}  // namespace skerry
