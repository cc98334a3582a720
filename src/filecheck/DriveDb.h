#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// The removable drive database ("RemDrvDB.skr"): a sequence of volumes, all
// numbers little-endian. A volume is a 40-byte header (serial number u32, end
// offset u32 = the file offset just after its last record, label of 32 bytes
// NUL-terminated) followed by records of size u32, name length u8 and the
// name. A record of size 0 is a directory (its full path with a trailing
// '/'); the others are the files of the directory before them.
namespace drivedb {
inline constexpr size_t kHeaderSize = 40;
inline constexpr size_t kLabelSize = 32;
}  // namespace drivedb

// Walks a database file record by record. A volume whose end offset is never
// met runs to the end of the file. Data that runs past the end of the file
// raises an ESkrError with the I/O error text.
class TDriveDbReader {
 public:
  enum class TKind { End, Volume, Directory, File };

  TDriveDbReader() = default;
  ~TDriveDbReader() { Close(); }
  TDriveDbReader(const TDriveDbReader&) = delete;
  TDriveDbReader& operator=(const TDriveDbReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  // The next item: a volume header (Serial, Label), a directory (Name is its
  // path with the trailing delimiter) or a file (Name, Size).
  TKind Next();

  uint32_t Serial() const { return serial_; }
  const std::string& Label() const { return label_; }
  const std::string& Name() const { return name_; }
  uint32_t Size() const { return size_; }

 private:
  bool Read(void* dst, size_t n, bool atStart);
  std::FILE* file_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t volumeEnd_ = 0;
  bool started_ = false;
  uint32_t serial_ = 0, size_ = 0;
  std::string label_, name_;
};

// ---- the editor's side: listing, adding and deleting volumes

// A volume header of the database.
struct TDriveDbVolume {
  uint32_t serial = 0;
  std::string label;
  bool operator==(const TDriveDbVolume&) const = default;
};
// The volumes of a database in file order; empty when it does not exist.
// Raises the I/O error of a damaged file like the reader.
std::vector<TDriveDbVolume> DriveDbVolumes(const std::string& path);

// The directories of a database as the editor's tree shows them: per volume
// its directories below the volume's root, nested (files are not listed).
struct TDriveDbDir {
  std::string name;
  std::vector<TDriveDbDir> children;
};
struct TDriveDbVolumeTree {
  uint32_t serial = 0;
  std::string label;
  std::vector<TDriveDbDir> dirs;
};
// What the file holds (nothing when it does not exist). A damaged file gives
// what could be read before the damage, and its I/O error text in *error.
std::vector<TDriveDbVolumeTree> DriveDbTree(const std::string& path, std::string* error = nullptr);

// What adding a volume recorded.
struct TDriveDbAddResult {
  uint64_t directories = 0, files = 0;
  // Directories whose path is longer than a record holds (255 bytes): left
  // out with everything below them.
  uint64_t skippedDirectories = 0;
};

// Every change is written to the temporary file "<path>.$$$" beside the
// database and renamed over it, so the database is always either the old or
// the new one. Read and write errors raise an ESkrError with the I/O error
// text (the database then stays as it was).
class TDriveDbEditor {
 public:
  explicit TDriveDbEditor(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  std::string TempPath() const { return path_ + ".$$$"; }

  // Records the directory tree under `root` (a mounted volume's mount point)
  // as a new volume at the end of the database, with the volume's serial and
  // label (cut to 31 bytes). The root directory record is `root` with a
  // trailing '/', then per directory its files of size above 0, then its
  // subdirectories (not those beginning with "."), depth first, in name
  // order. When `replace` is given, every volume with its serial and label is
  // dropped first. `status` gets each directory as it is read.
  // False when the temporary file cannot be created (nothing changes).
  bool AddVolume(uint32_t serial, const std::string& label, const std::string& root,
                 const TDriveDbVolume* replace, const std::function<void(const std::string& dir)>& status,
                 TDriveDbAddResult* result = nullptr);
  // Drops every volume whose serial and label are these; a database left
  // without volumes is deleted. False when the temporary file cannot be
  // created (nothing changes).
  bool DeleteVolume(uint32_t serial, const std::string& label);

 private:
  class TOut;
  // Opens the temporary file and copies the database into it without the
  // volumes matching `drop`; null when the temporary file cannot be created.
  bool CopyWithout(TOut& out, const TDriveDbVolume* drop, uint32_t& copied);
  void Commit(TOut& out, bool empty);

  std::string path_;
};

}  // namespace skerry
