#pragma once

// Writes removable drive databases for tests, following the file layout:
// per volume a 40-byte header (serial, end offset, 32-byte label) and the
// records (size u32, name length u8, name) of its directories and files.

#include <cstdint>
#include <string>
#include <vector>

namespace skerry::test {

class TDriveDbWriter {
 public:
  // Starts a volume; the previous one is completed (its end offset filled in).
  void Volume(uint32_t serial, const std::string& label) {
    Complete();
    headerAt_ = data_.size();
    Put32(serial);
    Put32(0);
    std::string l = label;
    l.resize(32, '\0');
    data_ += l;
    open_ = true;
  }
  void Directory(const std::string& path) { Record(0, path); }
  void File(const std::string& name, uint32_t size) { Record(size, name); }
  // Leaves the current volume's end offset at 0, as an unfinished volume.
  void LeaveOpen() { open_ = false; }
  std::string Bytes() {
    Complete();
    return data_;
  }

 private:
  void Complete() {
    if (!open_) return;
    const auto end = static_cast<uint32_t>(data_.size());
    for (int i = 0; i < 4; ++i) data_[headerAt_ + 4 + static_cast<size_t>(i)] = static_cast<char>(end >> (8 * i));
    open_ = false;
  }
  void Record(uint32_t size, const std::string& name) {
    Put32(size);
    data_ += static_cast<char>(name.size());
    data_ += name;
  }
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data_ += static_cast<char>(v >> (8 * i));
  }
  std::string data_;
  size_t headerAt_ = 0;
  bool open_ = false;
};

}  // namespace skerry::test
