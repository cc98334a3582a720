#include "filecheck/DriveDb.h"

#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/Utils.h"

namespace skerry {

namespace {
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
constexpr int kUnexpectedEof = 100;
}  // namespace

bool TDriveDbReader::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  static_cast<void>(std::setvbuf(file_, nullptr, _IOFBF, 1 << 16));
  pos_ = 0;
  volumeEnd_ = 0;
  started_ = false;
  return true;
}

void TDriveDbReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// False at a clean end of the file (nothing read); raises for a cut item.
bool TDriveDbReader::Read(void* dst, size_t n, bool atStart) {
  const size_t got = std::fread(dst, 1, n, file_);
  pos_ += got;
  if (got == n) return true;
  if (got == 0 && atStart) return false;
  throw ESkrError("I/O error " + IOErrorText(kUnexpectedEof));
}

TDriveDbReader::TKind TDriveDbReader::Next() {
  if (!file_) return TKind::End;
  if (!started_ || pos_ == volumeEnd_) {
    unsigned char h[drivedb::kHeaderSize];
    if (!Read(h, sizeof h, true)) return TKind::End;
    started_ = true;
    serial_ = Le32(h);
    volumeEnd_ = Le32(h + 4);
    const char* label = reinterpret_cast<const char*>(h + 8);
    label_.assign(label, strnlen(label, drivedb::kLabelSize));
    return TKind::Volume;
  }
  unsigned char r[5];
  if (!Read(r, sizeof r, true)) return TKind::End;
  size_ = Le32(r);
  char name[255];
  if (r[4] > 0) Read(name, r[4], false);
  name_.assign(name, r[4]);
  return size_ == 0 ? TKind::Directory : TKind::File;
}

}  // namespace skerry
