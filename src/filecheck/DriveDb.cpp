/*
 * Reads and rewrites the binary database of removable volumes. TDriveDbReader yields headers and
 * records in file order, and the listing functions build volume lists and directory trees from
 * them. Changes never touch the database in place: TDriveDbEditor copies the volumes to keep
 * through the reader into a TOut on the temporary file, appends a new volume if there is one, and
 * Commit puts the result in the database's place. An exception on the way unwinds TOut, which
 * removes the temporary file.
 */
#include "filecheck/DriveDb.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filecheck/FileList.h"
#include "foundation/Exceptions.h"
#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

namespace {
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Read reports an item that came up short under this code.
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
  // pos_ counts the bytes taken so far; Next compares it with volumeEnd_ to tell a header from a
  // record.
  const size_t got = std::fread(dst, 1, n, file_);
  pos_ += got;
  if (got == n) return true;
  if (got == 0 && atStart) return false;
  throw ESkrError("I/O error " + IOErrorText(kUnexpectedEof));
}

TDriveDbReader::TKind TDriveDbReader::Next() {
  if (!file_) return TKind::End;
  // A header is due at the start and wherever the last end offset is met. A volume at offset 0
  // with the single directory `/mnt/` takes 40 + 5 + 5 bytes, so its end offset is 50 and the item
  // at 50 is the next header.
  if (!started_ || pos_ == volumeEnd_) {
    unsigned char h[drivedb::kHeaderSize];
    if (!Read(h, sizeof h, true)) return TKind::End;
    started_ = true;
    serial_ = Le32(h);
    volumeEnd_ = Le32(h + 4);
    const char* label = reinterpret_cast<const char*>(h + 8);
    // The bounded length copes with a label that fills its 32 bytes without a NUL.
    label_.assign(label, strnlen(label, drivedb::kLabelSize));
    return TKind::Volume;
  }
  unsigned char r[5];
  if (!Read(r, sizeof r, true)) return TKind::End;
  size_ = Le32(r);
  // The length is a single byte, so 255 is the most a record can ask for. With length 0 nothing is
  // read and the name becomes empty.
  char name[255];
  if (r[4] > 0) Read(name, r[4], false);
  name_.assign(name, r[4]);
  return size_ == 0 ? TKind::Directory : TKind::File;
}

// ---------------------------------------------------------------- the editor's side

std::vector<TDriveDbVolume> DriveDbVolumes(const std::string& path) {
  std::vector<TDriveDbVolume> out;
  TDriveDbReader r;
  if (!r.Open(path)) return out;
  // The records have to be read too, since the next header is found only by reaching the end
  // offset.
  for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;)
    if (k == TDriveDbReader::TKind::Volume) out.push_back({r.Serial(), r.Label()});
  return out;
}

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The path of a directory record below its volume's root: the root itself
// gives nothing; a record of another root (an older database's "E:\\pics\\")
// loses its drive part.
std::string RelativeDir(const std::string& name, const std::string& root) {
  // With root `/mnt/usb/`, `/mnt/usb/pics/new/` becomes `pics/new`; `E:\pics\` does not begin with
  // that root and becomes `pics`.
  std::string rel;
  if (name.size() >= root.size() && !root.empty() && name.compare(0, root.size(), root) == 0)
    rel = name.substr(root.size());
  else if (name.size() >= 3 && name[1] == ':' && IsDelimiter(name[2]))
    rel = name.substr(3);
  else
    rel = name;
  while (!rel.empty() && IsDelimiter(rel.front())) rel.erase(rel.begin());
  while (!rel.empty() && IsDelimiter(rel.back())) rel.pop_back();
  return rel;
}

void AddDir(std::vector<TDriveDbDir>& level, const std::string& rel) {
  // Points at the level being searched and moves down one level per path part. A push_back may
  // move the entries of its own level, so the pointer is taken from back() afterwards.
  std::vector<TDriveDbDir>* at = &level;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = start;
    while (end < rel.size() && !IsDelimiter(rel[end])) ++end;
    const std::string part = rel.substr(start, end - start);
    if (!part.empty()) {
      // Searched from the back because in depth-first order the parent is usually the entry added
      // last.
      auto it = std::find_if(at->rbegin(), at->rend(), [&](const TDriveDbDir& d) { return d.name == part; });
      if (it == at->rend()) {
        at->push_back({part, {}});
        at = &at->back().children;
      } else {
        at = &it->children;
      }
    }
    start = end + 1;
  }
}

}  // namespace

