/*
 * Turns version numbers, sizes and error codes into display text, makes names fit for files, and
 * searches and compares text without regard to ASCII case. Errors take one path: IOErrorCode
 * reduces an error_code to the program's own small numbers, using IOErrorFromErrno for errno
 * values, and IOErrorText words the result. TextPos and TextCompare both fold single bytes through
 * gUpperTable, so UTF-8 bytes above 127 match only themselves.
 */
#include "foundation/Utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "BuildConfig.h"

namespace skerry {

const std::string& VersionText() {
  static const std::string text = [] {
    std::string t = "Version " + std::to_string(SKERRY_VERSION_MAJOR) + "." + std::to_string(SKERRY_VERSION_MINOR) +
                    "." + std::to_string(SKERRY_VERSION_PATCH) + "." + std::to_string(SKERRY_VERSION_TWEAK);
    if (SKERRY_PRERELEASE) t += " (PreRelease)";
    return t;
  }();
  return text;
}

std::string SizeText(int32_t v) {
  char buf[32];
  // The limits keep about three digits: whole GB from 100 GB, one decimal from 10 GB, two decimals
  // above 950 MB, then the same steps in MB. So 951 gives 951 / 1024 = "0.93MB", while 950 stays
  // "950KB".
  if (v >= 104857600)
    std::snprintf(buf, sizeof buf, "%dGB", v / 1048576);
  else if (v >= 10485760)
    std::snprintf(buf, sizeof buf, "%.1fGB", v / 1048576.0);
  else if (v > 972800)
    std::snprintf(buf, sizeof buf, "%.2fGB", v / 1048576.0);
  else if (v >= 102400)
    std::snprintf(buf, sizeof buf, "%dMB", v / 1024);
  else if (v >= 10240)
    std::snprintf(buf, sizeof buf, "%.1fMB", v / 1024.0);
  else if (v > 950)
    std::snprintf(buf, sizeof buf, "%.2fMB", v / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%dKB", v);
  // snprintf follows LC_NUMERIC; sizes always use a point.
  for (char* p = buf; *p; ++p)
    if (*p == ',') *p = '.';
  return buf;
}

std::string IOErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid file name";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 100: return "Unexpected End Of File";
    case 101: return "Disk full";
    case 106: return "Invalid input";
    default: return "I/O Error " + std::to_string(code);
  }
}

int IOErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
    case EINVAL: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    // Values without a mapping, 0 included, pass through unchanged.
    default: return err;
  }
}

const std::error_category& InOutErrorCategory() {
  class TCategory : public std::error_category {
   public:
    const char* name() const noexcept override { return "I/O"; }
    std::string message(int code) const override { return IOErrorText(code); }
  };
  // Error categories are compared by address, so IOErrorCode recognises these errors only because
  // there is this one instance.
  static const TCategory category;
  return category;
}

int IOErrorCode(const std::error_code& code) {
  return code.category() == InOutErrorCategory() ? code.value() : IOErrorFromErrno(code.value());
}

void SafeFileName(std::string& s, bool keepDelimiters) {
  size_t n = 0;
  while (n < s.size() && static_cast<unsigned char>(s[n]) >= 32) ++n;
  // The unsigned comparison above keeps UTF-8 bytes, which would be negative in a signed char. For
  // example, "a/b?" becomes "a_b_" and is trimmed to "a_b".
  s.resize(n);
  for (char& c : s) {
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '|': c = '_'; break;
      case '\\':
        if (!keepDelimiters) c = '_';
        break;
      default: break;
    }
  }
  size_t b = s.find_first_not_of('_');
  if (b == std::string::npos) {
    s = "noname";
    return;
  }
  size_t e = s.find_last_not_of('_');
  s = s.substr(b, e - b + 1);
}

int32_t FileSizeOf(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return 0;
  // Sizes from 2 GB up to 4 GB come back negative: 3221225472 bytes give -1073741824. Callers
  // recover them by casting to uint32_t.
  if (static_cast<uint64_t>(st.st_size) >= 0x100000000ULL) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
}

std::string UIntToStr(uint32_t v) {
  char buf[12];
  char* p = buf + sizeof buf;
  // Digits are written backwards from the end of the buffer. The body runs before the test, so 0
  // gives "0"; ten digits at most fit in the 12 bytes.
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return std::string(p, buf + sizeof buf);
}

size_t TextPos(std::string_view pattern, std::string_view text) {
  if (pattern.empty() || text.empty() || pattern.size() > text.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(pattern.data());
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t first = gUpperTable[p[0]];
  // The length check above keeps this subtraction from wrapping, and stopping at this start keeps
  // t[i + k] inside the text.
  const size_t last = text.size() - pattern.size();
  for (size_t i = 0; i <= last; ++i) {
    if (gUpperTable[t[i]] != first) continue;
    size_t k = 1;
    while (k < pattern.size() && gUpperTable[t[i + k]] == gUpperTable[p[k]]) ++k;
    if (k == pattern.size()) return i + 1;
  }
  return 0;
}

int TextCompare(const char* a, size_t la, const char* b, size_t lb) {
  if (!a || !b) {
    if (!a && !b) return 0;
    return a ? 1 : -1;
  }
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) {
    int d = int(gUpperTable[pa[i]]) - int(gUpperTable[pb[i]]);
    if (d) return d;
  }
  // With equal common bytes the shorter text sorts first: "ab" against "ABC" gives -1.
  return static_cast<int>(la) - static_cast<int>(lb);
}

}  // namespace skerry
