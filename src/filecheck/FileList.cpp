/*
 * Collects the files below a directory into a name-sorted list and looks for copies of them in a
 * group's directories, removable drive database and CSV lists. Load fills the list; Check turns
 * the files, records and lines it reads into candidates, which Candidate pairs with items of equal
 * name or size and Classify grades, keeping the best match in the item's Exist record. The lookups
 * are binary searches, so the list must be sorted by name before Check runs. Select and Sort work
 * on plain pointers to the items, which the next Load makes invalid.
 */
#include "filecheck/FileList.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filecheck/CsvReader.h"
#include "filecheck/DriveDb.h"
#include "filters/Killer.h"
#include "foundation/Globals.h"
#include "groups/Group.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "platform/Thread.h"

namespace skerry {

namespace {

constexpr size_t kGrowItems = 1024;
constexpr size_t kCsvProcessEvery = 8192;

// Stops at one character, so "/" stays the root directory instead of becoming an empty text.
std::string NoSlash(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// Case-insensitive comparison of two directory texts.
bool SameDirText(std::string_view a, std::string_view b) { return TextCompare(a, b) == 0; }

}  // namespace

// The texts are copied into a local object first, so moving them out leaves the group untouched.
// The flags are loaded once, so every Has() test of one check sees the same value.
TCheckPlaces TCheckPlaces::FromGroup(const TGroup& group) {
  TCheckPlaces p;
  TGroupTexts texts = group.Texts();
  p.decodeDir = group.DecodeDirectory();
  p.extraDirs = std::move(texts.ExtraDirs);
  p.fccsv = std::move(texts.FCCSV);
  p.wcsv = std::move(texts.WCSV);
  p.kcsv = std::move(texts.KCSV);
  p.remDbName = std::move(texts.RemDBName);
  p.flags = group.Flags.load();
  p.sizeDiff = group.SizeDiff;
  p.groupName = group.Name;
  return p;
}


bool InsideExtraDir(std::string_view dir, const std::vector<std::string>& extraDirs) {
  std::string d(dir);
  // Both sides end in '/' before they are compared: "/data/pics2" is then not inside "/data/pics",
  // while "/data/pics" itself counts as inside.
  if (d.empty() || d.back() != '/') d += '/';
  for (const auto& e : extraDirs) {
    std::string x = e;
    // An empty entry would turn into "/" below and contain every absolute path.
    if (x.empty()) continue;
    if (x.back() != '/') x += '/';
    if (d.size() >= x.size() && TextCompare(std::string_view(d).substr(0, x.size()), x) == 0) return true;
  }
  return false;
}

// An empty `dir` stands for the root. The name handed to fn belongs to the directory stream and is
// only good during the call, so callers copy what they keep.
bool ListDirectory(const std::string& dir,
                   const std::function<void(const char*, bool, int64_t, time_t, unsigned)>& fn) {
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return false;
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  const size_t base = path.size();
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    path.resize(base);
    path += n;
    struct stat st {};
    // stat follows symbolic links: a link is reported as what it points to, and a dangling one is
    // skipped. Entries that are neither directory nor regular file are not reported.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      fn(n, true, 0, st.st_mtime, st.st_mode);
    else if (S_ISREG(st.st_mode))
      fn(n, false, st.st_size, st.st_mtime, st.st_mode);
  }
  ::closedir(d);
  return true;
}

bool TVisitedDirs::Enter(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.empty() ? "/" : dir.c_str(), &st) != 0) return false;
  // An inode number is unique only within its device, so both form the key. emplace reports false
  // in `second` when the pair is already there.
  return seen_.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)).second;
}

std::vector<std::string> ExpandFileMask(const std::string& mask) {
  std::vector<std::string> out;
  // Without "*" or "?" the text is a plain path, so brackets in a file name are not read as a
  // pattern.
  if (mask.find_first_of("*?") == std::string::npos) {
    if (FileExists(mask)) out.push_back(mask);
    return out;
  }
  // Only the last path component is a pattern; the directory part is taken literally. For
  // "/lists/a*.csv" the directory "/lists" is listed and its names are matched with "a*.csv",
  // without regard to case.
  const size_t slash = mask.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : mask.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  ListDirectory(dir, [&](const char* name, bool isDir, int64_t, time_t, unsigned) {
    if (!isDir && ::fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0)
      out.push_back(slash == std::string::npos ? std::string(name) : JoinPath(dir, name));
  });
  std::sort(out.begin(), out.end());
  return out;
}

