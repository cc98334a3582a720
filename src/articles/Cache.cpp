// The article cache file "<group>.skr": versions 1 to 4 read, version 4 written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "articles/ArtList.h"
#include "foundation/Globals.h"
#include "foundation/Utils.h"
#include "articles/ArtListServers.h"
#include "platform/Files.h"

namespace skerry {

namespace {

constexpr size_t kHeaderSize = 284;
constexpr size_t kBlockSize = 16;
constexpr size_t kFixedV4 = 158, kFixedV3 = 157, kFixedV1 = 145;
constexpr uint32_t kKeptFlags = 0x01FF7FFF;
constexpr uint32_t kSameSubject = 1u << 30, kSameName = 1u << 28, kSameAuthor = 1u << 26, kSameSubDir = 1u << 25;
// Largest number of entries a slot's array may claim (a damaged header must not exhaust memory).
constexpr int64_t kMaxSlotEntries = 0x1000000;

int32_t GetI32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
double GetF64(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct TFileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using TFile = std::unique_ptr<FILE, TFileCloser>;

bool ReadExact(FILE* f, void* buf, size_t n) { return n == 0 || std::fread(buf, 1, n, f) == n; }

struct THeader {
  int32_t count = 0;
  int32_t base[kArtListServers] = {};
  int32_t entries[kArtListServers] = {};
  uint8_t hostLen[kArtListServers] = {};
  uint8_t version = 0;
};

bool ReadHeader(FILE* f, THeader& h) {
  uint8_t b[kHeaderSize];
  if (!ReadExact(f, b, sizeof b)) return false;
  h.count = GetI32(b);
  for (int i = 0; i < kArtListServers; ++i) {
    h.base[i] = GetI32(b + 4 + 4 * i);
    h.entries[i] = GetI32(b + 128 + 4 * i);
    h.hostLen[i] = b[252 + i];
  }
  h.version = b[283];
  return h.version >= 1 && h.version <= 4;
}

TDateTime FileTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 1.0;
  std::tm tm{};
  if (!localtime_r(&st.st_mtime, &tm)) return 1.0;
  TDateTime t;
  return TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t) ? t : 1.0;
}

// A record that cannot be read whole: a read error, or the file ends inside it.
[[noreturn]] void ReadFailed(FILE* f, const std::string& path) {
  const std::string what = "Read error in file \"" + path + "\"";
  if (std::ferror(f)) throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
  throw std::system_error(kIOErrorEndOfFile, InOutErrorCategory(), what);
}

}  // namespace

std::string CachePath(const std::string& group) { return gProgramDir + group + ".skr"; }

int32_t PeekCache(const std::string& group, TCacheInfo& info) {
  const std::string path = CachePath(group);
  TFile f(std::fopen(path.c_str(), "rb"));
  if (!f) return -1;
  THeader h;
  if (!ReadHeader(f.get(), h)) return -1;
  if (h.version == 4) {
    uint8_t b[kBlockSize];
    if (!ReadExact(f.get(), b, sizeof b)) return -1;
    info.Marked = GetI32(b);
    info.Unread = GetI32(b + 4);
    info.FetchedAt = GetF64(b + 8);
  } else {
    info.Marked = info.Unread = -1;
    info.FetchedAt = FileTime(path);
  }
  return h.count;
}

// ---------------------------------------------------------------- sorting

namespace {

// Sorts the articles by MessageIdOrder with the same quicksort as QuickSort,
// on keys that hold the first 16 bytes of each Message-ID as numbers; only
// where those are equal are the strings themselves compared.
void SortByMessageId(TArticle** items, int32_t count) {
  if (count <= 1) return;
  const size_t n = static_cast<size_t>(count);
  struct TKey {
    TIdKey id;
    TArticle* article;
  };
  std::vector<TKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    if (i + 8 < n) __builtin_prefetch(items[i + 8]);
    keys[i] = {MakeIdKey(items[i]->FMessageID.view()), items[i]};
  }
  auto order = [](const TKey& x, const TKey& y) -> int {
    if (const int c = CompareIdKeys(x.id, y.id)) return c;
    // The pivot meets itself once in every pass: no need to look at its string.
    return x.article == y.article ? 0 : MessageIdOrder(x.article, y.article);
  };
  SortRange(keys.data(), 0, static_cast<ptrdiff_t>(n) - 1, order, false);
  for (size_t i = 0; i < n; ++i) items[i] = keys[i].article;
}

}  // namespace

