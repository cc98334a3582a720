/*
 * Keeps a name-sorted vector of newsgroups, each with a 32-bit set of the servers that carry it,
 * and moves it between server answers, a binary file and filtered views. Answers enter through
 * ProcessResponse and Merge, which keep the order that Find's binary search relies on. The vector
 * is guarded by sync_ and the view data by viewLock_; where both are needed, sync_ is taken first.
 * Changes raise viewOutdated_, and the next view query rebuilds a vector of indices into the
 * items. changed_ and newShown_ decide whether Save writes.
 */
#include "groups/GroupList.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/ErrorLog.h"
#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "platform/Files.h"

namespace skerry {

TGroupList* gGroupList = nullptr;

namespace {

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended into the higher
// bits. The bytes 04 01 00 00 give 4 + 256 = 260.
uint32_t GetLE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Writes byte by byte, lowest first, so these integers do not depend on the byte order of the
// machine.
void PutLE32(std::string& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}

// Compares bytes as unsigned values, the same order that std::string's operator< gives in
// SortAndJoin, so searching and sorting agree.
bool NameLess(const TGroupItem& a, std::string_view b) { return std::string_view(a.Name) < b; }

// Reads the file's bytes in order; running past the end is an error of the whole file.
class TFileReader {
 public:
  // Keeps a reference, so the string must outlive the reader and every pointer that Take returns.
  explicit TFileReader(const std::string& data) : data_(data) {}
  const char* Take(size_t n) {
    // Compares with what is left instead of adding n to pos_, so a huge n cannot wrap around. pos_
    // never passes the size, so the subtraction is valid.
    if (data_.size() - pos_ < n) throw ESkrError("Read beyond end of file");
    const char* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t Left() const { return data_.size() - pos_; }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// Splits an answer into the names of its lines. Names that cannot be stored are counted, not returned.
std::vector<std::string_view> AnswerNames(std::string_view data, size_t& rejected) {
  // The views point into the answer's buffer and are valid only as long as it is; Merge copies the
  // names that it stores.
  std::vector<std::string_view> names;
  // One more than the number of line feeds, because the last line may come without one.
  names.reserve(static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    if (eol == std::string_view::npos) eol = data.size();
    std::string_view line = data.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);  // dot-stuffed
    // The name ends at the first blank; a line without one is all name.
    const size_t blank = line.find_first_of(" \t");
    // "alt.test 100 1 y" gives "alt.test". When there is no blank, npos as the length takes the
    // whole line.
    std::string_view name = line.substr(0, blank);
    if (IsStorableGroupName(name))
      names.push_back(name);
    else
      ++rejected;
  }
  return names;
}

}  // namespace

bool IsStorableGroupName(std::string_view name) {
  // The upper limit comes from the file, where one byte holds the length of a name.
  if (name.empty() || name.size() > kGlMaxName) return false;
  for (char ch : name) {
    // Without the cast, bytes from 0x80 up could be negative and be refused as control bytes; as
    // it is, UTF-8 names pass.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string TGroupList::FileName() { return gProgramDir + kGroupListFileName; }

uint32_t TGroupList::ExistingServers() {
  // Three servers give (1 << 3) - 1 = 7, that is bits 0 to 2. From 31 servers on the constant is
  // used, which keeps bit 31 free for the new mark. Without a server list the set is empty.
  const int n = gServerList ? std::min(gServerList->Count(), kMaxServers) : 0;
  return n >= 31 ? kGroupServerBits : (1u << n) - 1;
}

bool TGroupList::Find(std::string_view name, size_t& position) const {
  // Needs items_ sorted by name; the equality test afterwards tells a hit from the place where the
  // name would be inserted.
  auto it = std::lower_bound(items_.begin(), items_.end(), name, NameLess);
  position = static_cast<size_t>(it - items_.begin());
  return it != items_.end() && it->Name == name;
}

int TGroupList::Count() {
  TReadLock l(sync_);
  return static_cast<int>(items_.size());
}

// Sorts the items by name and joins duplicates into one item with the union of their sets.
void TGroupList::SortAndJoin() {
  std::sort(items_.begin(), items_.end(), [](const TGroupItem& a, const TGroupItem& b) { return a.Name < b.Name; });
  // out counts the items kept so far, and the list is compacted in place. With a(1), a(2), b(4)
  // the second "a" is joined into slot 0 as a(3), and "b" moves from slot 2 to slot 1. The order
  // among equal names does not matter, because the sets are only or-ed together. The caller must
  // hold the write lock.
  size_t out = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (out > 0 && items_[out - 1].Name == items_[i].Name)
      items_[out - 1].Servers |= items_[i].Servers;
    else if (out != i)
      items_[out++] = std::move(items_[i]);
    else
      ++out;
  }
  items_.resize(out);
}

// ---------------------------------------------------------------------------------------------
// Merging answers

void TGroupList::ProcessResponse(TRHandler*, TConnection* connection, uint8_t, const std::string& command, char* data,
                                 size_t length, const std::string&) {
  // The piece flag is not looked at: a merge only adds to the list, so a long answer may arrive in
  // several pieces, each merged by itself.
  TServer* server = connection ? connection->Server : nullptr;
  if (!server) {
    LogError("Newsgroup list: answer to \"" + command + "\" without a server ignored.");
    return;
  }
  const size_t rejected = Merge(server->Index, std::string_view(data, length));
  if (rejected > 0)
    LogError("Newsgroup list: " + std::to_string(rejected) + " line(s) of the answer of server " + server->Name() +
             " without a valid newsgroup name skipped.");
}

size_t TGroupList::Merge(int serverIndex, std::string_view data) {
  // An answer of nothing but line ends returns here, before a flag is raised or the index is
  // checked.
  const size_t start = data.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return 0;
  data.remove_prefix(start);
  if (serverIndex < 0 || serverIndex >= kMaxServers) {
    LogError("Newsgroup list: answer of a server with index " + std::to_string(serverIndex) + " ignored.");
    return 0;
  }
  const uint32_t bit = 1u << serverIndex;
  // Only groups not yet in the list get both bits. A known group gets just the server's bit, so a
  // second server's list does not mark it as new again.
  const uint32_t set = bit | kGroupNewBit;
  size_t rejected = 0;
  std::vector<std::string_view> names = AnswerNames(data, rejected);
  // Sorted before the lock is taken; a name listed twice counts once.
  std::sort(names.begin(), names.end());
  // unique removes only neighbours, so it depends on the sort before it. Both merges below need
  // distinct names in ascending order.
  names.erase(std::unique(names.begin(), names.end()), names.end());

  {
    TWriteLock l(sync_);
    if (items_.empty()) {
      // The first list ever: every group is new.
      items_.reserve((names.size() + 10 + 1023) / 1024 * 1024);
      for (std::string_view n : names) items_.push_back(TGroupItem{std::string(n), set});
      // When every line was rejected the list stays empty and there is nothing to save.
      if (!items_.empty()) changed_ = true;
    } else if (names.size() <= 64) {
      // A few lines (a "newgroups" answer): binary searches, then the new
      // groups are moved in from the back in one pass.
      std::vector<std::string_view> added;
      for (std::string_view n : names) {
        size_t at;
        if (Find(n, at))
          items_[at].Servers |= bit;
        else
          added.push_back(n);
      }
      // The gap is filled from the back: r counts the old items not yet moved and w - r the new
      // ones still to place, so no unread item is overwritten. With items b, d and added a, c, "d"
      // goes to slot 3, "c" to 2, "b" to 1 and "a" to 0. Once the added names are used up, the
      // remaining items are already in place.
      size_t r = items_.size();
      size_t w = r + added.size();
      items_.resize(w);
      for (size_t a = added.size(); a-- > 0;) {
        while (r > 0 && added[a] < std::string_view(items_[r - 1].Name)) items_[--w] = std::move(items_[--r]);
        items_[--w] = TGroupItem{std::string(added[a]), set};
      }
      changed_ = true;
    } else {
      // A whole list: one pass over both sorted sequences.
      std::vector<TGroupItem> merged;
      // Rounded down to a multiple of 1024 after adding 1023, so 5000 items and 100 names reserve
      // 5120 places and the merge does not reallocate.
      merged.reserve((items_.size() + names.size() + 1023) / 1024 * 1024);
      size_t i = 0;
      for (std::string_view n : names) {
        while (i < items_.size() && std::string_view(items_[i].Name) < n) merged.push_back(std::move(items_[i++]));
        // The loop above stopped at the first item that is not less than n, so equality here means
        // the group is known.
        if (i < items_.size() && items_[i].Name == n) {
          items_[i].Servers |= bit;
          merged.push_back(std::move(items_[i++]));
        } else {
          merged.push_back(TGroupItem{std::string(n), set});
        }
      }
      while (i < items_.size()) merged.push_back(std::move(items_[i++]));
      // By now the strings of items_ have been moved out, so the swap must happen before the lock
      // is released.
      items_.swap(merged);
      changed_ = true;
    }
  }
  // Inserted groups shift the positions that view_ refers to, so the view must be rebuilt even if
  // its own groups are the same.
  viewOutdated_ = true;
  return rejected;
}

// ---------------------------------------------------------------------------------------------
// Queries and changes by the article lists

uint32_t TGroupList::ServerSet(std::string_view name) {
  TReadLock l(sync_);
  size_t at;
  if (!Find(name, at)) return 0;
  // Bits beyond the present number of servers are hidden here but stay in the item. A known group
  // can therefore give 0 too.
  return items_[at].Servers & (ExistingServers() | kGroupNewBit);
}

void TGroupList::ClearServer(int serverIndex, std::string_view name) {
  if (serverIndex < 0 || serverIndex >= kMaxServers) return;
  TWriteLock l(sync_);
  size_t at;
  if (!Find(name, at)) return;
  // The item stays in the list even when this was its last server; the next Load drops such a
  // group from the file's contents.
  items_[at].Servers &= ~(1u << serverIndex);
  changed_ = true;
  viewOutdated_ = true;
}

void TGroupList::RemoveServer(int serverIndex) {
  if (serverIndex < 0 || serverIndex >= kMaxServers) return;
  {
    TWriteLock l(sync_);
    // With index 1 and the set 1101 (servers 0, 2 and 3), below keeps bit 0, and above is (1101 >>
    // 2) << 1 = 110, so the result is 111. The new mark is masked out before the shift, or it
    // would slide down and look like a server.
    const uint32_t below = (1u << serverIndex) - 1;
    for (TGroupItem& item : items_) {
      const uint32_t s = item.Servers;
      const uint32_t above = ((s & kGroupServerBits) >> (serverIndex + 1)) << serverIndex;
      item.Servers = (s & below) | above | (s & kGroupNewBit);
    }
    if (!items_.empty()) changed_ = true;
  }
  viewOutdated_ = true;
}

// ---------------------------------------------------------------------------------------------
// Views

void TGroupList::SetGroupView(uint8_t mode) {
  std::lock_guard<std::mutex> v(viewLock_);
  if (mode == viewMode_) return;
  viewMode_ = mode;
  viewOutdated_ = true;
}

void TGroupList::SetSearchText(const std::string& text) {
  std::lock_guard<std::mutex> v(viewLock_);
  if (text == searchText_) return;
  searchText_ = text;
  viewOutdated_ = true;
}

// Under the read lock and the view lock.
void TGroupList::EnsureView() {
  // The flag is cleared before the rebuild, so a change reported while it runs raises it again and
  // the next query rebuilds once more.
  if (!viewOutdated_.exchange(false)) return;
  view_.clear();
  switch (viewMode_) {
    case kGvAll:
      view_.resize(items_.size());
      for (size_t i = 0; i < items_.size(); ++i) view_[i] = static_cast<int>(i);
      break;
    case kGvSubscribed:
      if (gSubList) {
        // This view follows the order of the subscriptions, not the names, and leaves out
        // subscribed groups that the list does not know.
        for (int g = 0; g < gSubList->Count(); ++g) {
          size_t at;
          if (Find(gSubList->Items(g)->Name, at)) view_.push_back(static_cast<int>(at));
        }
      }
      break;
    case kGvSearch:
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Name.find(searchText_) != std::string::npos) view_.push_back(static_cast<int>(i));
      break;
    case kGvNew:
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Servers & kGroupNewBit) view_.push_back(static_cast<int>(i));
      // Tells Save to write the file without the new marks, even if nothing else changed.
      newShown_ = !view_.empty();
      break;
    default:
      break;
  }
}

int TGroupList::ViewCount() {
  TReadLock l(sync_);
  std::lock_guard<std::mutex> v(viewLock_);
  EnsureView();
  return static_cast<int>(view_.size());
}

std::string TGroupList::ViewName(int i) {
  TReadLock l(sync_);
  std::lock_guard<std::mutex> v(viewLock_);
  EnsureView();
  if (view_.empty()) return "";
  // An index out of range falls back to the first row here, while ViewHasServer answers false for
  // it.
  if (i < 0 || static_cast<size_t>(i) >= view_.size()) i = 0;
  return items_[static_cast<size_t>(view_[static_cast<size_t>(i)])].Name;
}

bool TGroupList::ViewHasServer(int i, int serverIndex) {
  if (serverIndex < 0 || serverIndex >= kMaxServers) return false;
  TReadLock l(sync_);
  std::lock_guard<std::mutex> v(viewLock_);
  EnsureView();
  if (i < 0 || static_cast<size_t>(i) >= view_.size()) return false;
  return (items_[static_cast<size_t>(view_[static_cast<size_t>(i)])].Servers >> serverIndex) & 1u;
}

// ---------------------------------------------------------------------------------------------
// The file

void TGroupList::Load() {
  changed_ = false;
  viewOutdated_ = true;
  const std::string path = FileName();
  // The servers' last list dates are restored only from a file that was read completely;
  // a server whose date stays 0 fetches its whole list again.
  std::vector<std::pair<TServer*, double>> dates;
  try {
    TWriteLock l(sync_);
    if (!items_.empty() || !FileExists(path)) return;
    std::string data;
    if (int err = ReadWholeFile(path, data); err != 0) throw ESkrError(IOErrorText(IOErrorFromErrno(err)));
    TFileReader in(data);
    // The header takes 4 + 256 + 32 = 292 bytes, followed by the host names. A shorter file makes
    // Take throw, which discards the whole load.
    const auto n = static_cast<int32_t>(GetLE32(in.Take(4)));
    const char* slotDates = in.Take(kGlSlots * 8);
    const char* lengths = in.Take(kGlSlots);
    // The count is only a hint: no more records than the file can hold.
    if (n > 0) items_.reserve(std::min<size_t>(static_cast<size_t>(n) + 1, in.Left() / kGlRecordHeader + 1));

    // Gives for each slot of the file the present Index of the server with that host name, or -1
    // when there is none.
    int map[kGlSlots];
    bool remap = false;
    uint32_t hosted = 0;  // slots naming a server of this run (kept as they are without remapping)
    for (size_t slot = 0; slot < kGlSlots; ++slot) {
      map[slot] = -1;
      const auto len = static_cast<unsigned char>(lengths[slot]);
      // Bit 31 is the new mark, so the last slot can stand for no server. A zero length marks an
      // unused slot, which has no bytes among the host names.
      if (slot == kGlSlots - 1 || len == 0) continue;
      const std::string host(in.Take(len), len);
      TServer* server = gServerList ? gServerList->FindByHost(host) : nullptr;
      if (server) {
        double d;
        // Copied because the eight bytes need not be aligned for a double.
        std::memcpy(&d, slotDates + slot * 8, 8);
        dates.emplace_back(server, d);
        map[slot] = server->Index;
        hosted |= 1u << slot;
        if (server->Index != static_cast<int>(slot)) remap = true;
      } else {
        remap = true;
      }
    }

    bool sorted = true;
    while (!in.AtEnd()) {
      const char* rec = in.Take(kGlRecordHeader);
      const uint32_t stored = GetLE32(rec);
      // A record is four bytes of server set, one byte that is skipped, one byte of length and
      // then the name.
      const auto len = static_cast<unsigned char>(rec[5]);
      const char* name = in.Take(len);
      if (len == 0) continue;
      // Bits of slots without a server of this run (a damaged file) count for no server.
      uint32_t set = stored & (kGroupNewBit | hosted);
      if (remap) {
        // Rebuilds the set with today's indices: if slots 1 and 2 now have the indices 0 and 1, a
        // stored 110 becomes 011.
        set = stored & kGroupNewBit;
        for (size_t slot = 0; slot < kGlSlots - 1; ++slot)
          if ((stored >> slot) & 1u && map[slot] >= 0) set |= 1u << map[slot];
      }
      if ((set & kGroupServerBits) == 0) {
        // A group that no present server carries is dropped, and the next Save writes the
        // shortened list.
        changed_ = true;
        continue;
      }
      std::string_view nm(name, len);
      // Equal neighbours count as unsorted too, so that SortAndJoin also runs for duplicates.
      if (!items_.empty() && !(std::string_view(items_.back().Name) < nm)) sorted = false;
      items_.push_back(TGroupItem{std::string(nm), set});
    }
    if (!sorted) {
      // Not in the order the program writes: sort it once so that searching works.
      SortAndJoin();
      changed_ = true;
    }
  } catch (const std::exception& e) {
    {
      // Leaving the try block released its lock, so taking it again here does not deadlock.
      // Swapping with an empty vector also returns the memory, which clear would keep.
      TWriteLock l(sync_);
      std::vector<TGroupItem>().swap(items_);
    }
    changed_ = false;
    LogError(std::string("Exception ") + e.what() + " loading newsgroups!");
    Ui().dialogs->Error(std::string("Error ") + e.what() + " loading newsgroups from " + path + "!");
    return;
  }
  for (auto& [server, d] : dates) server->SetLastListDate(d);
}

void TGroupList::Save() {
  // Readers can go on during the save, but writers wait. No change can therefore slip in between
  // building the text and clearing changed_.
  TReadLock l(sync_);
  if (items_.empty() || !(changed_ || newShown_)) return;
  const std::string path = FileName();
  IProgress& progress = *Ui().progress;
  progress.SetText("Saving newsgroup list...");
  progress.SetMaximum(static_cast<int32_t>(std::min<size_t>(items_.size(), INT32_MAX)));
  progress.SetPosition(0);
  progress.Show();
  // Closes the progress display on every way out, also when a failed write throws.
  struct TCloser {
    IProgress& p;
    ~TCloser() { p.Close(); }
  } closer{progress};

  const uint32_t existing = ExistingServers();
  const int servers = gServerList ? std::min(gServerList->Count(), kMaxServers) : 0;
  std::string out;
  size_t names = 0;
  for (const TGroupItem& item : items_) names += std::min(item.Name.size(), kGlMaxName);
  out.reserve(kGlHostsOffset + servers * kGlMaxName + items_.size() * kGlRecordHeader + names);

  PutLE32(out, static_cast<uint32_t>(std::min<size_t>(items_.size(), INT32_MAX)));
  std::string hosts;
  // Slots without a server stay zero, which Load reads as unused.
  char lengths[kGlSlots] = {};
  char dates[kGlSlots * 8] = {};
  for (int i = 0; i < servers; ++i) {
    const TServer* s = gServerList->Items(i);
    const double d = s->LastListDate();
    std::memcpy(dates + i * 8, &d, 8);
    const std::string& host = s->Host();
    const size_t len = std::min(host.size(), kGlMaxName);
    lengths[i] = static_cast<char>(len);
    hosts.append(host, 0, len);
  }
  out.append(dates, sizeof dates);
  out.append(lengths, sizeof lengths);
  out += hosts;

  // Once the new groups were shown, their marks are left out of the file; the items in memory keep
  // them.
  const uint32_t keepNew = newShown_ ? 0 : kGroupNewBit;
  size_t done = 0;
  for (const TGroupItem& item : items_) {
    PutLE32(out, item.Servers & (existing | keepNew));
    const size_t len = std::min(item.Name.size(), kGlMaxName);
    // Fills the fifth byte of the record, which Load skips.
    out += '\0';
    out += static_cast<char>(len);
    out.append(item.Name, 0, len);
    if (++done % 4096 == 0) progress.SetPosition(static_cast<int32_t>(std::min<size_t>(done, INT32_MAX)));
  }
  progress.SetPosition(static_cast<int32_t>(std::min<size_t>(done, INT32_MAX)));

  // A failure throws before changed_ is cleared, so a later Save tries again.
  if (int err = WriteFileAtomic(path, out); err != 0)
    throw ESkrError("Error " + IOErrorText(IOErrorFromErrno(err)) + " writing " + path + "!");
  changed_ = false;
}

}  // namespace skerry