bool SameFileStart(const std::string& a, const std::string& b) {
  char ba[4096], bb[4096];
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  if (!fa) return false;
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  if (!fb) {
    std::fclose(fa);
    return false;
  }
  const size_t na = std::fread(ba, 1, sizeof ba, fa);
  const size_t nb = std::fread(bb, 1, sizeof bb, fb);
  std::fclose(fa);
  std::fclose(fb);
  // Bytes beyond the first 4096 play no part, so callers have to compare the file sizes
  // themselves. Two empty files count as equal.
  return na == nb && std::memcmp(ba, bb, na) == 0;
}

bool FileCrc32(const std::string& path, uint32_t& crc) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uLong c = ::crc32(0L, Z_NULL, 0);
  unsigned char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) c = ::crc32(c, buf, static_cast<uInt>(got));
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so the
  // CRC of a partly read file is not reported as good.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  crc = static_cast<uint32_t>(c);
  return ok;
}

void TFileList::Append(std::unique_ptr<TFileItem> item) {
  // Grows by a fixed step. Only the owning pointers move when the array is reallocated, so
  // addresses of items already handed out stay valid.
  if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + kGrowItems);
  items_.push_back(std::move(item));
}

void TFileList::SortByName() {
  std::sort(items_.begin(), items_.end(),
            [](const auto& a, const auto& b) { return TextCompare(a->Name, b->Name) < 0; });
}

void TFileList::Load(const std::string& directory, bool subdirs, std::string& longestDir,
                     const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  items_.clear();
  // These pointers refer to the items just destroyed.
  bySize_.clear();
  longestDir.clear();
  std::vector<std::string> pending{NoSlash(directory)};
  TVisitedDirs visited;
  while (!pending.empty() && !stopped()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    if (!visited.Enter(dir)) continue;
    if (dir.size() > longestDir.size()) longestDir = dir;
    std::vector<std::string> subs;
    ListDirectory(dir, [&](const char* name, bool isDir, int64_t size, time_t mtime, unsigned mode) {
      if (stopped()) return;
      if (isDir) {
        if (subdirs && name[0] != '.') subs.push_back(JoinPath(dir, name));
        return;
      }
      // Size is a 32-bit field, so larger files are left out rather than stored with a cut-off
      // size.
      if (size <= 0 || size > INT32_MAX) return;
      auto item = std::make_unique<TFileItem>();
      item->Name = name;
      item->Dir = dir;
      item->Size = static_cast<int32_t>(size);
      item->Date = mtime;
      // A read-only file named ".x" gets 0x20 + 0x01 + 0x02 = 0x23. Files with a leading dot are
      // listed and marked; only directories named so are left out.
      item->Flags = static_cast<uint8_t>(0x20 | ((mode & S_IWUSR) ? 0 : 0x01) | (name[0] == '.' ? 0x02 : 0));
      Append(std::move(item));
    });
    // Depth first, subdirectories in name order.
    std::sort(subs.begin(), subs.end(), std::greater<>());
    // The last entry is taken next, hence the descending sort: with "a" and "b" the stack ends in
    // "a", and the subdirectories of "a" are pushed above "b" and walked before it.
    for (auto& s : subs) pending.push_back(std::move(s));
  }
  SortByName();
}

