#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry {

// Directory of the running executable, with a trailing '/'; empty if unknown.
std::string ExecutableDir();

// $XDG_DATA_HOME or ~/.local/share, and $XDG_CONFIG_HOME or ~/.config, without a trailing '/'.
std::string XdgDataHome();
std::string XdgConfigHome();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DirectoryIsWritable(const std::string& path);

// Creates the directory and its missing parents (mode 0755 unless given). True when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so readers see either the old or the new file.
// Returns 0 on success, else the errno value of the failing step.
int WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

// Reads a whole file. Returns 0 on success, else the errno value.
int ReadWholeFile(const std::string& path, std::string& out);

// Size of a file, or -1 when it cannot be examined.
int64_t FileSize64(const std::string& path);

// Joins a directory and a name with exactly one '/' between them.
std::string JoinPath(std::string_view dir, std::string_view name);

// An advisory lock (flock) on a file, held until Unlock or destruction: shared by
// any number of holders, or exclusive to one. It tells processes that use the same
// files about each other; the file is created when missing.
class TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock() { Unlock(); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // 0 when held; EWOULDBLOCK when another holder conflicts and `wait` is false;
  // else the errno value of opening the file.
  int Lock(const std::string& path, bool exclusive, bool wait);
  void Unlock();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace skerry
