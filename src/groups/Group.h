#pragma once

// Settings of the DEFAULT group and of each subscribed newsgroup, and the
// list of subscriptions.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// Group flag bits (Flags), named after the configuration window's check boxes.
inline constexpr int kGfUseDefaults = 0;          // "Use Default Settings"
inline constexpr int kGfAutoMarkParts = 1;        // "Automatically mark all parts of multi-part binaries"
inline constexpr int kGfColumnLines = 2;          // "Draw lines between columns"
inline constexpr int kGfRowLines = 3;             // "Draw lines between rows"
inline constexpr int kGfSizeInKB = 4;             // "Show size as" "KB"
inline constexpr int kGfAppendAbbrev = 5;         // "Append" "group abbreviation"
inline constexpr int kGfAutoExecute = 6;          // "Auto-execute decoded files"
inline constexpr int kGfInternalJpg = 7;          // "Use internal JPG viewer"
inline constexpr int kGfFileCheck = 8;            // "Check for existing files"
inline constexpr int kGfSubfolders = 9;           // "Include subfolders"
inline constexpr int kGfPartColumn = 10;          // "Show \"Part\" column"
inline constexpr int kGfRemovableDB = 11;         // "Use a database to check for files on removable disks"
inline constexpr int kGfConnectOnDemand = 12;     // "Connect-On-Demand"
inline constexpr int kGfFromColumn = 13;          // "Show \"From\" column"
inline constexpr int kGfDateColumn = 14;          // "Show \"Date\" column"
inline constexpr int kGfAutoDownload = 15;        // "Auto-download matching files (that don't yet exist)"
inline constexpr int kGfRefreshByServer = 16;     // "Refresh headers by server (instead of when all done)"
inline constexpr int kGfTextSkip = 17;            // text articles: "Skip"
inline constexpr int kGfDecodeLog = 18;           // decode log "SKR.log"
inline constexpr int kGfNameOnlyMatches = 19;     // "Show name-only matches"
inline constexpr int kGfSizeOnlyMatches = 20;     // "Show size-only matches"
inline constexpr int kGfTextSaveTxt = 21;         // text articles: "Save into a TXT file"
inline constexpr int kGfAppendName = 22;          // "Append" "group name"
inline constexpr int kGfDescriptIon = 23;         // "descript.ion"
inline constexpr int kGfTextPortions = 24;        // "Save text portions of binary articles into separate TXT files"
inline constexpr int kGfSkrCsv = 25;              // "SKR.csv (in SKR dir)"
inline constexpr int kGfNoAutoFileCheck = 26;     // "Disable automatic FileCheck after new headers"
inline constexpr int kGfCsvSubdirectory = 27;     // "Use a directory in a CSV file as a download subdirectory"

inline constexpr uint32_t kGroupDefaultFlags = 5519;  // bits 0, 1, 2, 3, 7, 8, 10, 12
inline constexpr uint32_t kGroupDefaultHideFlags = 262144;
inline constexpr uint32_t kGroupDefaultBold = 296;
inline constexpr uint8_t kGroupDefaultSort = 83;  // 'S'
inline constexpr int kGroupColorCount = 22;
inline constexpr const char* kDefaultGroupName = "DEFAULT";
inline constexpr const char* kDefaultGroupSection = "Newsgroups";
inline constexpr const char* kGroupSectionPrefix = "N\\";
inline constexpr const char* kDefaultRemDBName = "RemDrvDB.skr";

// 0xRRGGBB of the 16 standard colours, indexed as in the colour bytes.
extern const std::array<uint32_t, 16> kStandardColors;
// The default colour bytes of entries 0 to 21.
extern const std::array<uint8_t, kGroupColorCount> kDefaultGroupColors;

// The group's abbreviation: alt.binaries.pictures gives ABP, comp.os.ms-windows COM-W.
std::string GroupAbbreviation(std::string_view name);
// A newsgroup name as one file-name component: no path delimiter, control
// byte or name that is only dots (so it never leaves its directory).
std::string GroupFileComponent(std::string_view name);
// The group's article cache file in gProgramDir.
std::string GroupCacheFileName(std::string_view name);
// Whether a name can be stored as a newsgroup: 1 to 255 bytes, no blank or
// control byte, and no "]" (it would end the settings section's name).
bool IsSubscribableName(std::string_view name);

// A text or list setting of a group. Worker threads (decoding, the file
// check, the plug-in run, the dispatcher) read the settings while the main
// thread may assign them: every read and every assignment takes the group's
// settings lock, and a reader gets a copy that no later assignment changes.
template <class T>
class TGroupSetting {
 public:
  explicit TGroupSetting(std::mutex& lock, T value = T()) : lock_(&lock), value_(std::move(value)) {}
  TGroupSetting(const TGroupSetting&) = delete;
  TGroupSetting& operator=(const TGroupSetting& other) { return *this = other.Get(); }
  TGroupSetting& operator=(T value) {
    std::lock_guard<std::mutex> g(*lock_);
    value_ = std::move(value);
    return *this;
  }
  T Get() const {
    std::lock_guard<std::mutex> g(*lock_);
    return value_;
  }
  operator T() const { return Get(); }  // NOLINT: reads like the plain value it replaces
  bool empty() const {
    std::lock_guard<std::mutex> g(*lock_);
    return value_.empty();
  }
  friend bool operator==(const TGroupSetting& a, const T& b) {
    std::lock_guard<std::mutex> g(*a.lock_);
    return a.value_ == b;
  }
  friend bool operator==(const TGroupSetting& a, const TGroupSetting& b) { return a.Get() == b.Get(); }

 private:
  friend class TGroup;
  std::mutex* lock_;
  T value_;  // under *lock_
};

