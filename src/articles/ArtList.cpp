#include "articles/ArtList.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "articles/ArtListWorker.h"
#include "articles/WorkCrew.h"
#include "filecheck/FileCheck.h"
#include "filecheck/PartCheck.h"
#include "filters/KillCheck.h"
#include "foundation/ErrorLog.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "plugins/PluginRun.h"

namespace skerry {

TArtListLinks gArtListLinks;

namespace {
constexpr int32_t kCapacityStep = 8192;

bool gLeaveArticlesToExit = false;

// The articles of freed lists, when they are left to the end of the process: held here, so
// that they stay reachable (no leak) until the process ends.
void LeaveToExit(std::vector<TArticle*> items) {
  static std::mutex lock;
  static auto* const left = new std::vector<std::vector<TArticle*>>;
  std::lock_guard<std::mutex> g(lock);
  left->push_back(std::move(items));
}

// Sorts pointers by address: a radix sort on the bits an address of the heap can use.
void SortByAddress(std::vector<TArticle*>& items) {
  constexpr int kBits = 12;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<TArticle*> other(items.size());
  std::vector<size_t> counts(kBuckets);
  for (int shift = 3; shift < 51; shift += kBits) {
    std::fill(counts.begin(), counts.end(), 0);
    for (TArticle* a : items) ++counts[reinterpret_cast<uintptr_t>(a) >> shift & (kBuckets - 1)];
    size_t at = 0;
    for (size_t& c : counts) {
      const size_t n = c;
      c = at;
      at += n;
    }
    for (TArticle* a : items) other[counts[reinterpret_cast<uintptr_t>(a) >> shift & (kBuckets - 1)]++] = a;
    items.swap(other);
  }
}
}  // namespace

TArtList::TArtList(TGroup* group, IWindowTarget* window) : FGroup(group), FName(group ? group->Name : std::string()) {
  if (window) FWindows.push_back(window);
  if (window && gArtListLinks.WindowsChanged) gArtListLinks.WindowsChanged(this);
}

TArtList::~TArtList() {
  // From here on answers still in progress start nothing new (no checks, no re-reads),
  // and once the connections are detached no answer reaches the list any more.
  FFreeing = true;
  if (gArtListLinks.DetachConnections) gArtListLinks.DetachConnections(this);
  try {
    TWriteLock lock(sync_);
    if (!FSkipCacheSave) SaveCache();
  } catch (const std::exception& e) {
    // The cache is written to a temporary file that replaces the old one only when it is
    // complete: a failed save leaves the old file as it was (and its marks with it).
    const std::string text =
        std::string("Exception ") + e.what() + " saving articles into cache! The previous cache file is kept.";
    LogError(text);
    Ui().dialogs->Error(text);
  }
  // Entries made by Lines headers that never received a Message-ID are only in the server arrays.
  // (Such an entry sits in the array of the one server whose Lines answer made it.) They go
  // first: the other entries point to articles of the item array.
  FItems.resize(static_cast<size_t>(FCount));
  for (auto& arts : FServerArts)
    for (TArticle* a : arts)
      if (a && StrLen(a->FMessageID) == 0) FItems.push_back(a);
  if (gLeaveArticlesToExit) {
    LeaveToExit(std::move(FItems));
    return;
  }
  // In the order of their addresses: the records and the strings made with them lie
  // together, so the memory is walked through once instead of jumped about in.
  SortByAddress(FItems);
  for (TArticle* a : FItems) delete a;
}

void TArtList::SetLeaveArticlesToExit(bool leave) { gLeaveArticlesToExit = leave; }

std::string TArtList::Status() const {
  std::lock_guard<std::mutex> g(FStatusLock);
  return FStatus;
}

void TArtList::SetStatus(std::string text) {
  std::lock_guard<std::mutex> g(FStatusLock);
  FStatus = std::move(text);
}

// ---------------------------------------------------------------- item array

void TArtList::GrowCapacity() {
  try {
    SetCapacity(FCapacity + kCapacityStep);
  } catch (const std::exception& e) {
    LogError(std::string("Exception ") + e.what() + " at TArtList.AppendItem (FCount=" + std::to_string(FCount) + ")");
    throw;
  }
}

void TArtList::AppendItem(TArticle* article) {
  if (FCount == FCapacity) GrowCapacity();
  FItems[static_cast<size_t>(FCount++)] = article;
}

void TArtList::SetCapacity(int32_t n) {
  if (n < FCount) n = FCount;
  FItems.resize(static_cast<size_t>(n));
  FItems.shrink_to_fit();
  FCapacity = n;
}

void TArtList::SortItems() {
  ClearRun();
  if (FCount <= 1) {
    FSorted = FCount;
    DropSortKeys();
    return;
  }
  if (FCount == FSorted) return;
  DropSortKeys();
  SetStatus("Sorting articles...");
  {
    TWriteLock art(FArtLock);
    QuickSort(FItems.data(), FCount, MessageIdOrder);
  }
  FSorted = FCount;
  SetStatus("");
}

TIdKey MakeIdKey(std::string_view id) {
  unsigned char b[16] = {};
  std::memcpy(b, id.data(), std::min<size_t>(id.size(), sizeof b));
  TIdKey k;
  for (int i = 0; i < 8; ++i) {
    k.high = k.high << 8 | b[i];
    k.low = k.low << 8 | b[8 + i];
  }
  return k;
}

void TArtList::BuildSortKeys() {
  const int32_t end = SortedEnd();
  FSortKeys.resize(static_cast<size_t>(std::max(end, 0)));
  for (int32_t i = 0; i < end; ++i)
    FSortKeys[static_cast<size_t>(i)] = MakeIdKey(StrView(FItems[static_cast<size_t>(i)]->FMessageID));
}

int TArtList::CompareItem(int32_t i, std::string_view id, const TIdKey& key) const {
  if (SortKeysValid()) {
    const int c = CompareIdKeys(FSortKeys[static_cast<size_t>(i)], key);
    if (c != 0) return c;
  }
  return CompareStr(StrView(FItems[static_cast<size_t>(i)]->FMessageID), id);
}

bool TArtList::SearchRange(std::string_view id, const TIdKey& key, int32_t lo, int32_t hi, int32_t& index) const {
  const TIdKey* keys = SortKeysValid() ? FSortKeys.data() : nullptr;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (keys) {
      // The keys of both possible next steps are fetched while this one is compared.
      __builtin_prefetch(keys + (lo + (mid - 1 - lo) / 2));
      __builtin_prefetch(keys + (mid + 1 + (hi - mid - 1) / 2));
    }
    const int c = CompareItem(mid, id, key);
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  index = lo;
  return false;
}

bool TArtList::FindByMessageId(std::string_view id, int32_t& index) const {
  index = 0;
  if (FSorted <= 0) return false;
  const TIdKey key = MakeIdKey(id);
  bool found;
  const int first = CompareItem(0, id, key);
  if (first >= 0) {
    found = first == 0;
  } else if (CompareItem(FSorted - 1, id, key) < 0) {
    index = FSorted;
    found = false;
  } else {
    found = SearchRange(id, key, 0, FSorted - 1, index);
  }
  if (!found && RunValid()) {
    int32_t inRun;
    if (SearchRange(id, key, FSorted, FRunEnd - 1, inRun)) {
      index = inRun;
      found = true;
    }
  }
  return found;
}

void TArtList::FindAll(const std::vector<std::string_view>& ids, std::vector<TArticle*>& found,
                       std::vector<std::pair<TIdKey, uint32_t>>* sorted) const {
  found.assign(ids.size(), nullptr);
  if (sorted) sorted->clear();
  if (FSorted <= 0 || !SortKeysValid()) {
    for (size_t i = 0; i < ids.size(); ++i) {
      int32_t index;
      if (FindByMessageId(ids[i], index)) found[i] = FItems[static_cast<size_t>(index)];
    }
    return;
  }
  std::vector<std::pair<TIdKey, uint32_t>> order(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) order[i] = {MakeIdKey(ids[i]), static_cast<uint32_t>(i)};
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const int c = CompareIdKeys(a.first, b.first);
    if (c != 0) return c < 0;
    const int d = CompareStr(ids[a.second], ids[b.second]);
    return d != 0 ? d < 0 : a.second < b.second;
  });
  // Per range (the sorted part, the run): where the last search ended. Every item before it
  // orders before the current Message-ID, as the Message-IDs come in order.
  const bool run = RunValid();
  size_t finger[2] = {0, static_cast<size_t>(FSorted)};
  const size_t ends[2] = {static_cast<size_t>(FSorted), static_cast<size_t>(run ? FRunEnd : FSorted)};
  // Per range, the key of every 64th item: a small array that stays in the cache, searched
  // first to find the block of 64 where the search in the long array starts.
  constexpr size_t kBlock = 64;
  std::vector<TIdKey> sample[2];
  for (int r = 0; r < 2; ++r)
    for (size_t k = finger[r]; k < ends[r]; k += kBlock) sample[r].push_back(FSortKeys[k]);
  // Per range, the first sample whose key is not below the current id's: the keys come in
  // order, so each search gallops on from where the one before stopped.
  size_t sampleFinger[2] = {0, 0};
  for (const auto& [key, i] : order) {
    const std::string_view id = ids[i];
    for (int r = 0; r < 2 && !found[i]; ++r) {
      const size_t end = ends[r];
      // The last block whose first key is below id's: its first item orders before id.
      const size_t samples = sample[r].size();
      size_t below = sampleFinger[r], top = samples;
      for (size_t step = 1; below + step - 1 < samples; step <<= 1) {
        const size_t probe = below + step - 1;
        if (CompareIdKeys(sample[r][probe], key) >= 0) {
          top = probe;
          break;
        }
        below = probe + 1;
      }
      while (below < top) {
        const size_t mid = below + (top - below) / 2;
        if (CompareIdKeys(sample[r][mid], key) < 0)
          below = mid + 1;
        else
          top = mid;
      }
      sampleFinger[r] = below;
      const size_t start = (r == 0 ? 0 : static_cast<size_t>(FSorted)) + (below > 0 ? (below - 1) * kBlock : 0);
      // The first item not ordering before id: galloping from there, then halving.
      size_t lo = std::max(finger[r], start), hi = end;
      for (size_t step = 1; lo + step - 1 < end; step <<= 1) {
        const size_t probe = lo + step - 1;
        if (CompareItem(static_cast<int32_t>(probe), id, key) >= 0) {
          hi = probe;
          break;
        }
        lo = probe + 1;
      }
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (CompareItem(static_cast<int32_t>(mid), id, key) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      finger[r] = lo;
      if (lo >= end || CompareItem(static_cast<int32_t>(lo), id, key) != 0) continue;
      if (lo + 1 < end && CompareItem(static_cast<int32_t>(lo + 1), id, key) == 0) {
        // Several items with this Message-ID: the one FindByMessageId picks.
        int32_t index;
        if (FindByMessageId(id, index)) found[i] = FItems[static_cast<size_t>(index)];
        break;
      }
      found[i] = FItems[lo];
    }
  }
  if (sorted) *sorted = std::move(order);
}