// ---------------------------------------------------------------- load

namespace {
// Closes the progress window and clears the list's status text when a cache
// load or save ends, on every way out.
struct TCacheWorkEnd {
  TArtList* list;
  IProgress& progress;
  ~TCacheWorkEnd() {
    progress.Close();
    list->SetStatus("");
  }
};
}  // namespace

bool TArtList::LoadCache() {
  const std::string path = CachePath(FName);
  if (access(path.c_str(), F_OK) != 0) return true;
  IProgress& progress = *Ui().progress;
  IDialogs& dialogs = *Ui().dialogs;
  progress.SetText("Loading \"" + FName + "\" from cache...");
  SetStatus("Loading articles from cache...");
  const TCacheWorkEnd end{this, progress};
  TWriteLock lock(sync_);

  TFile f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    dialogs.Error("Unable to open file \"" + path + "\"! Aborting article loading.");
    return false;
  }
  std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
  const std::string invalid = "File \"" + path + "\" has invalid structure! Aborting article loading.";
  THeader h;
  if (!ReadHeader(f.get(), h)) {
    dialogs.Error(invalid);
    return false;
  }
  if (h.version == 4) {
    uint8_t b[kBlockSize];
    if (!ReadExact(f.get(), b, sizeof b)) {
      dialogs.Error(invalid);
      return false;
    }
    FFetchedAt = GetF64(b + 8);
  } else {
    FFetchedAt = NowLocal();
  }
  progress.SetMaximum(h.count);
  progress.Show();
  // The count comes from the file: no more records than the file can hold.
  const int64_t fileSize = FileSize64(path);
  const int64_t possible = std::max<int64_t>(0, fileSize / static_cast<int64_t>(kFixedV1));
  const int64_t count = std::clamp<int64_t>(h.count, 0, possible);
  try {
    SetCapacity(static_cast<int32_t>(std::min<int64_t>(FCount + count + count / 8, 0x7FFFFFFF)));
  } catch (const std::bad_alloc&) {
    dialogs.Error("Not enough memory to load articles! Aborting article loading.");
    return false;
  }

  int slotServer[kArtListServers];
  int lastSlot = -1;
  for (int i = 0; i < kArtListServers; ++i) {
    slotServer[i] = -1;
    if (!h.hostLen[i]) continue;
    std::string host(h.hostLen[i], '\0');
    if (!ReadExact(f.get(), host.data(), host.size())) {
      dialogs.Error(invalid);
      return false;
    }
    lastSlot = i;
    const int s = artsrv::FindByHost(host);
    if (s < 0 || s >= kArtListServers) continue;
    slotServer[i] = s;
    FHost[s] = artsrv::HostOf(s);
    // Article numbers have 31 bits: no entry of the array may stand for a larger one.
    const int64_t room = h.base[i] > 0 ? int64_t{INT32_MAX} - h.base[i] + 1 : kMaxSlotEntries;
    const int64_t entries = std::clamp<int64_t>(h.entries[i], 0, std::min(kMaxSlotEntries, room));
    FServerArts[s].assign(static_cast<size_t>(entries), nullptr);
    FBase[s] = h.base[i];
  }

  const size_t fixed = h.version == 4 ? kFixedV4 : h.version == 1 ? kFixedV1 : kFixedV3;
  const bool keepAuthor = GroupHas(FGroup, kGfFromColumn);
  TSharedString lastSubject, lastName, lastAuthor, lastSubDir;
  std::string str[5];
  uint8_t b[kFixedV4 + 8];
  int32_t unread = 0;
  // A record that cannot be read ends the load; what was read before it stays.
  std::error_code failure;
  try {
    for (;;) {
      const size_t got = std::fread(b, 1, fixed, f.get());
      if (got == 0 && std::feof(f.get())) break;
      if (got != fixed) ReadFailed(f.get(), path);
      auto article = std::make_unique<TArticle>();
      TArticle* a = article.get();
      const uint8_t* nums = h.version == 1 ? b + 16 : b;
      uint8_t lens[5] = {};
      uint32_t flags;
      if (h.version == 1) {
        flags = b[140];
        std::memcpy(lens, b + 141, 4);
        a->FFileSize = GetI32(b + 12);
        a->FFlags = flags;
        if (flags & afMultiPart) {
          uint8_t x[5];
          if (!ReadExact(f.get(), x, sizeof x)) ReadFailed(f.get(), path);
          a->FPart = GetU16(x);
          a->FParts = GetU16(x + 2);
        }
      } else {
        a->FFileSize = GetI32(b + 128);
        flags = static_cast<uint32_t>(GetI32(b + 132));
        a->FDate = GetI32(b + 136);
        a->FPartSize = GetI32(b + 140);
        a->FPart = GetU16(b + 144);
        a->FParts = GetU16(b + 146);
        a->FFileNo = GetU16(b + 148);
        a->FFileCount = GetU16(b + 150);
        a->FPriority = b[152];
        std::memcpy(lens, b + 153, h.version == 4 ? 5 : 4);
      }
      const int nStrings = h.version == 4 ? 5 : 4;
      for (int k = 0; k < nStrings; ++k) {
        str[k].resize(lens[k]);
        if (!ReadExact(f.get(), str[k].data(), lens[k])) ReadFailed(f.get(), path);
      }
      // Saved records always carry a Message-ID; one without it comes from a damaged file and is dropped.
      if (str[0].empty()) continue;
      bool numbered = false;  // a number on some slot, known server or not
      for (int i = 0; i < kArtListServers && !numbered; ++i) numbered = GetI32(nums + 4 * i) != 0;
      // A record without any number is an imported article no server has numbered yet.
      const bool byId = !numbered && h.version == 4 && !(flags & afExpired) && NzbMessageId(str[0]) == str[0];
      for (int i = 0; i <= lastSlot; ++i) {
        const int s = slotServer[i];
        const int32_t n = GetI32(nums + 4 * i);
        if (s < 0 || n <= 0) continue;
        a->SetServerNumber(s, n);
        const int64_t k = static_cast<int64_t>(n) - FBase[s];
        if (k >= 0 && k < static_cast<int64_t>(FServerArts[s].size())) FServerArts[s][static_cast<size_t>(k)] = a;
      }
      a->FMessageID = str[0];
      if (h.version >= 2) {
        if (flags & kSameSubject)
          a->FSubject = lastSubject;
        else if (!str[1].empty())
          a->FSubject = lastSubject = TSharedString(str[1]);
        if (flags & kSameName)
          a->FFileName = lastName;
        else if (!str[2].empty())
          a->FFileName = lastName = TSharedString(str[2]);
        if (keepAuthor) {
          if (flags & kSameAuthor)
            a->FFrom = lastAuthor;
          else if (!str[3].empty())
            a->FFrom = lastAuthor = TSharedString(str[3]);
        }
        if (h.version == 4) {
          if (flags & kSameSubDir)
            a->SetSubDir(lastSubDir);
          else if (!str[4].empty())
            a->SetSubDir(lastSubDir = TSharedString(str[4]));
        }
        a->FFlags = flags & kKeptFlags;
        if (h.version == 2 && StrLen(a->FSubject) != 0) {
          const std::string text = a->ExpandOldSubject();
          if (!(a->FFlags & afExactName)) a->FFileName = std::string();
          a->FSubject = std::string();
          a->FFlags &= ~afTokenized;
          ParseSubject(*a, text);
        }
      } else {
        const double date = GetF64(b);
        if (date != 0) {
          const int32_t dos = DosOrZero(date);
          a->FDate = dos ? dos : DosToday();
        }
        const int32_t transferred = GetI32(b + 8);
        if ((flags & afMultiPart) && (flags & afDownloaded) && a->FPart != a->FParts)
          a->FPartSize = a->FFileSize;
        else
          a->FPartSize = static_cast<int32_t>(std::nearbyint((static_cast<double>(transferred) - 500) * 45 / 62));
        if (a->FPartSize < 0) a->FPartSize = 0;
        if (flags & afExactName) a->FFileName = str[2];
        if (keepAuthor) a->FFrom = str[3];
        if (!str[1].empty()) {
          if (!(flags & afDownloaded)) a->FFlags &= ~afExactSize;
          if (!(flags & afExactName)) a->FFileName = std::string();
          ParseSubject(*a, str[1]);
        }
      }
      AppendItem(article.release());
      if (FCount % 128 == 0) progress.SetPosition(FCount);
      if (a->ServerMask() || byId) {
        if (a->FFlags & afMarked) FCountsDirty = true;
        if (!(a->FFlags & afRead)) ++unread;
        if (a->IsMultiPart()) a->FFlags &= ~afAllParts;
        if (byId) {
          FById.push_back(a);
          FRefusedById[a] = 0;
        }
      } else {
        a->ForgetServer(0);
      }
    }
  } catch (const std::system_error& e) {
    failure = e.code();
    // The arrays claim the numbers of every record of the file, also of those never read:
    // they are dropped, so that the next refresh fetches the server's headers again (the
    // articles read keep their numbers and are found again by their Message-IDs).
    for (int i = 0; i <= lastSlot; ++i) {
      const int s = slotServer[i];
      if (s < 0) continue;
      FServerArts[s].clear();
      FBase[s] = 0;
    }
  }
  FUnreadCount = FUnreadCount + unread;
  FUnreadDirty = false;
  FSorted = 0;
  progress.SetText("Sorting articles, please wait....");
  if (FCount > 1) {
    SetStatus("Sorting articles...");
    {
      TWriteLock art(FArtLock);
      SortByMessageId(FItems.data(), FCount);
    }
    SetStatus("");
  }
  FSorted = FCount;
  StartChecks(false);
  if (failure) {
    dialogs.Error("I/O error \"" + IOErrorText(IOErrorCode(failure)) + "\" loading articles from cache!");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- save

namespace {

// Writes a file under a temporary name next to it and renames it over the old one when complete.
// Writes are gathered in a buffer of its own and handed on in large blocks; the
// data written so far is sent on to the disk while the rest is being made, so
// that the final flush has little left to wait for.
class TAtomicWriter {
 public:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr off_t kWriteBehind = 8 << 20;

  explicit TAtomicWriter(std::string path) : path_(std::move(path)), temp_(path_ + ".tmp") {
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("Unable to create file \"" + temp_ + "\"");
    buf_.reset(new uint8_t[kBlock]);
  }
  ~TAtomicWriter() {
    if (fd_ >= 0) {
      close(fd_);
      std::remove(temp_.c_str());
    }
  }
  TAtomicWriter(const TAtomicWriter&) = delete;
  TAtomicWriter& operator=(const TAtomicWriter&) = delete;

  // Room for n more bytes (n <= kBlock) at the returned address; Commit(n) keeps them.
  uint8_t* Reserve(size_t n) {
    if (used_ + n > kBlock) Flush();
    return buf_.get() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Write(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n) {
      if (used_ == kBlock) Flush();
      const size_t k = std::min(n, kBlock - used_);
      std::memcpy(buf_.get() + used_, b, k);
      used_ += k;
      b += k;
      n -= k;
    }
  }
  // Writes a large block as it is (after what is gathered so far), without copying it.
  void WriteDirect(const void* p, size_t n) {
    Flush();
    WriteAll(static_cast<const uint8_t*>(p), n);
    WriteBehind();
  }
  void Finish() {
    Flush();
    if (fsync(fd_) != 0) Failed();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      std::remove(temp_.c_str());
      throw std::runtime_error("Write error in file \"" + temp_ + "\"");
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      std::remove(temp_.c_str());
      throw std::runtime_error("Unable to replace file \"" + path_ + "\"");
    }
  }

 private:
  [[noreturn]] void Failed() const { throw std::runtime_error("Write error in file \"" + temp_ + "\""); }
  // Writes all n bytes at p to the file.
  void WriteAll(const uint8_t* p, size_t n) {
    while (n) {
      const ssize_t k = write(fd_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) Failed();
      p += k;
      n -= static_cast<size_t>(k);
      written_ += k;
    }
  }
  void Flush() {
    WriteAll(buf_.get(), used_);
    used_ = 0;
    WriteBehind();
  }
  void WriteBehind() {
    // Start the write-out of what is complete; fsync in Finish waits for it. Only a hint:
    // where the system does not offer it, fsync does all the work.
    if (written_ - behind_ >= kWriteBehind) {
      (void)sync_file_range(fd_, behind_, written_ - behind_, SYNC_FILE_RANGE_WRITE);
      behind_ = written_;
    }
  }

  std::string path_, temp_;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  off_t written_ = 0, behind_ = 0;
};

// A string of a record: stored, or marked as the same as the last one stored.
// `last` views a string of an earlier article, which stays unchanged while the file is written.
struct TStringChain {
  std::string_view last;
  std::string_view Put(std::string_view s, uint32_t marker, uint32_t& flags) {
    s = s.substr(0, 255);
    if (s.empty()) return {};
    if (s == last) {
      flags |= marker;
      return {};
    }
    last = s;
    return s;
  }
};

// An article the cache keeps: not expired, and numbered on one of the first `servers`
// servers whose host is known, or on none (known only by its Message-ID).
inline bool Kept(const TArticle* a, const std::string* hosts, int servers) {
  if (a->FFlags & afExpired) return false;
  if (TArtList::KnownByIdOnly(a)) return true;  // imported, fetched by Message-ID
  for (int s = 0; s < servers; ++s)
    if (!hosts[s].empty() && a->ServerNumber(s) > 0) return true;
  return false;
}

}  // namespace

