/*
 * Reads, compares, names and writes files for the decoder through POSIX descriptors. Open
 * descriptors are held by TFd, and the bytes move through ReadFull and WriteFull, which carry on
 * after short transfers and interrupted calls. The checks that open files log a failure and answer
 * false, while the writers hand back an errno value, with 0 for success, and lSaveTextPortion
 * turns that value into a log entry. Nothing is remembered between calls, so a name found free is
 * not reserved and the caller has to create the file before anyone else picks it.
 */
#include "decode/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "decode/Codecs.h"
#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

namespace {

constexpr size_t kBlock = 4096;
// Finished files are read for their CRC in larger blocks (few system calls,
// and a block still fits the processor's cache).
constexpr size_t kCrcBlock = 262144;

// The error number comes in by value, so recording the stack cannot change it even if that touches
// errno.
void LogIOError(int err, std::string_view where) {
  RecordCurrentStack();
  LogError("I/O Error " + ErrnoText(err) + std::string(where) + "\r\n" + StackTraceText());
}

// Reads up to n bytes; returns the count, or -1 with errno set.
ssize_t ReadFull(int fd, char* buf, size_t n) {
  // A count below n means the end of the file, never just a short read; lCheckFiles relies on this
  // to keep its two files in step.
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Returns 0 or the errno value. A negative offset writes at the descriptor's own position. After a
// short write all three values move on: 10 bytes for offset 100 with 4 written leave 6 for offset
// 104.
int WriteFull(int fd, const char* p, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = at >= 0 ? ::pwrite(fd, p, n, at) : ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
    if (at >= 0) at += w;
  }
  return 0;
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  // Closes and reports a failing close (a delayed write error).
  int Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after another
    // open has reused it.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The counter goes before the first dot, so all extensions survive: "a.part1.rar" with 2 gives
// "a_2.part1.rar", and "readme" with 0 gives "readme_0".
std::string Numbered(const std::string& name, uint32_t counter) {
  const size_t dot = name.find('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
  return stem + "_" + UIntToStr(counter) + rest;
}

}  // namespace

std::string ErrnoText(int err) { return IOErrorText(IOErrorFromErrno(err)); }

// A failing stat also gives 0, so the result cannot tell a missing file from an empty one.
int64_t FileSizeOrZero(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool CalcFileCRC32(const std::string& path, uint32_t& crc) {
  // Built ahead of the system calls, so that no string work comes between a failing call and the
  // reading of errno.
  const std::string where = " in CalcFileCRC32, filename = \"" + path + "\"";
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    LogIOError(errno, where);
    return false;
  }
  uint32_t value = 0;
  std::vector<char> buf(kCrcBlock);
  for (;;) {
    const ssize_t r = ReadFull(fd.get(), buf.data(), buf.size());
    if (r < 0) {
      LogIOError(errno, where);
      return false;
    }
    if (r == 0) break;
    value = Crc32(value, buf.data(), static_cast<size_t>(r));
  }
  // Set only after the whole file was read; on failure the caller's value stays untouched.
  crc = value;
  return true;
}

bool FileContentsEqual(const std::string& path, const char* bytes, size_t n) {
  return FileContentsEqualAt(path, 0, bytes, n);
}

bool FileContentsEqualAt(const std::string& path, int64_t at, const char* bytes, size_t n) {
  const std::string where = " in Decode file contents check, filename = \"" + path + "\"";
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || (at > 0 && ::lseek(fd.get(), at, SEEK_SET) != at)) {
    LogIOError(errno, where);
    return false;
  }
  std::vector<char> buf(kBlock);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ReadFull(fd.get(), buf.data(), std::min(buf.size(), n - done));
    if (r < 0) {
      LogIOError(errno, where);
      return false;
    }
    if (r == 0) break;
    if (memcmp(buf.data(), bytes + done, static_cast<size_t>(r)) != 0) return false;
    done += static_cast<size_t>(r);
  }
  // With n of 0 nothing was compared, and that counts as not equal.
  return done > 0;
}

