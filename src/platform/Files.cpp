/*
 * Path helpers and whole-file reads and writes on plain POSIX calls; failures come back as false,
 * -1, an empty string or an errno value. Error paths save errno before close and unlink, because
 * those calls may overwrite it. TFileLock owns one descriptor, and the lock lives exactly as long
 * as that descriptor stays open.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace skerry {

std::string ExecutableDir() {
  char buf[4096];
  // readlink does not terminate the buffer, so the string is built from the returned length.
  // "/opt/app/prog" becomes "/opt/app/".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return p.substr(0, slash + 1);
}

static std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::string(h) : std::string("/tmp");
}

std::string XdgDataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // A relative or empty value counts as unset.
  if (x && *x == '/') return x;
  return HomeDir() + "/.local/share";
}

std::string XdgConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x == '/') return x;
  return HomeDir() + "/.config";
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryIsWritable(const std::string& path) {
  return DirectoryExists(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::string cur;
  size_t pos = 0;
  // Tries each prefix that ends before a '/' and then the whole path: "/a/b" gives "", "/a" and
  // "/a/b", and the empty one is skipped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && !DirectoryExists(cur)) {
      // EEXIST is accepted because another process may create the directory after the check above.
      // If a plain file has the name, the final DirectoryExists reports it.
      if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  return DirectoryExists(path);
}

int WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000ULL);
  // O_EXCL refuses a name that already exists, so two writers cannot share one temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    // write may take only part of the data; the loop goes on with the rest.
    p += w;
    left -= static_cast<size_t>(w);
  }
  // EINVAL means that this kind of file cannot be synced, which is no reason to fail. Syncing
  // comes before the rename, so that a crash does not leave `path` naming unwritten data.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  // The size is only a hint for the reservation: files under /proc report 0, so the loop reads
  // until read returns 0. After a read error `out` keeps what was read so far.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof(buf));
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return 0;
}

int TFileLock::Lock(const std::string& path, bool exclusive, bool wait) {
  // A lock already held is given up first, so a failed call leaves the object holding nothing.
  Unlock();
  // Each call opens the file anew, and flock belongs to that open file, so two TFileLock objects
  // in one process conflict like two processes do.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  fd_ = fd;
  return 0;
}

void TFileLock::Unlock() {
  if (fd_ < 0) return;
  ::close(fd_);  // releases the lock
  fd_ = -1;
}

int64_t FileSize64(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string r(dir);
  // "a/" and "/b" give "a/b"; an empty directory adds no slash, so "" and "/b" give "b".
  if (!r.empty() && r.back() != '/') r += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  r += name;
  return r;
}

}  // namespace skerry