// ---------------------------------------------------------------- servers

void TArtList::ForgetOnServer(TArticle* article, int server) {
  if (server < 0 || server >= kArtListServers) return;
  const int32_t n = article->ServerNumber(server);
  auto& arts = FServerArts[server];
  if (n > 0) {
    const int64_t k = static_cast<int64_t>(n) - FBase[server];
    if (k >= 0 && k < static_cast<int64_t>(arts.size()) && arts[static_cast<size_t>(k)] == article)
      arts[static_cast<size_t>(k)] = nullptr;
  }
  BatchHintsStale();
  FCountsDirty = true;
  const auto imported = FRefusedById.find(article);
  if (imported != FRefusedById.end() && !(article->FFlags & afExpired)) {
    // An imported article: the servers that carry the group are asked for it by
    // Message-ID one after the other while none has it numbered, also once the last
    // server that had a number for it lost it. It is missing everywhere only when
    // every one of them has said no.
    imported->second |= 1u << server;
    if ((article->ServerMask() & ~(1u << server)) == 0 && (ByIdCarriers() & ~imported->second) != 0) {
      article->SetServerNumber(server, 0);
      return;
    }
  }
  if (article->ForgetServer(server)) {
    FRefusedById.erase(article);
    NotifyChanged(false, false);
  }
}

