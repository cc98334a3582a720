#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skerry {

class TGroup;

// Match states of the existence check; a higher state is a better match.
inline constexpr uint8_t kExistSizeDb = 1;      // same size, in the database or a list
inline constexpr uint8_t kExistSize = 2;        // same size, in a directory
inline constexpr uint8_t kExistNameDb = 3;      // same name, in the database or a list
inline constexpr uint8_t kExistName = 4;        // same name, in a directory
inline constexpr uint8_t kExistNameSizeDb = 5;  // same name and size, in the database or a list
inline constexpr uint8_t kExistNameSize = 6;    // same name and size, in a directory

// The places of a group that the existence checks look in, copied from the
// group's settings so that a running check does not see later changes.
struct TCheckPlaces {
  std::string decodeDir;  // the group's DecodeDirectory
  std::vector<std::string> extraDirs, fccsv, wcsv, kcsv;
  std::string remDbName = "RemDrvDB.skr";
  uint32_t flags = 0;
  int32_t sizeDiff = 100;
  std::string groupName;

  bool Has(int bit) const { return (flags >> bit) & 1u; }
  static TCheckPlaces FromGroup(const TGroup& group);
};

// True when `dir` lies inside one of the extra directories (an extra
// directory plus a delimiter is found, without regard to case, at its start).
bool InsideExtraDir(std::string_view dir, const std::vector<std::string>& extraDirs);
// The files a CSV entry of a group names: the file itself, or the files a
// wildcard mask ("*", "?") finds, in name order.
std::vector<std::string> ExpandFileMask(const std::string& mask);
// Whether every entry of a directory listing is reachable; calls fn(name,
// isDir, size, mtime, mode) for each entry but "." and "..". False when the
// directory cannot be listed.
bool ListDirectory(const std::string& dir,
                   const std::function<void(const char* name, bool isDir, int64_t size, time_t mtime, unsigned mode)>& fn);

// The directories one walk of a tree has entered, by device and inode. Listings
// follow symbolic links, so a link back up the tree would make the walk endless:
// a directory met a second time is not walked again.
class TVisitedDirs {
 public:
  // True the first time `dir` is entered; false when it was entered before or
  // cannot be examined.
  bool Enter(const std::string& dir);

 private:
  std::set<std::pair<uint64_t, uint64_t>> seen_;
};

// A local file of the directory scanner.
class TFileItem {
 public:
  struct TExistRec {
    std::string Volume;  // volume label or CSV list path; empty for a directory
    std::string Path;    // directory + '/' + name of the matching file
    int32_t Size = 0;
    uint8_t State = 0;
  };
  static constexpr uint8_t kWanted = 0x40;
  static constexpr uint8_t kKilled = 0x80;
  static constexpr uint8_t kDeleted = 16;  // the flag byte of a file the user deleted

  std::string Name;
  std::string Dir;  // without trailing delimiter
  int32_t Size = 0;
  time_t Date = 0;
  std::unique_ptr<TExistRec> Exist;
  // Attributes: bit 0 read-only, 1 hidden, 2 system, 5 archive; after a
  // check bit 6 wanted and bit 7 killed.
  uint8_t Flags = 0;
};

// Status line and message processing of a running check; a check running on
// a worker thread can be told to stop early through `stop`.
struct TCheckUi {
  std::function<void(std::string_view)> status;
  std::function<void()> process;
  const std::atomic<bool>* stop = nullptr;
  bool Stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

// A list of local files sorted by name, checked against a group's places.
class TFileList {
 public:
  enum TCheckOption : int { kShowNameOnly = 1, kSizeIfContentEqual = 2, kSizeAlways = 4 };
  enum TView : int { kViewAll = 0, kViewMatching = 1, kViewUnique = 2, kViewWanted = 3, kViewKilled = 4 };
  enum TOrder : int { kOrderDir = 0, kOrderName = 1, kOrderMatch = 2, kOrderSize = 3, kOrderDate = 4 };

  TFileList() = default;
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Replaces the contents with the files of the directory (and its
  // subdirectories, depth first, leaving out names beginning with "."):
  // files of size above 0 only. Returns the longest directory met. A set
  // `stop` ends the walk early, keeping what was found so far.
  void Load(const std::string& directory, bool subdirs, std::string& longestDir,
            const std::atomic<bool>* stop = nullptr);
  // Compares every item with the files of the places (until ui.stop is set).
  void Check(const TCheckPlaces& places, const TCheckUi& ui, int options);
  void Check(const TGroup& group, const TCheckUi& ui, int options) { Check(TCheckPlaces::FromGroup(group), ui, options); }
  // Bits 7 and 6 from the kill and want file-name patterns (under the filter's read lock).
  void ApplyKillWant();
  std::vector<TFileItem*> Select(int view) const;
  static void Sort(std::vector<TFileItem*>& items, int order);
  // Index of the first item of this name (without regard to case), or Count().
  size_t FindName(std::string_view name) const;
  // Index in the size-sorted array of the first item of this size, or its size.
  size_t FindSize(int32_t size) const;

  size_t Count() const { return items_.size(); }
  TFileItem& Item(size_t i) { return *items_[i]; }
  const TFileItem& Item(size_t i) const { return *items_[i]; }
  // Candidate files examined by the last check.
  uint64_t Examined() const { return examined_; }
  // Adds an item (for callers that build a list themselves); call SortByName afterwards.
  void Append(std::unique_ptr<TFileItem> item);
  void SortByName();

 private:
  enum class TSource { Directory, Database, Csv };
  struct TCandidate {
    TSource source;
    std::string_view name;
    int32_t size;
    uint32_t crc;
    std::string_view volume;
    std::string_view dir;  // directory (scans, database) or the line's directory (lists)
  };

  void Scan(const std::string& dir, bool subdirs, const TCheckUi& ui, int options, TVisitedDirs& visited);
  void ScanDatabase(const std::string& path, const std::string& dbName, const TCheckUi& ui, int options);
  void ScanCsv(const std::string& path, const TCheckUi& ui, int options);
  void Candidate(const TCandidate& c, int options);
  bool IsSelf(const TFileItem& item, const TCandidate& c) const;
  void Classify(TFileItem& item, const TCandidate& c, int options);
  bool ItemCrc(const TFileItem& item, uint32_t& crc);

  std::vector<std::unique_ptr<TFileItem>> items_;
  std::vector<TFileItem*> bySize_;
  // CRCs of items computed during a check; -1 when the file cannot be read.
  std::unordered_map<const TFileItem*, int64_t> crcs_;
  uint64_t examined_ = 0;
};

// True when the first 4096 bytes of both files can be read, have the same length and are equal.
bool SameFileStart(const std::string& a, const std::string& b);
// CRC-32 of a file; false when it cannot be read.
bool FileCrc32(const std::string& path, uint32_t& crc);

}  // namespace skerry