std::vector<TDriveDbVolumeTree> DriveDbTree(const std::string& path, std::string* error) {
  std::vector<TDriveDbVolumeTree> out;
  if (error) error->clear();
  TDriveDbReader r;
  if (!r.Open(path)) return out;
  std::string root;
  bool rootSeen = false;
  try {
    for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
      if (k == TDriveDbReader::TKind::Volume) {
        out.push_back({r.Serial(), r.Label(), {}});
        rootSeen = false;
      } else if (k == TDriveDbReader::TKind::Directory && !out.empty()) {
        // The first directory record of a volume is its root: it sets the prefix for the following
        // records and gets no entry of its own. rootSeen is cleared at every header, so a root is
        // not carried over to the next volume.
        if (!rootSeen) {
          root = r.Name();
          rootSeen = true;
          continue;
        }
        const std::string rel = RelativeDir(r.Name(), root);
        if (!rel.empty()) AddDir(out.back().dirs, rel);
      }
    }
  } catch (const std::exception& e) {
    // The volumes and directories gathered before the error stay in the result.
    if (error) *error = e.what();
  }
  return out;
}

namespace {

[[noreturn]] void ThrowIo(int err) { throw ESkrError("I/O error " + IOErrorText(IOErrorFromErrno(err))); }

void Put32(unsigned char* p, uint32_t v) {
  // Lowest byte first, the inverse of Le32: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The new database as it is written: volume headers get their end offset
// when the next one starts and at the end.
class TDriveDbEditor::TOut {
 public:
  ~TOut() {
    // A file still open here was not completed by Close, so it is discarded.
    if (!file_) return;
    std::fclose(file_);
    ::unlink(path_.c_str());
  }
  bool Open(const std::string& path) {
    path_ = path;
    ::unlink(path.c_str());
    file_ = std::fopen(path.c_str(), "wb");
    if (file_) static_cast<void>(std::setvbuf(file_, nullptr, _IOFBF, 1 << 16));
    return file_ != nullptr;
  }
  void Header(uint32_t serial, std::string_view label) {
    // The previous volume must be completed before headerAt_ moves on to the new header.
    EndVolume();
    unsigned char h[drivedb::kHeaderSize] = {};
    Put32(h, serial);
    // Copying at most 31 bytes into the zeroed header keeps the label NUL-terminated. The end
    // offset stays 0 until EndVolume fills it in.
    std::memcpy(h + 8, label.data(), std::min(label.size(), drivedb::kLabelSize - 1));
    headerAt_ = pos_;
    Write(h, sizeof h);
    open_ = true;
    ++volumes_;
  }
  void Record(uint32_t size, std::string_view name) {
    unsigned char r[5];
    Put32(r, size);
    // Only one byte holds the length, so a name must not exceed 255 bytes; a longer one would put
    // the reader out of step with the records.
    r[4] = static_cast<unsigned char>(name.size());
    Write(r, sizeof r);
    Write(name.data(), name.size());
  }
  // Completes the open volume: its header's end offset is the current size.
  void EndVolume() {
    // Makes a second call harmless, as when a dropped volume is followed by another header or by
    // Close.
    if (!open_) return;
    open_ = false;
    unsigned char end[4];
    Put32(end, static_cast<uint32_t>(pos_));
    // Patches the four bytes behind the serial, then returns to the end so that later writes
    // append again. pos_ does not change, as the file has not grown.
    if (std::fseek(file_, static_cast<long>(headerAt_ + 4), SEEK_SET) != 0 || std::fwrite(end, 1, 4, file_) != 4 ||
        std::fseek(file_, 0, SEEK_END) != 0)
      ThrowIo(errno);
  }
  void Close() {
    EndVolume();
    // The data is forced to disk before Commit renames the file. If this fails, file_ is still set
    // and the destructor cleans up.
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) ThrowIo(errno);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) {
      ::unlink(path_.c_str());
      ThrowIo(errno);
    }
  }
  uint32_t Volumes() const { return volumes_; }
  const std::string& FilePath() const { return path_; }