void TArtList::ForgetSlot(TArticle* article, int server, int32_t index) {
  FServerArts[server][static_cast<size_t>(index)] = nullptr;
  if (article->ForgetServer(server)) NotifyChanged(false, false);
  BatchHintsStale();
  FCountsDirty = true;
}

namespace {
// Neighbours often hold one shared string: a string object already looked at is not
// compared again (it would give the same answer).
template <class Field>
void ShareWithNeighbour(const std::vector<TArticle*>& arts, TArticle* article, int32_t index, Field field) {
  auto& mine = field(article);
  const std::string_view text = StrView(mine);
  const void* seen = nullptr;
  for (int32_t i = index - 1; i >= 0 && i >= index - 50; --i) {
    TArticle* other = arts[static_cast<size_t>(i)];
    if (!other) continue;
    auto& theirs = field(other);
    const void* identity = theirs.Identity();
    if (identity == seen && identity != nullptr) continue;
    seen = identity;
    if (SameStringObject(theirs, mine)) continue;
    if (StrView(theirs) == text) {
      mine = theirs;
      return;
    }
  }
}
}  // namespace

void TArtList::SetAuthor(TArticle* article, int server, int32_t index, std::string_view text) {
  // An author the list holds already needs no new string nor a search among the neighbours.
  if (const TSharedString* held = FStrings.Find(text)) {
    article->FFrom = *held;
    return;
  }
  article->FFrom = text;
  ShareAuthor(article, server, index);
}