// One consistent copy of a group's text and list settings.
struct TGroupTexts {
  std::string DecodeDir;
  std::string RemDBName;
  std::vector<std::string> FCCSV, WCSV, KCSV, ExtraDirs, Plugins;
  std::string FontName;
};

class TGroup {
 public:
  TGroup();
  TGroup(const TGroup&) = delete;
  TGroup& operator=(const TGroup&) = delete;

  // Set when the group is made (Load, Subscribe), before any worker sees it.
  std::string Name;
  std::string Abbrev;
  // Read by worker threads while the main thread may change single bits.
  std::atomic<uint32_t> Flags{kGroupDefaultFlags};

 private:
  // Guards the values of the settings below (declared first: they refer to it).
  mutable std::mutex textsLock_;

 public:
  TGroupSetting<std::string> DecodeDir{textsLock_};
  TGroupSetting<std::string> RemDBName{textsLock_, kDefaultRemDBName};
  TGroupSetting<std::vector<std::string>> FCCSV{textsLock_};
  TGroupSetting<std::vector<std::string>> WCSV{textsLock_};
  TGroupSetting<std::vector<std::string>> KCSV{textsLock_};
  TGroupSetting<std::vector<std::string>> ExtraDirs{textsLock_};
  TGroupSetting<std::vector<std::string>> Plugins{textsLock_};
  TGroupSetting<std::string> FontName{textsLock_};
  std::atomic<int32_t> FontSize{0};
  std::atomic<int32_t> SizeDiff{100};
  std::array<uint8_t, kGroupColorCount> Colors = kDefaultGroupColors;
  uint32_t Bold = kGroupDefaultBold;
  uint32_t Italic = 0;
  std::string Columns = "ISNBP";
  uint8_t Sort = kGroupDefaultSort;
  int32_t Left = 0, Top = 0, Right = -1, Bottom = 0;
  uint32_t ShowFlags = 0;
  uint32_t HideFlags = kGroupDefaultHideFlags;
  uint32_t ShowServers = 0;  // not stored
  uint32_t HideServers = 0;  // not stored

  bool IsDefault() const { return Name == kDefaultGroupName; }
  // "Newsgroups" for the DEFAULT group, else "N\" + Name.
  std::string SectionName() const;

  // Reads the section; absent keys come from the parent (none: the defaults stay).
  void Load(const std::string& section, const TGroup* parent);
  // Writes the settings (a subscribed group only what differs from the DEFAULT group) and flushes.
  void Save();
  // Save without flushing the settings file.
  void SaveKeys();

  bool HasFlag(int bit) const { return (Flags.load() >> bit) & 1u; }
  void SetFlag(int bit);    // saves when the bit changes
  void ClearFlag(int bit);  // saves when the bit changes

  uint8_t Color(int entry) const { return Colors.at(static_cast<size_t>(entry)); }
  void SetColor(int entry, uint8_t value);
  uint32_t Foreground(int entry) const { return fore_.at(static_cast<size_t>(entry)); }
  uint32_t Background(int entry) const { return back_.at(static_cast<size_t>(entry)); }
  bool IsBold(int entry) const { return (Bold >> entry) & 1u; }
  bool IsItalic(int entry) const { return (Italic >> entry) & 1u; }
  void SetFontStyle(int entry, bool bold, bool italic);
  // Derives the foreground and background colours from Colors.
  void UpdateColors();

  // Columns made to agree with the column flags ("F" bit 13, "D" bit 14, "P" bit 10).
  const std::string& ColumnsText();
  // Copies the DEFAULT group's settings (not for the DEFAULT group itself).
  void ApplyDefaults();
  // The DEFAULT group this group inherits from (set by Load and Subscribe).
  const TGroup* Parent() const { return parent_; }
  void SetParent(const TGroup* parent) { parent_ = parent; }
  std::string DecodeDirectory() const;
  // The text and list settings as one consistent copy (any thread).
  TGroupTexts Texts() const;
  // Article counts of the group's cache file, computed once ("" without a cache file).
  const std::string& Description();
  void ResetDescription() { description_.assign(1, ' '); }

 private:
  void AdjustColumns();
  void ChangeFlag(int bit, bool on);
  void SetTexts(TGroupTexts texts);

  std::array<uint32_t, kGroupColorCount> fore_{};
  std::array<uint32_t, kGroupColorCount> back_{};
  std::string description_ = " ";
  const TGroup* parent_ = nullptr;
};

class TSubList {
 public:
  TSubList();   // loads the DEFAULT group and every subscribed group
  ~TSubList();  // saves every subscribed group, then the DEFAULT group
  TSubList(const TSubList&) = delete;
  TSubList& operator=(const TSubList&) = delete;

  int Count() const { return static_cast<int>(groups_.size()); }
  TGroup* Items(int index) const { return groups_.at(static_cast<size_t>(index)); }
  TGroup* operator[](int index) const { return Items(index); }
  TGroup* Default() const { return default_; }
  // "DEFAULT" gives the DEFAULT group, else the first group of that name (case matters), or none.
  TGroup* Find(std::string_view name) const;
  // A new subscription with the DEFAULT group's settings (the group itself when it is
  // subscribed already); none when the name cannot be stored, or when a group whose name
  // differs only in case is subscribed (both would share one settings section).
  TGroup* Subscribe(const std::string& name);
  // Removes and frees the group and erases its section; false (nothing done)
  // while an article list of the group is open.
  bool Unsubscribe(TGroup* group);
  void ApplyDefaultsToAll();

 private:
  std::vector<TGroup*> groups_;
  TGroup* default_;
};

extern TSubList* gSubList;

// Asked by Unsubscribe whether an article list of the group is open; set by
// the registry of open article lists. Unset: no list is open.
extern bool (*gGroupIsOpenHook)(const TGroup* group);

}  // namespace skerry