// Everything before `lo` sorts below the name and everything from `hi` on does not. An equal
// middle element moves `hi`, so with duplicates the first is found. The last few elements are
// walked in order.
size_t TFileList::FindName(std::string_view name) const {
  size_t lo = 0, hi = items_.size();
  while (hi - lo > 5) {
    const size_t mid = lo + (hi - lo) / 2;
    if (TextCompare(items_[mid]->Name, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (; lo < items_.size(); ++lo) {
    const int c = TextCompare(items_[lo]->Name, name);
    if (c == 0) return lo;
    if (c > 0) break;
  }
  return items_.size();
}

// Same search as FindName over bySize_, which is filled only during a Check with a size option;
// otherwise the result is 0, the size of the empty array.
size_t TFileList::FindSize(int32_t size) const {
  size_t lo = 0, hi = bySize_.size();
  while (hi - lo > 5) {
    const size_t mid = lo + (hi - lo) / 2;
    if (bySize_[mid]->Size < size)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (; lo < bySize_.size(); ++lo) {
    if (bySize_[lo]->Size == size) return lo;
    if (bySize_[lo]->Size > size) break;
  }
  return bySize_.size();
}

// Directories come before the database and the lists because an item is no longer compared once
// its state reaches kExistNameSizeDb: with the lists first, a full match there would hide one in a
// directory. A stopped check still applies the kill and want patterns and reports its total.
void TFileList::Check(const TCheckPlaces& places, const TCheckUi& ui, int options) {
  examined_ = 0;
  const uint32_t start = GetTickCount32();
  bySize_.clear();
  crcs_.clear();
  // Without a size option bySize_ stays empty, which turns off the size lookup in Candidate.
  if (options & (kSizeIfContentEqual | kSizeAlways)) {
    for (auto& i : items_) bySize_.push_back(i.get());
    std::sort(bySize_.begin(), bySize_.end(), [](const TFileItem* a, const TFileItem* b) { return a->Size < b->Size; });
  }
  const bool subdirs = places.Has(9);
  const std::string decode = NoSlash(places.decodeDir);
  // With subdirectories on, a decode directory "/d/in" is reached by the walk of an extra
  // directory "/d", so it is not scanned separately.
  if (!(subdirs && !places.extraDirs.empty() && InsideExtraDir(decode, places.extraDirs))) {
    TVisitedDirs visited;
    Scan(decode, subdirs, ui, options, visited);
  }
  for (const auto& d : places.extraDirs) {
    if (ui.Stopped()) break;
    TVisitedDirs visited;
    Scan(NoSlash(d), subdirs, ui, options, visited);
  }
  if (places.Has(11) && !ui.Stopped()) {
    const std::string db = gProgramDir + places.remDbName;
    if (FileExists(db)) ScanDatabase(db, places.remDbName, ui, options);
  }
  for (const auto& mask : places.fccsv)
    for (const auto& path : ExpandFileMask(mask))
      if (!ui.Stopped()) ScanCsv(path, ui, options);
  ApplyKillWant();
  bySize_.clear();
  crcs_.clear();
  const uint32_t ms = TicksSince(start, GetTickCount32());
  char secs[32];
  // The milliseconds are padded to three digits: 1050 ms gives "1.050".
  std::snprintf(secs, sizeof secs, "%d.%.3d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
  if (ui.status)
    ui.status("Checked against a total of " + std::to_string(examined_) + " files in " + secs + " seconds.");
}

void TFileList::Scan(const std::string& dir, bool subdirs, const TCheckUi& ui, int options, TVisitedDirs& visited) {
  if (ui.Stopped() || !visited.Enter(dir)) return;
  if (ui.status) ui.status("Checking for files in " + dir + " ...");
  if (ui.process) ui.process();
  // Subdirectories are collected and entered after the listing has ended, so only one directory
  // stream is open however deep the tree is.
  std::vector<std::string> subs;
  ListDirectory(dir, [&](const char* name, bool isDir, int64_t size, time_t, unsigned) {
    if (ui.Stopped()) return;
    if (isDir) {
      if (subdirs && name[0] != '.') subs.emplace_back(name);
      return;
    }
    if (size <= 0 || size > INT32_MAX) return;
    Candidate(TCandidate{TSource::Directory, name, static_cast<int32_t>(size), 0, {}, dir}, options);
  });
  for (const auto& s : subs) Scan(JoinPath(dir, s), subdirs, ui, options, visited);
}

void TFileList::ScanDatabase(const std::string& path, const std::string& dbName, const TCheckUi& ui, int options) {
  if (ui.status) ui.status("Checking for files in the removable drive database ...");
  TDriveDbReader r;
  if (!r.Open(path)) return;
  // Directory records set the directory for the file records that follow, so the order of the
  // records matters.
  std::string dir;
  for (TDriveDbReader::TKind k; !ui.Stopped() && (k = r.Next()) != TDriveDbReader::TKind::End;) {
    switch (k) {
      case TDriveDbReader::TKind::Volume:
        if (ui.status) ui.status("Checking " + dbName + " in " + r.Label() + "...");
        break;
      case TDriveDbReader::TKind::Directory:
        dir = NoSlash(r.Name());
        break;
      case TDriveDbReader::TKind::File:
        if (r.Size() <= INT32_MAX)
          Candidate(TCandidate{TSource::Database, r.Name(), static_cast<int32_t>(r.Size()), 0, r.Label(), dir},
                    options);
        break;
      case TDriveDbReader::TKind::End:
        break;
    }
  }
}

void TFileList::ScanCsv(const std::string& path, const TCheckUi& ui, int options) {
  if (ui.status) ui.status("Checking for files in " + path + " ...");
  TCsvReader r;
  if (!r.Open(path)) return;
  TCsvLine line;
  size_t n = 0;
  while (!ui.Stopped() && r.Next(line)) {
    // The list's path takes the place of the volume label, so a match shows which list it came
    // from.
    Candidate(TCandidate{TSource::Csv, line.name, line.size, line.crc, path, line.dir}, options);
    if (++n % kCsvProcessEvery == 0 && ui.process) ui.process();
  }
}

// Keeps an item from matching itself. Only directories are compared, so other files in the item's
// own directory are passed over too.
bool TFileList::IsSelf(const TFileItem& item, const TCandidate& c) const {
  switch (c.source) {
    case TSource::Directory:
      return item.Dir == c.dir;
    case TSource::Database:
      return SameDirText(item.Dir, c.dir);
    case TSource::Csv: {
      if (c.dir.empty()) return false;
      const std::string d = item.Dir + '/';
      // The line's directory may be just the tail of the item's: "pics/" is found in "/data/pics/"
      // at position 7, counted from 1, and 7 - 1 + 5 equals the length 11.
      const size_t p = TextPos(c.dir, d);
      return p != 0 && p - 1 + c.dir.size() == d.size();
    }
  }
  return false;
}

// Looks up by name, then by size. An item equal in both reaches at least kExistNameSizeDb in the
// first loop and is skipped by the second.
void TFileList::Candidate(const TCandidate& c, int options) {
  ++examined_;
  for (size_t i = FindName(c.name); i < items_.size() && TextCompare(items_[i]->Name, c.name) == 0; ++i) {
    TFileItem& item = *items_[i];
    if ((!item.Exist || item.Exist->State < kExistNameSizeDb) && !IsSelf(item, c)) Classify(item, c, options);
  }
  if (bySize_.empty()) return;
  for (size_t i = FindSize(c.size); i < bySize_.size() && bySize_[i]->Size == c.size; ++i) {
    TFileItem& item = *bySize_[i];
    if ((!item.Exist || item.Exist->State < kExistNameSizeDb) && !IsSelf(item, c))
      Classify(item, c, options);
  }
}

bool TFileList::ItemCrc(const TFileItem& item, uint32_t& crc) {
  // The -1 is entered before the file is read, so an unreadable file is tried only once per check.
  // The 64-bit value keeps -1 apart from every real CRC.
  auto [it, added] = crcs_.try_emplace(&item, -1);
  if (added && FileCrc32(JoinPath(item.Dir, item.Name), crc)) it->second = crc;
  if (it->second < 0) return false;
  crc = static_cast<uint32_t>(it->second);
  return true;
}

// File contents are read only when the sizes agree, the names differ and kSizeIfContentEqual is
// set without kSizeAlways. State 0 means no match and leaves the old record alone.
void TFileList::Classify(TFileItem& item, const TCandidate& c, int options) {
  const bool sameSize = item.Size == c.size;
  const bool sameName = TextCompare(item.Name, c.name) == 0;
  const bool inDir = c.source == TSource::Directory;
  uint8_t state = 0;
  if (sameSize && sameName) {
    state = inDir ? kExistNameSize : kExistNameSizeDb;
  } else if (sameName) {
    if (options & kShowNameOnly) state = inDir ? kExistName : kExistNameDb;
  } else if (sameSize) {
    switch (c.source) {
      case TSource::Directory:
        if (options & kSizeAlways)
          state = kExistSize;
        else if ((options & kSizeIfContentEqual) &&
                 SameFileStart(JoinPath(item.Dir, item.Name), JoinPath(c.dir, c.name)))
          state = kExistSize;
        break;
      case TSource::Database:
        if (options & kSizeAlways) state = kExistSizeDb;
        break;
      case TSource::Csv:
        if (options & kSizeAlways) {
          state = kExistSize;
        } else if (options & kSizeIfContentEqual) {
          uint32_t crc;
          if (ItemCrc(item, crc) && crc == c.crc) state = kExistSizeDb;
        }
        break;
    }
  }
  if (state == 0) return;
  if (item.Exist) {
    const TFileItem::TExistRec& old = *item.Exist;
    const bool bothNameOnly = (old.State == kExistNameDb || old.State == kExistName) &&
                              (state == kExistNameDb || state == kExistName);
    if (bothNameOnly) {
      // Between two name-only matches the nearer size wins, whether from a directory or a list:
      // for an item of 1000 bytes, 1050 replaces 900. A tie keeps the old record.
      const int64_t dNew = std::abs(static_cast<int64_t>(c.size) - item.Size);
      const int64_t dOld = std::abs(static_cast<int64_t>(old.Size) - item.Size);
      if (dNew >= dOld) return;
    } else if (state < old.State) {
      return;
    }
  } else {
    item.Exist = std::make_unique<TFileItem::TExistRec>();
  }
  TFileItem::TExistRec& r = *item.Exist;
  r.State = state;
  r.Volume.assign(c.volume);
  r.Path = JoinPath(c.dir, c.name);
  r.Size = c.size;
}

void TFileList::ApplyKillWant() {
  if (!gKiller) return;
  // The matchers are references into the shared filter, so the lock is held until the last item is
  // done.
  TReadLock lock(gKiller->Lock());
  const TMatcher& kill = gKiller->Matcher(false, kKillFileName);
  const TMatcher& want = gKiller->Matcher(true, kKillFileName);
  for (auto& i : items_) {
    if (i->Flags == TFileItem::kDeleted) continue;
    // Both bits are cleared first, so a repeated call drops results of patterns that no longer
    // match. One item can be both wanted and killed.
    uint8_t f = i->Flags & static_cast<uint8_t>(~(TFileItem::kWanted | TFileItem::kKilled));
    if (kill.Match(i->Name)) f |= TFileItem::kKilled;
    if (want.Match(i->Name)) f |= TFileItem::kWanted;
    i->Flags = f;
  }
}

std::vector<TFileItem*> TFileList::Select(int view) const {
  std::vector<TFileItem*> out;
  for (const auto& i : items_) {
    if (i->Flags == TFileItem::kDeleted) continue;
    bool take = false;
    switch (view) {
      case kViewAll: take = true; break;
      case kViewMatching: take = i->Exist != nullptr; break;
      case kViewUnique: take = i->Exist == nullptr; break;
      case kViewWanted: take = (i->Flags & TFileItem::kWanted) != 0; break;
      case kViewKilled: take = (i->Flags & TFileItem::kKilled) != 0; break;
      default: break;
    }
    if (take) out.push_back(i.get());
  }
  return out;
}

namespace {

int CompareItems(const TFileItem* a, const TFileItem* b, int order) {
  switch (order) {
    case TFileList::kOrderDir:
      if (a->Dir != b->Dir) return TextCompare(a->Dir, b->Dir);
      return TextCompare(a->Name, b->Name);
    case TFileList::kOrderMatch:
      // Items without a match come first, ordered by directory and name, since they have no path
      // to compare.
      if (!a->Exist || !b->Exist) {
        if (a->Exist || b->Exist) return a->Exist ? 1 : -1;
        return CompareItems(a, b, TFileList::kOrderDir);
      }
      return TextCompare(a->Exist->Path, b->Exist->Path);
    case TFileList::kOrderSize:
      if (a->Size != b->Size) return a->Size < b->Size ? -1 : 1;
      return TextCompare(a->Name, b->Name);
    case TFileList::kOrderDate:
      if (a->Date != b->Date) return a->Date < b->Date ? -1 : 1;
      return TextCompare(a->Name, b->Name);
    default:
      return TextCompare(a->Name, b->Name);
  }
}

// Quicksort with the middle element as pivot.
void QuickSort(std::vector<TFileItem*>& v, ptrdiff_t lo, ptrdiff_t hi, int order) {
  // The indexes are signed because `j` can drop below zero: for two items already in order, the
  // swap at 0 leaves i = 1 and j = -1. The left part is sorted by recursion, the right one by the
  // next turn of the loop.
  while (lo < hi) {
    ptrdiff_t i = lo, j = hi;
    TFileItem* pivot = v[static_cast<size_t>(lo + (hi - lo) / 2)];
    while (i <= j) {
      while (CompareItems(v[static_cast<size_t>(i)], pivot, order) < 0) ++i;
      while (CompareItems(v[static_cast<size_t>(j)], pivot, order) > 0) --j;
      if (i <= j) std::swap(v[static_cast<size_t>(i++)], v[static_cast<size_t>(j--)]);
    }
    if (lo < j) QuickSort(v, lo, j, order);
    lo = i;
  }
}

}  // namespace

// The sort is not stable: items that compare equal may change places.
void TFileList::Sort(std::vector<TFileItem*>& items, int order) {
  if (items.size() > 1) QuickSort(items, 0, static_cast<ptrdiff_t>(items.size()) - 1, order);
}

}  // namespace skerry