void TArtList::ShareAuthor(TArticle* article, int server, int32_t index) {
  ShareWithNeighbour(FServerArts[server], article, index, [](TArticle* a) -> auto& { return a->FFrom; });
  FStrings.Share(article->FFrom);
}

void TArtList::ShareSubject(TArticle* article, int server, int32_t index) {
  ShareWithNeighbour(FServerArts[server], article, index, [](TArticle* a) -> auto& { return a->FSubject; });
  FStrings.Share(article->FSubject);
  FStrings.Share(article->FFileName);
}

void TArtList::ShareSubject(TArticle* article, int server, int32_t index, size_t subjectHash, size_t nameHash) {
  ShareWithNeighbour(FServerArts[server], article, index, [](TArticle* a) -> auto& { return a->FSubject; });
  FStrings.Share(article->FSubject, subjectHash);
  FStrings.Share(article->FFileName, nameHash);
}

// ---------------------------------------------------------------- notifications

void TArtList::NotifyChanged(bool newHeaders, bool toTop) {
  if (FRefreshPosted.load() && !newHeaders && !toTop) return;
  FRefreshPosted = true;
  SetStatus("");
  std::lock_guard<std::mutex> g(FWinLock);
  for (IWindowTarget* w : FWindows) w->Post(WM_LIST_CHANGED, newHeaders, toTop);
}

void TArtList::NotifyOthers(IWindowTarget* window) {
  SetStatus("");
  std::lock_guard<std::mutex> g(FWinLock);
  for (IWindowTarget* w : FWindows)
    if (w != window) w->Post(WM_LIST_CHANGED, false, false);
}

void TArtList::NotifyArticle(TArticle* article) {
  std::lock_guard<std::mutex> g(FWinLock);
  for (IWindowTarget* w : FWindows) w->Post(WM_ARTICLE_CHANGED, reinterpret_cast<intptr_t>(article), 0);
}

// ---------------------------------------------------------------- selection

void TArtList::SelectArticles(std::vector<TArticle*>& out, int view, std::string_view text, int32_t& count,
                              TArtFilter filter) {
  const bool singleRow = (filter.Hide & afSecondaryPart) != 0;
  uint32_t viewFlag = 0;
  switch (view) {
    case kViewMarked:
      filter.Show |= afMarked;
      filter.Hide &= ~(afMarked | afPartsMissing | afKilled | 0x1000u | afSecondaryPart);
      viewFlag = afMarked;
      break;
    case kViewDownloaded:
      filter.Show |= afDownloaded;
      filter.Hide &= ~(afDownloaded | afPartsMissing | afKilled | 0x1000u | afSecondaryPart);
      viewFlag = afDownloaded;
      break;
    case kViewWanted:
      filter.Show |= afWanted;
      filter.Hide &= ~afWanted;
      break;
    case kViewSets:
      filter.Hide |= afSetMember;
      filter.Show &= ~afSetMember;
      break;
    default:
      break;
  }
  count = 0;
  TReadLock list(sync_);
  TReadLock art(FArtLock);
  out.resize(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) {
    // The items lie scattered in memory in Message-ID order: the next ones are fetched early.
    if (i + 16 < FCount) PrefetchArticle(FItems[static_cast<size_t>(i) + 16]);
    TArticle* a = FItems[static_cast<size_t>(i)];
    if (!a->FilterMatch(filter.Show, filter.Hide, filter.ServerShow, filter.ServerHide)) continue;
    if (StrLen(a->FSubject) == 0) continue;
    if (view == kViewLastParts && a->NextPart()) continue;
    if ((view == kViewMarked || view == kViewDownloaded) && singleRow && a->IsMultiPart() && a->FPart != 0) {
      bool later = false;
      for (TArticle* n = a->NextPart(); n && !later; n = n->NextPart()) later = (n->FFlags & viewFlag) != 0;
      if (later) continue;
    }
    if (!text.empty() && TextPos(text, a->GetSubject()) == 0 && TextPos(text, StrView(a->FFrom)) == 0) continue;
    out[static_cast<size_t>(count++)] = a;
  }
  out.resize(static_cast<size_t>(count));
  FRefreshPosted = false;
}

