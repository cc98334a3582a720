#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

}  // namespace skerry