bool lCheckFiles(const std::string& pathA, const std::string& pathB) {
  const std::string where = " in Decode.lCheckFiles, filenames = \"" + pathA + "\" and \"" + pathB + "\"!";
  TFd a(::open(pathA.c_str(), O_RDONLY | O_CLOEXEC));
  if (a.get() < 0) {
    LogIOError(errno, where);
    return false;
  }
  TFd b(::open(pathB.c_str(), O_RDONLY | O_CLOEXEC));
  if (b.get() < 0) {
    LogIOError(errno, where);
    return false;
  }
  struct stat sa, sb;
  if (::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0) {
    LogIOError(errno, where);
    return false;
  }
  // Two empty files count as different, and unequal sizes are settled without reading.
  if (sa.st_size != sb.st_size || sa.st_size == 0) return false;
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    const ssize_t ra = ReadFull(a.get(), ba.data(), kBlock);
    // After a failed read of the first file the second is not read, so errno still belongs to the
    // failure being logged.
    const ssize_t rb = ra < 0 ? 0 : ReadFull(b.get(), bb.data(), kBlock);
    if (ra < 0 || rb < 0) {
      LogIOError(errno, where);
      return false;
    }
    if (ra != rb || memcmp(ba.data(), bb.data(), static_cast<size_t>(ra)) != 0) return false;
    // Both files ended together and every block before matched.
    if (ra == 0) return true;
  }
}

// Numbering starts at 0, so the plain name is never returned. With partial set, the ".skr" file is
// what must not exist, yet the name comes back without that suffix. The directory is joined as it
// stands and must end in a separator.
std::string FreeName(const std::string& dir, const std::string& name, bool partial) {
  for (uint32_t i = 0;; ++i) {
    std::string candidate = Numbered(name, i);
    if (!FileExists(dir + candidate + (partial ? ".skr" : ""))) return candidate;
  }
}

std::string FreeOrSameName(const std::string& dir, const std::string& name, const char* bytes, size_t n) {
  for (uint32_t i = 0;; ++i) {
    std::string candidate = Numbered(name, i);
    const std::string path = dir + candidate;
    // A file that cannot be read compares as unequal, so the search moves on to the next number.
    if (!FileExists(path) || FileContentsEqual(path, bytes, n)) return candidate;
  }
}

void LogCutError(int err, const std::string& path, int64_t at) {
  LogError("I/O Error " + ErrnoText(err) + " in Decode, cutting \"" + path + "\" back to " + std::to_string(at) +
           " bytes!");
}

// An offset above 0 needs an existing file and must equal its current size, because a failed write
// cuts the file back to exactly that offset. Offset 0 creates the file or empties an existing one.
int WriteFileAt(const std::string& path, int64_t at, const char* bytes, size_t n, int* cutError) {
  const int flags = at > 0 ? (O_WRONLY | O_CLOEXEC) : (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  TFd fd(::open(path.c_str(), flags, 0644));
  if (fd.get() < 0) return errno;
  int e = WriteFull(fd.get(), bytes, n, at > 0 ? at : -1);
  // Closing is part of the write: an error reported only here leads to the same rollback.
  if (e == 0) e = fd.Close();
  if (e == 0) return 0;
  // What this call wrote is taken back: a file it created goes, a file it
  // wrote into keeps its old size, so the next try finds things as they were.
  if (at == 0) {
    ::unlink(path.c_str());
  } else if (::truncate(path.c_str(), at) != 0) {
    // Set only when the cut itself fails, so the caller must clear it beforehand; the return value
    // remains the write's error.
    if (cutError)
      *cutError = errno;
    else
      LogCutError(errno, path, at);
  }
  return e;
}

int CreateFileWith(const std::string& path, std::string_view a, std::string_view b) {
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno;
  if (const int e = WriteFull(fd.get(), a.data(), a.size(), -1)) return e;
  if (const int e = WriteFull(fd.get(), b.data(), b.size(), -1)) return e;
  return fd.Close();
}

int AppendLine(const std::string& path, std::string_view line) {
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno;
  // Line and line end are joined first, so that they go out in one write at the end of the file.
  std::string all(line);
  all += "\r\n";
  if (const int e = WriteFull(fd.get(), all.data(), all.size(), -1)) return e;
  return fd.Close();
}

void lSaveTextPortion(const std::string& dir, const std::string& fileName, std::string_view text) {
  try {
    std::string name = fileName + ".txt";
    // An existing file with other contents is kept and the text goes to a numbered name, such as
    // "note_0.txt" beside "note.txt".
    if (FileExists(dir + name) && !FileContentsEqual(dir + name, text.data(), text.size()))
      name = FreeOrSameName(dir, name, text.data(), text.size());
    if (const int e = CreateFileWith(dir + name, text))
      LogError("I/O Error " + ErrnoText(e) + " in lSaveTextPortion!");
  } catch (const std::exception& e) {
    LogError(std::string("Exception ") + e.what() + " in lSaveTextPortion!");
  }
}

}  // namespace skerry