std::vector<TArticle*> TArtList::SelectWork(int view, uint32_t show, uint32_t hide) {
  std::vector<TArticle*> out;
  int32_t count = 0;
  SelectArticles(out, view, {}, count, TArtFilter{show, hide, 0, 0});
  return out;
}

// ---------------------------------------------------------------- counters

void TArtList::RecountMarked() {
  int32_t marked = 0, files = 0, kb = 0;
  {
    TReadLock art(FArtLock);
    for (int32_t i = 0; i < FCount; ++i) {
      const TArticle* a = FItems[static_cast<size_t>(i)];
      if (!(a->FFlags & afMarked)) continue;
      ++marked;
      if (a->IsMultiPart()) {
        kb += a->FPartSize / 1024 + 1;
        const TArticle* n = a->NextPart();
        if (!(a->FPart != 0 && a->FPart < a->FParts && n && (n->FFlags & afMarked))) ++files;
      } else {
        kb += a->FFileSize / 1024 + 1;
        ++files;
      }
    }
  }
  FMarkedCount = marked;
  FMarkedFiles = files;
  FMarkedKB = kb;
}

void TArtList::RecountUnread() {
  int32_t unread = 0;
  TReadLock art(FArtLock);
  for (int32_t i = 0; i < FCount; ++i)
    if (!(FItems[static_cast<size_t>(i)]->FFlags & (afRead | afExpired))) ++unread;
  FUnreadCount = unread;
}

int32_t TArtList::MarkedCount() {
  if (FCountsDirty.load() && sync_.TryBeginRead()) {
    FCountsDirty = false;
    RecountMarked();
    sync_.EndRead();
  }
  return FMarkedCount;
}

int32_t TArtList::MarkedFiles() {
  MarkedCount();
  return FMarkedFiles;
}

int32_t TArtList::MarkedKB() {
  MarkedCount();
  return FMarkedKB;
}

int32_t TArtList::UnreadCount() {
  if (FUnreadDirty.load() && sync_.TryBeginRead()) {
    FUnreadDirty = false;
    RecountUnread();
    sync_.EndRead();
  }
  return FUnreadCount;
}

int32_t TArtList::WindowCount() {
  std::lock_guard<std::mutex> g(FWinLock);
  return static_cast<int32_t>(FWindows.size());
}

int32_t TArtList::ThreadCount() {
  std::lock_guard<std::mutex> g(FWinLock);
  return static_cast<int32_t>(FThreads.size());
}

std::string TArtList::ActivityText() {
  std::lock_guard<std::mutex> g(FWinLock);
  return std::to_string(FWindows.size()) + "+" + std::to_string(FThreads.size());
}

void TArtList::MarkAllRead() {
  {
    TReadLock list(sync_);
    TWriteLock art(FArtLock);
    for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->FFlags |= afRead;
  }
  FUnreadCount = 0;
  FUnreadDirty = false;
  if (gArtListLinks.SetCountersDirty) gArtListLinks.SetCountersDirty();
}

void TArtList::MarkAllUnread() {
  {
    TReadLock list(sync_);
    TWriteLock art(FArtLock);
    for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->FFlags &= ~afRead;
  }
  FUnreadDirty = true;
  if (gArtListLinks.SetCountersDirty) gArtListLinks.SetCountersDirty();
}