 private:
  void Write(const void* p, size_t n) {
    // Checked before writing, so no volume can end beyond what its header can express.
    if (pos_ + n > UINT32_MAX) ThrowIo(EFBIG);  // end offsets are 32 bits
    if (n && std::fwrite(p, 1, n, file_) != n) ThrowIo(errno ? errno : EIO);
    pos_ += n;
  }
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t pos_ = 0, headerAt_ = 0;
  bool open_ = false;
  uint32_t volumes_ = 0;
};

bool TDriveDbEditor::CopyWithout(TOut& out, const TDriveDbVolume* drop, uint32_t& copied) {
  copied = 0;
  if (!out.Open(TempPath())) return false;
  TDriveDbReader r;
  if (!r.Open(path_)) return true;
  bool skipping = false;
  for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
    if (k == TDriveDbReader::TKind::Volume) {
      // Decided at each header and kept for the records that follow, so several volumes with the
      // same serial and label are all dropped.
      skipping = drop && r.Serial() == drop->serial && r.Label() == drop->label;
      if (skipping) {
        out.EndVolume();
      } else {
        // End offsets are computed anew instead of copied, because dropping a volume shifts
        // everything behind it.
        out.Header(r.Serial(), r.Label());
        ++copied;
      }
    } else if (!skipping) {
      out.Record(k == TDriveDbReader::TKind::Directory ? 0 : r.Size(), r.Name());
    }
  }
  return true;
}

void TDriveDbEditor::Commit(TOut& out, bool empty) {
  out.Close();
  if (empty) {
    ::unlink(out.FilePath().c_str());
    // A database that is already absent is fine here, since the aim is to have none.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) ThrowIo(errno);
    return;
  }
  if (::rename(out.FilePath().c_str(), path_.c_str()) != 0) {
    // Saved first because unlink may change errno.
    const int err = errno;
    ::unlink(out.FilePath().c_str());
    ThrowIo(err);
  }
}

bool TDriveDbEditor::DeleteVolume(uint32_t serial, const std::string& label) {
  TOut out;
  uint32_t copied = 0;
  const TDriveDbVolume drop{serial, label};
  if (!CopyWithout(out, &drop, copied)) return false;
  Commit(out, copied == 0);
  return true;
}

bool TDriveDbEditor::AddVolume(uint32_t serial, const std::string& label, const std::string& root,
                               const TDriveDbVolume* replace,
                               const std::function<void(const std::string& dir)>& status, TDriveDbAddResult* result) {
  TOut out;
  uint32_t copied = 0;
  if (!CopyWithout(out, replace, copied)) return false;
  TDriveDbAddResult counts;
  out.Header(serial, label.substr(0, drivedb::kLabelSize - 1));
  std::string top = root.empty() ? "/" : root;
  if (top.back() != '/') top += '/';
  TVisitedDirs visited;
  // Each directory: its record, its files, then its subdirectories.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    if (!visited.Enter(dir)) return;
    if (dir.size() > 255) {
      // Counts only the topmost directory of a branch that is left out; those below it are not
      // visited.
      ++counts.skippedDirectories;
      return;
    }
    if (status) status(dir);
    std::vector<std::pair<std::string, uint32_t>> files;
    std::vector<std::string> subs;
    ListDirectory(dir, [&](const char* name, bool isDir, int64_t size, time_t, unsigned) {
      if (isDir) {
        if (name[0] != '.') subs.emplace_back(name);
      } else if (size > 0 && size <= static_cast<int64_t>(UINT32_MAX)) {
        // Size 0 marks a directory record and the field has 32 bits, so only sizes from 1 to
        // UINT32_MAX can be stored as files.
        files.emplace_back(name, static_cast<uint32_t>(size));
      }
    });
    std::sort(files.begin(), files.end());
    std::sort(subs.begin(), subs.end());
    out.Record(0, dir);
    ++counts.directories;
    // A file belongs to the directory record before it, so all files are written before the walk
    // goes down into a subdirectory.
    for (const auto& [name, size] : files) out.Record(size, name);
    counts.files += files.size();
    for (const auto& s : subs) walk(dir + s + "/");
  };
  walk(top);
  // Never empty: the new volume is there even when no other was copied.
  Commit(out, false);
  if (result) *result = counts;
  return true;
}

}  // namespace skerry