bool TArtList::CacheKeeps(const TArticle* a) const {
  return Kept(a, FHost, std::min(artsrv::Count(), kArtListServers));
}

void TArtList::SaveCache() {
  if (FCount == 0) return;
  IProgress& progress = *Ui().progress;
  SetStatus("Saving articles into cache...");
  const TCacheWorkEnd end{this, progress};
  progress.SetText("Sorting articles, please wait...");
  TAtomicWriter out(CachePath(FName));
  progress.Show();
  TWriteLock art(FArtLock);
  SortByFileSetOrder(FItems.data(), static_cast<size_t>(FCount));
  FSorted = 0;
  progress.SetText("Saving \"" + FName + "\" into cache...");

  const int servers = std::min(artsrv::Count(), kArtListServers);
  int32_t kept = 0, marked = 0, unread = 0;
  std::vector<TArticle*> removed;
  int32_t w = 0;
  for (int32_t i = 0; i < FCount; ++i) {
    if (i + 8 < FCount) __builtin_prefetch(FItems[static_cast<size_t>(i) + 8]);
    TArticle* a = FItems[static_cast<size_t>(i)];
    if (FMarkAllRead) a->FFlags |= afRead;
    if (Kept(a, FHost, servers)) {
      ++kept;
      if (a->FFlags & afMarked) ++marked;
      if (!(a->FFlags & afRead)) ++unread;
      FItems[static_cast<size_t>(w++)] = a;
      continue;
    }
    for (int s = 0; s < kArtListServers; ++s) {
      const int32_t n = a->ServerNumber(s);
      const int64_t k = static_cast<int64_t>(n) - FBase[s];
      if (n > 0 && k >= 0 && k < static_cast<int64_t>(FServerArts[s].size()) && FServerArts[s][static_cast<size_t>(k)] == a)
        FServerArts[s][static_cast<size_t>(k)] = nullptr;
    }
    removed.push_back(a);
  }
  FCount = w;
  // No kept article may point at a freed one.
  if (!removed.empty()) {
    std::sort(removed.begin(), removed.end());
    auto gone = [&](TArticle* p) { return p && std::binary_search(removed.begin(), removed.end(), p); };
    for (int32_t i = 0; i < FCount; ++i) {
      TArticle* a = FItems[static_cast<size_t>(i)];
      if (gone(a->FPrev)) a->FPrev = nullptr;
      if (gone(a->FNext)) a->FNext = nullptr;
    }
    FById.erase(std::remove_if(FById.begin(), FById.end(), gone), FById.end());
    for (TArticle* a : removed) {
      FRefusedById.erase(a);
      delete a;
    }
  }
  for (int s = 0; s < kArtListServers; ++s) {
    auto& arts = FServerArts[s];
    if (FBase[s] == 0) continue;
    size_t lead = 0;
    while (lead < arts.size() && !arts[lead]) ++lead;
    if (lead) {
      arts.erase(arts.begin(), arts.begin() + static_cast<std::ptrdiff_t>(lead));
      // A damaged file or server may have put the base near the end of the 31-bit range.
      FBase[s] = static_cast<int32_t>(std::min<int64_t>(int64_t{FBase[s]} + static_cast<int64_t>(lead), INT32_MAX));
    }
  }

  uint8_t head[kHeaderSize + kBlockSize] = {};
  PutI32(head, kept);
  std::string hosts;
  for (int s = 0; s < kArtListServers; ++s) {
    PutI32(head + 4 + 4 * s, FBase[s]);
    PutI32(head + 128 + 4 * s, static_cast<int32_t>(FServerArts[s].size()));
    const size_t len = std::min<size_t>(FHost[s].size(), 255);
    head[252 + s] = static_cast<uint8_t>(len);
    hosts.append(FHost[s], 0, len);
  }
  head[283] = 4;
  PutI32(head + kHeaderSize, marked);
  PutI32(head + kHeaderSize + 4, unread);
  std::memcpy(head + kHeaderSize + 8, &FFetchedAt, 8);
  out.Write(head, sizeof head);
  out.Write(hosts.data(), hosts.size());
  progress.SetMaximum(kept);

  // The records are made in runs by a few threads, each run into a buffer of its own, and
  // written in order by this thread as they are done. A run starts its string chains with
  // the strings the records before it leave as the last ones stored: the latest non-empty
  // value of each (an equal one is marked, a different one stored, so either way it is the
  // last one).
  TArticle* const* const items = FItems.data();
  const size_t count = static_cast<size_t>(FCount);
  const size_t runs = std::clamp<size_t>(count / 1024, 1, 16);
  std::vector<std::string> made(runs);
  auto makeRun = [&](size_t run) {
    const size_t from = count * run / runs, to = count * (run + 1) / runs;
    TStringChain chains[4];
    const auto field = [](const TArticle* a, int k) {
      return StrView(k == 0 ? a->FSubject : k == 1 ? a->FFileName : k == 2 ? a->FFrom : a->SubDir()).substr(0, 255);
    };
    for (int k = 0; k < 4; ++k)
      for (size_t j = from; j-- > 0;)
        if (const std::string_view v = field(items[j], k); !v.empty()) {
          chains[k].last = v;
          break;
        }
    std::string& buf = made[run];
    buf.reserve((to - from) * 200);
    for (size_t i = from; i < to; ++i) {
      // The articles lie scattered in memory in this order: fetch the next ones and their strings early.
      if (i + 16 < to) __builtin_prefetch(items[i + 16]);
      if (i + 8 < to) {
        const TArticle* n = items[i + 8];
        __builtin_prefetch(n->FMessageID.data());
        __builtin_prefetch(n->FSubject.data());
        __builtin_prefetch(n->FFileName.data());
        __builtin_prefetch(n->FFrom.data());
      }
      const TArticle* a = items[i];
      uint32_t flags = a->FFlags & kKeptFlags;
      const std::string_view id = StrView(a->FMessageID).substr(0, 255);
      const std::string_view subj = chains[0].Put(StrView(a->FSubject), kSameSubject, flags);
      const std::string_view file = chains[1].Put(StrView(a->FFileName), kSameName, flags);
      const std::string_view from = chains[2].Put(StrView(a->FFrom), kSameAuthor, flags);
      const std::string_view dir = chains[3].Put(StrView(a->SubDir()), kSameSubDir, flags);
      const size_t size = kFixedV4 + id.size() + subj.size() + file.size() + from.size() + dir.size();
      const size_t at = buf.size();
      buf.resize(at + size);
      uint8_t* const b = reinterpret_cast<uint8_t*>(buf.data()) + at;
      for (int sv = 0; sv < kArtListServers; ++sv) PutI32(b + 4 * sv, a->ServerNumber(sv));
      PutI32(b + 124, 0);
      PutI32(b + 128, a->FFileSize);
      PutI32(b + 132, static_cast<int32_t>(flags));
      PutI32(b + 136, a->FDate);
      PutI32(b + 140, a->FPartSize);
      PutU16(b + 144, a->FPart);
      PutU16(b + 146, a->FParts);
      PutU16(b + 148, a->FFileNo);
      PutU16(b + 150, a->FFileCount);
      b[152] = a->FPriority;
      b[153] = static_cast<uint8_t>(id.size());
      b[154] = static_cast<uint8_t>(subj.size());
      b[155] = static_cast<uint8_t>(file.size());
      b[156] = static_cast<uint8_t>(from.size());
      b[157] = static_cast<uint8_t>(dir.size());
      uint8_t* p = b + kFixedV4;
      for (const std::string_view t : {id, subj, file, from, dir}) {
        if (t.empty()) continue;
        std::memcpy(p, t.data(), t.size());
        p += t.size();
      }
    }
  };
  if (runs == 1) {
    makeRun(0);
    out.WriteDirect(made[0].data(), made[0].size());
    for (size_t i = 0; i < count; i += 128) progress.SetPosition(static_cast<int32_t>(i));
  } else {
    std::mutex lock;
    std::condition_variable doneRun;
    std::vector<bool> done(runs, false);
    std::atomic<size_t> nextRun{0};
    std::exception_ptr failed;
    auto make = [&] {
      for (size_t run; (run = nextRun.fetch_add(1)) < runs;) {
        std::exception_ptr error;
        try {
          makeRun(run);
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(lock);
        if (error && !failed) failed = error;
        done[run] = true;
        doneRun.notify_all();
      }
    };
    struct THelpers {
      std::atomic<size_t>& next;
      size_t runs;
      std::vector<std::thread> threads;
      ~THelpers() {  // a failed write stops the rest
        next.store(runs);
        for (auto& t : threads) t.join();
      }
    } helpers{nextRun, runs, {}};
    for (int t = 0; t < 3; ++t) helpers.threads.emplace_back(make);
    for (size_t run = 0; run < runs; ++run) {
      {
        std::unique_lock<std::mutex> l(lock);
        doneRun.wait(l, [&] { return done[run] || failed; });
        if (failed) std::rethrow_exception(failed);
      }
      out.WriteDirect(made[run].data(), made[run].size());
      std::string().swap(made[run]);
      for (size_t i = (count * run / runs + 127) / 128 * 128, to = count * (run + 1) / runs; i < to; i += 128)
        progress.SetPosition(static_cast<int32_t>(i));
    }
  }
  out.Finish();
  if (FGroup) FGroup->Save();
}

}  // namespace skerry