void TArtList::ClearMarks() {
  {
    TReadLock list(sync_);
    TWriteLock art(FArtLock);
    for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->FFlags &= ~(afMarked | afViewRequested);
  }
  FCountsDirty = false;
  FMarkedCount = 0;
  FMarkedFiles = 0;
  FMarkedKB = 0;
}

// ---------------------------------------------------------------- windows and threads

bool TArtList::InUse() {
  std::lock_guard<std::mutex> g(FWinLock);
  return !FWindows.empty() || !FThreads.empty();
}

void TArtList::FreeSelf() {
  if (gArtListLinks.RemoveList) gArtListLinks.RemoveList(this);
  delete this;
}

void TArtList::AddWindow(IWindowTarget* window) {
  {
    std::lock_guard<std::mutex> g(FWinLock);
    FWindows.push_back(window);
  }
  if (FReady.load()) window->Post(WM_LIST_CHANGED, false, false);
  if (gArtListLinks.WindowsChanged) gArtListLinks.WindowsChanged(this);
}

void TArtList::RemoveWindow(IWindowTarget* window) {
  bool last;
  {
    std::lock_guard<std::mutex> g(FWinLock);
    FWindows.erase(std::remove(FWindows.begin(), FWindows.end(), window), FWindows.end());
    last = FWindows.empty();
  }
  if (gArtListLinks.WindowsChanged) gArtListLinks.WindowsChanged(this);
  if (last) TerminateThreads();
  if (!InUse()) FreeSelf();
}

void TArtList::AddThread(TWorkerThread* thread) {
  std::lock_guard<std::mutex> g(FWinLock);
  FThreads.push_back(thread);
}

void TArtList::TerminateThreads() {
  std::lock_guard<std::mutex> g(FWinLock);
  for (TWorkerThread* t : FThreads) t->Terminate();
}

void TArtList::ThreadEnded(TWorkerThread* thread, int next) {
  {
    std::lock_guard<std::mutex> g(FWinLock);
    FThreads.erase(std::remove(FThreads.begin(), FThreads.end(), thread), FThreads.end());
  }
  // Marked parts of multi-part files wait for the part check (ChooseArticle): now they may go.
  if (InUse() && Ready() && FPartsWaiting.exchange(false) && gArtListLinks.Dispatch) gArtListLinks.Dispatch();
  if (gArtListLinks.ChecksAllowed && !gArtListLinks.ChecksAllowed()) next = kNextNone;
  if (InUse() && next > 0) {
    switch (next) {
      case kNextAfterPartCheck:
        if (GroupHas(FGroup, kGfFileCheck)) {
          SetStatus("Checking for existing files...");
          TFileCheck::Start(this);
        } else {
          TKillCheck::Start(this);
        }
        break;
      case kNextAfterFileCheck:
        TKillCheck::Start(this);
        break;
      case kNextAfterKillWant:
        if (FGroup && !FGroup->Plugins.empty()) TPluginRun::Start(this);
        break;
      default:
        break;
    }
  }
  if (!InUse()) FreeSelf();
}

void TArtList::StartChecks(bool afterNewHeaders) {
  if (FFreeing.load() || (gArtListLinks.ChecksAllowed && !gArtListLinks.ChecksAllowed())) return;
  TerminateThreads();
  const bool chain = !(afterNewHeaders && GroupHas(FGroup, kGfNoAutoFileCheck));
  TPartCheck::Start(this, chain);
}

// ---------------------------------------------------------------- worker threads

TWorkerThread::~TWorkerThread() {
  if (FThread.joinable()) FThread.join();
}

void TWorkerThread::Start() {
  FList->AddThread(this);
  Starting();
  std::lock_guard<std::mutex> g(FStartLock);
  FThread = std::thread([this] { Run(); });
}

void TWorkerThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    LogError(std::string("Exception ") + e.what() + " in a worker thread of \"" + FList->Name() + "\"!");
  }
  { std::lock_guard<std::mutex> g(FStartLock); }  // Start has stored FThread
  Ui().main->Queue([this] { Ended(); });
}

void TWorkerThread::Ended() {
  if (FThread.joinable()) FThread.join();
  TArtList* list = FList;
  // A stage that was told to stop ends its chain: whoever stopped it has
  // started a new chain or is closing the list.
  const int next = Terminated() ? kNextNone : NextStage();
  list->ThreadEnded(this, next);  // may free the list
  delete this;
}

}  // namespace skerry
