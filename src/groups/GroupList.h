#pragma once

// The list of all newsgroups of all servers, with the set of servers that
// carry each group, kept in "grplist.skr".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Synchronizer.h"

namespace skerry {

// Server set bit 31: the group is new (added since new groups were last shown).
inline constexpr uint32_t kGroupNewBit = 0x80000000u;
inline constexpr uint32_t kGroupServerBits = 0x7FFFFFFFu;
inline constexpr const char* kGroupListFileName = "grplist.skr";

// Layout of "grplist.skr".
inline constexpr size_t kGlSlots = 32;
inline constexpr size_t kGlDatesOffset = 4;
inline constexpr size_t kGlLengthsOffset = kGlDatesOffset + kGlSlots * 8;  // 260
inline constexpr size_t kGlHostsOffset = kGlLengthsOffset + kGlSlots;      // 292
inline constexpr size_t kGlRecordHeader = 6;
inline constexpr size_t kGlMaxName = 255;

// View modes.
inline constexpr uint8_t kGvAll = 0;
inline constexpr uint8_t kGvSubscribed = 1;
inline constexpr uint8_t kGvSearch = 2;
inline constexpr uint8_t kGvNew = 3;

struct TGroupItem {
  std::string Name;
  uint32_t Servers;  // bit i: carried by the server with Index i; bit 31: new
};

// Whether a name from a server's list can be kept: 1 to 255 bytes without
// blanks or control bytes.
bool IsStorableGroupName(std::string_view name);

class TGroupList : public TThreadSafeObject {
 public:
  TGroupList() = default;
  ~TGroupList() override = default;

  // Reads gProgramDir + "grplist.skr" when the list is empty. Errors are
  // logged and shown; the list is then empty.
  void Load();
  // Writes the file when the list is not empty and changed or its new groups
  // were shown. Throws ESkrError when the file cannot be written.
  void Save();

  // Merges a "list" or "newgroups" answer of the connection's server.
  void ProcessResponse(TRHandler* handler, TConnection* connection, uint8_t pieceFlag, const std::string& command,
                       char* data, size_t length, const std::string& status) override;
  // The merge itself, for the server with that index; returns the number of
  // lines whose name was not taken.
  size_t Merge(int serverIndex, std::string_view data);

  // Binary search under the caller's lock; when not found, position is where the name belongs.
  bool Find(std::string_view name, size_t& position) const;
  // The group's servers (existing servers only) plus the new bit; 0 when the group is unknown.
  uint32_t ServerSet(std::string_view name);
  // The server no longer carries the group.
  void ClearServer(int serverIndex, std::string_view name);
  // A deleted server: the bits above its index move down by one.
  void RemoveServer(int serverIndex);

  void SetGroupView(uint8_t mode);
  void SetSearchText(const std::string& text);
  // True when the view must be rebuilt before its next use (new list data, a new mode or text).
  bool ViewOutdated() const { return viewOutdated_.load(); }
  // The subscriptions changed: a view of the subscribed groups is rebuilt at its next use.
  void SubscriptionsChanged() {
    std::lock_guard<std::mutex> v(viewLock_);
    if (viewMode_ == kGvSubscribed) viewOutdated_ = true;
  }
  int ViewCount();
  std::string ViewName(int i);
  bool ViewHasServer(int i, int serverIndex);

  int Count();
  // Item access under the caller's lock.
  const TGroupItem& Item(size_t i) const { return items_[i]; }
  bool Changed() const { return changed_.load(); }
  bool NewShown() const { return newShown_.load(); }

  static std::string FileName();

 private:
  void LoadFile(std::vector<double>& dates, std::vector<int>& dateServers);
  void EnsureView();
  void SortAndJoin();
  static uint32_t ExistingServers();

  std::vector<TGroupItem> items_;
  std::mutex viewLock_;  // two readers may rebuild the view at once
  std::vector<int> view_;
  std::atomic<bool> viewOutdated_{true};
  uint8_t viewMode_ = kGvAll;
  std::string searchText_;
  std::atomic<bool> changed_{false};
  std::atomic<bool> newShown_{false};
};

extern TGroupList* gGroupList;

}  // namespace skerry
