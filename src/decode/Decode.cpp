#include "decode/Decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "articles/Article.h"
#include "decode/ArticleScan.h"
#include "decode/Codecs.h"
#include "decode/FileOps.h"
#include "decode/Yenc.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "platform/Files.h"

namespace skerry {

namespace {

// What a call may still change after it has decided where its bytes go:
// the files named like its file in its directory (the part file, the finished
// file and the numbered names a name clash leads to share the part of the
// name before its first dot) and the articles of its file.
struct TClaim {
  std::string dir;
  std::vector<std::string> stems;
  const TArticle* file = nullptr;  // the first part of the file (the article itself when single)

  bool Overlaps(const TClaim& o) const {
    if (file != nullptr && file == o.file) return true;
    if (dir != o.dir) return false;
    for (const std::string& a : stems)
      for (const std::string& b : o.stems)
        if (a == b) return true;
    return false;
  }
};

// The part of a cleaned file name that every name derived from it keeps:
// before the first dot, without the "_<counter>" of numbered free names.
std::string NameStem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  for (;;) {
    const size_t u = stem.rfind('_');
    if (u == std::string_view::npos || u + 1 == stem.size()) break;
    if (stem.find_first_not_of("0123456789", u + 1) != std::string_view::npos) break;
    stem = stem.substr(0, u);
  }
  return std::string(stem);
}

// The program-wide order of placement. Each call takes its place when it
// starts and turns its text into bytes while the others place theirs. Then,
// one call at a time in that order, it decides what becomes of its bytes
// (its decision turn), writes them while the next calls decide, and does
// what depends on the written bytes (renames, logs, the record of the
// download) once every call before it has finished (its finishing turn).
// A call that would look at what an unfinished call before it still changes
// (its claim), or that writes a log or records anything while deciding,
// first waits until every call before it has finished: then it sees exactly
// what it would see if the calls ran one after another. Only a call whose
// turn has come is woken.
class TDecodeOrder {
 public:
  uint32_t Take() { return next_.fetch_add(1); }
  void WaitDecide(uint32_t ticket) { deciding_.Wait(ticket); }
  // Every call before this one has finished.
  void WaitFinished(uint32_t ticket) { finished_.Wait(ticket); }
  // An unfinished call before this one (in its decision turn) has a claim
  // that overlaps this one.
  bool Conflicts(const TClaim& claim) {
    if (inFlightCount_.load() == 0) return false;
    std::lock_guard lock(claims_);
    for (const TInFlight& f : inFlight_)
      if (f.claim->Overlaps(claim)) return true;
    return false;
  }
  // Ends the decision turn; the claim holds until the call has finished.
  void LeaveDecide(uint32_t ticket, const TClaim* claim) {
    if (claim != nullptr) {
      std::lock_guard lock(claims_);
      inFlight_.push_back({ticket, claim});
      inFlightCount_.store(inFlight_.size());
    }
    deciding_.Advance(ticket + 1);
  }
  void Finish(uint32_t ticket, bool claimed) {
    if (claimed) {
      std::lock_guard lock(claims_);
      std::erase_if(inFlight_, [&](const TInFlight& f) { return f.ticket == ticket; });
      inFlightCount_.store(inFlight_.size());
    }
    finished_.Advance(ticket + 1);
  }

 private:
  // A counter of tickets whose waiters sleep each on the slot of its ticket
  // (tickets kSlots apart share one and tell themselves apart by the value),
  // so that moving the counter wakes the one waiter whose turn has come and
  // touches nothing the others lock. The slots live as long as the order: a
  // waiter is woken after its mutex is given back and does not wake into a
  // mutex still held.
  class TCounter {
   public:
    // A waiter counts itself (holding the slot's mutex) before it looks at
    // the value, and whoever moves the value looks at the count after it:
    // one of the two sees the other. A waiter that saw the old value holds
    // the mutex until it sleeps, so once the mover has had the mutex the
    // waiter sleeps and the notification reaches it.
    void Wait(uint32_t ticket) {
      if (value_.load() == ticket) return;
      TSlot& slot = slots_[ticket % kSlots];
      std::unique_lock lock(slot.mutex);
      slot.waiting.fetch_add(1);
      slot.turn.wait(lock, [&] { return value_.load() == ticket; });
      slot.waiting.fetch_sub(1);
    }
    void Advance(uint32_t to) {
      value_.store(to);
      TSlot& slot = slots_[to % kSlots];
      if (slot.waiting.load() == 0) return;
      { std::lock_guard lock(slot.mutex); }
      slot.turn.notify_all();
    }

   private:
    struct alignas(64) TSlot {
      std::mutex mutex;
      std::condition_variable turn;
      std::atomic<int> waiting{0};
    };
    static constexpr uint32_t kSlots = 64;
    std::atomic<uint32_t> value_{0};
    TSlot slots_[kSlots];
  };
  struct TInFlight {
    uint32_t ticket;
    const TClaim* claim;
  };
  std::atomic<uint32_t> next_{0};
  TCounter deciding_, finished_;
  std::atomic<size_t> inFlightCount_{0};
  std::mutex claims_;  // the claims
  std::vector<TInFlight> inFlight_;
};

TDecodeOrder& DecodeOrder() {
  static TDecodeOrder order;
  return order;
}

// A place in the order, given up when the call ends in any way (after its
// turns have come, so that the calls after it keep their order).
class TDecodeTurn {
 public:
  TDecodeTurn() : ticket_(DecodeOrder().Take()) {}
  ~TDecodeTurn() {
    Finishing();
    DecodeOrder().Finish(ticket_, claimed_);
  }
  TDecodeTurn(const TDecodeTurn&) = delete;
  TDecodeTurn& operator=(const TDecodeTurn&) = delete;

  // Waits for the decision turn.
  void Decide() {
    if (state_ != kWaiting) return;
    DecodeOrder().WaitDecide(ticket_);
    state_ = kDeciding;
  }
  // Waits until every call before this one has finished: from then on
  // nothing this call sees changes but by its own doing.
  void Alone() {
    Decide();
    if (alone_) return;
    DecodeOrder().WaitFinished(ticket_);
    alone_ = true;
  }
  // In the decision turn: whether an unfinished call before this one may
  // still change what the claim covers.
  bool Conflicts(const TClaim& claim) { return !alone_ && DecodeOrder().Conflicts(claim); }
  // Lets the next call decide; the claim holds until this call has finished.
  void Leave(const TClaim& claim) {
    Decide();
    if (state_ != kDeciding) return;
    claim_ = claim;
    claimed_ = true;
    DecodeOrder().LeaveDecide(ticket_, &claim_);
    state_ = kLeft;
  }
  // The finishing turn: every call before this one has finished.
  void Finishing() {
    Decide();
    if (state_ == kDeciding) {
      DecodeOrder().LeaveDecide(ticket_, nullptr);
      state_ = kLeft;
    }
    Alone();
  }

 private:
  enum TState { kWaiting, kDeciding, kLeft };
  const uint32_t ticket_;
  TState state_ = kWaiting;
  bool alone_ = false;
  bool claimed_ = false;
  TClaim claim_;
};

// Buffers for the decoded bytes, kept for the next calls so that their pages
// are not faulted in again for every article.
class TBufferPool {
 public:
  struct TBuffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };
  TBuffer Take(size_t n) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < free_.size(); ++i)
        if (free_[i].size >= n) {
          TBuffer b = std::move(free_[i]);
          free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
          return b;
        }
    }
    TBuffer b;
    b.size = n + n / 8 + 4096;
    b.data.reset(new char[b.size]);
    return b;
  }
  void Give(TBuffer b) {
    if (!b.data || b.size > kKeepLimit) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kKeep) {
      free_.push_back(std::move(b));
    } else {
      // Keep the larger ones.
      size_t smallest = 0;
      for (size_t i = 1; i < free_.size(); ++i)
        if (free_[i].size < free_[smallest].size) smallest = i;
      if (free_[smallest].size < b.size) free_[smallest] = std::move(b);
    }
  }

 private:
  static constexpr size_t kKeep = 16;
  static constexpr size_t kKeepLimit = size_t{64} << 20;
  std::mutex mutex_;
  std::vector<TBuffer> free_;
};

TBufferPool& Buffers() {
  static TBufferPool pool;
  return pool;
}

// The CRC-32 of the part files the decoder writes, carried on from part to
// part, so that a finished file's CRC-32 needs no reading back. An entry
// holds while the file is as the decoder left it: the same file, size and
// time of the last change.
class TPartFileCrcs {
 public:
  bool Find(const std::string& path, int64_t size, uint32_t& crc) {
    TEntry now;
    if (!Stat(path, now) || now.size != size) return false;
    std::lock_guard lock(mutex_);
    for (TEntry& e : entries_)
      if (e.path == path) {
        if (e.dev != now.dev || e.ino != now.ino || e.size != now.size || e.mtimeNs != now.mtimeNs) return false;
        crc = e.crc;
        return true;
      }
    return false;
  }
  void Set(const std::string& path, uint32_t crc) {
    TEntry e;
    if (!Stat(path, e)) return Forget(path);
    e.path = path;
    e.crc = crc;
    std::lock_guard lock(mutex_);
    e.used = ++clock_;
    for (TEntry& x : entries_)
      if (x.path == path) {
        x = std::move(e);
        return;
      }
    if (entries_.size() < kEntries) {
      entries_.push_back(std::move(e));
      return;
    }
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const TEntry& a, const TEntry& b) { return a.used < b.used; });
    *oldest = std::move(e);
  }
  void Forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const TEntry& e) { return e.path == path; });
  }
  // Takes the space for `length` bytes at `offset` of an existing part file,
  // when they lie beyond its end, without changing its size: nothing another
  // call sees of the file changes but its time, and the write in the turn
  // then only copies the bytes. An entry that held before holds after.
  // Whether the directory lies on a file system in memory (tmpfs, ramfs),
  // found once per directory.
  bool InMemory(const std::string& dir) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [d, inMemory] : inMemory_)
        if (d == dir) return inMemory;
    }
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    const bool inMemory = fs.f_type == kTmpfsMagic || fs.f_type == kRamfsMagic;
    std::lock_guard lock(mutex_);
    if (inMemory_.size() >= kDirs) inMemory_.erase(inMemory_.begin());
    inMemory_.emplace_back(dir, inMemory);
    return inMemory;
  }
  void Preallocate(const std::string& path, int64_t offset, int64_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    TEntry before, after;
    if (FromFd(fd, before) && offset >= before.size && length > 0 &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0 && FromFd(fd, after)) {
      std::lock_guard lock(mutex_);
      for (TEntry& e : entries_)
        if (e.path == path && e.dev == before.dev && e.ino == before.ino && e.size == before.size &&
            e.mtimeNs == before.mtimeNs)
          e.mtimeNs = after.mtimeNs;
    }
    ::close(fd);
  }

 private:
  struct TEntry {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0, mtimeNs = 0;
    uint32_t crc = 0;
    uint64_t used = 0;
  };
  static bool Stat(const std::string& path, TEntry& e) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && From(st, e);
  }
  static bool FromFd(int fd, TEntry& e) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && From(st, e);
  }
  static bool From(const struct stat& st, TEntry& e) {
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.size = st.st_size;
    e.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }
  static constexpr size_t kEntries = 256;
  static constexpr size_t kDirs = 16;
  static constexpr decltype(statfs::f_type) kTmpfsMagic = 0x01021994, kRamfsMagic = 0x858458f6;
  std::mutex mutex_;
  std::vector<TEntry> entries_;
  std::vector<std::pair<std::string, bool>> inMemory_;
  uint64_t clock_ = 0;
};

TPartFileCrcs& PartFileCrcs() {
  static TPartFileCrcs crcs;
  return crcs;
}

std::string Num(int64_t v) { return std::to_string(v); }

std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// What the decoding steps read of the article (under the article lock).
struct TArticleView {
  bool multi = false;
  uint16_t part = 0, total = 0;
  std::string groupDir, dir;
  std::string displayName;  // DisplayName()
  std::string fileName;     // FFileName
  uint32_t codeFlags = 0;   // the Uuencoded and Base64 encoded flags
  const TArticle* file = nullptr;  // the first part of its file (the article itself when single)

  bool operator==(const TArticleView&) const = default;
};

// What the decoding steps found: the file's name and bytes, or why there are none.
struct TDecoded {
  enum class TOutcome { kFailed, kDamaged, kDecoded };
  TOutcome outcome = TOutcome::kFailed;
  std::string error;        // the error text for kFailed, the reason for kDamaged
  std::string name;         // not cleaned yet
  bool base64 = false;
  bool headerSeen = false;
  // Flag set on the article once the result is taken: always, or (for a
  // continuation part) only while it has neither encoding flag yet.
  uint32_t setFlag = 0;
  bool setFlagOnlyIfNone = false;
  char* encStart = nullptr;
  char* encEnd = nullptr;
  char* cutAt = nullptr;  // a NUL goes here: the lines after a middle part's data
  int64_t length = 0;     // decoded bytes in the buffer
  bool crcKnown = false;
  uint32_t crc = 0;       // CRC-32 of the decoded bytes
  bool yenc = false;
  TYencPart yencPart;
};

// One call of gDecode: the decoding steps (on the text, into a buffer of the
// call's own), then the placement of the bytes.
class TDecodeCall {
 public:
  TDecodeCall(TDecodeSite& site, TArticle& art, const TDecodeServer& server, std::string& err, char* text,
              size_t length, TDecodeTurn& turn)
      : site_(site), art_(art), server_(server), group_(site.Group()), err_(err), text_(text), turn_(turn) {
    if (text_ != nullptr && *text_ != '\0') {
      const TTextScan scan = ScanText(text_, length);
      textEnd_ = scan.end;
      header_ = scan.header;
    }
  }
  ~TDecodeCall() { Buffers().Give(std::move(buffer_)); }
  TDecodeCall(const TDecodeCall&) = delete;
  TDecodeCall& operator=(const TDecodeCall&) = delete;

  // Before the call's turn: reads the article and decodes the text.
  void Prepare();
  // In the call's decision turn: the rest (the turn ends at the write of the bytes).
  uint8_t Run();

 private:
  bool GroupFlag(int bit) const { return group_.HasFlag(bit); }
  bool HasText() const { return textEnd_ != nullptr; }
  // SKR.csv is the only user of the file's CRC-32.
  bool CsvWanted() const { return GroupFlag(kGfSkrCsv) && name_.find(',') == std::string::npos; }
  TArticleView ReadArticle();
  TClaim Claim() const;
  // Whatever changes more than the call's own claim (a log, a record of a
  // download, a withdrawal, other names) waits until the calls before it have
  // finished, so that it happens in the order of the calls.
  void Alone() { turn_.Alone(); }
  void DecodeText(const TArticleView& view, TDecoded& d);
  void DecodeUu(const TArticleView& view, char* begin, TDecoded& d);
  void DecodeYenc(const TArticleView& view, char* begin, TDecoded& d);
  void DecodeContinuation(const TArticleView& view, TDecoded& d);
  void DecodeMime(const TArticleView& view, TDecoded& d);
  void DecodeSingleMime(const TArticleView& view, TDecoded& d);
  void TakeBytes(const char* from, const char* to, const std::string& encoding, TDecoded& d);
  char* Out() { return buffer_.data.get(); }
  uint8_t Fail();
  uint8_t Damaged(const std::string& why);
  void TextSave(bool mark);
  void CutEncodedBlock();
  uint8_t Place();
  uint8_t CheckWholeYencFile();
  uint8_t FinalStep();
  bool StoredPartsWalk(int64_t u, int64_t v);
  void WriteLogs(uint32_t crc, int64_t size);
  bool Move(const std::string& from, const std::string& to);

  TDecodeSite& site_;
  TArticle& art_;
  const TDecodeServer& server_;
  const TGroup& group_;
  std::string& err_;
  char* text_;
  char* textEnd_ = nullptr;
  char* header_ = nullptr;  // the first uuencode or yEnc header line
  TDecodeTurn& turn_;
  TBufferPool::TBuffer buffer_;

  TArticleView view_;  // as the decoding steps saw it
  TDecoded decoded_;

  bool multi_ = false;
  uint16_t part_ = 0, total_ = 0;
  std::string groupDir_;  // the group's decode directory
  std::string dir_;       // ... with the article's download subdirectory
  std::string name_;
  bool base64_ = false;
  bool headerSeen_ = false;
  char* encStart_ = nullptr;
  char* encEnd_ = nullptr;
  const char* bytes_ = nullptr;  // the decoded bytes
  int64_t u_ = 0;                // decoded length
  int64_t v_ = 0;                // size of the target
  bool crcKnown_ = false;
  uint32_t crc_ = 0;             // CRC-32 of the decoded bytes (of a single file, or of this part)
  bool fileCrcKnown_ = false;
  uint32_t fileCrc_ = 0;         // CRC-32 of a finished multi-part file, when it was computed
  uint8_t result_ = kDecodeFailed;
};

TArticleView TDecodeCall::ReadArticle() {
  TArticleView v;
  TReadLock lock(site_.ArticleLock());
  v.multi = art_.IsMultiPart();
  v.part = art_.FPart;
  v.total = art_.FParts;
  v.groupDir = WithSlash(group_.DecodeDirectory());
  v.dir = v.groupDir + CleanSubDir(art_.SubDir().view());
  v.displayName = std::string(art_.DisplayName());
  v.fileName = std::string(art_.FFileName.view());
  v.codeFlags = art_.FFlags & (afBase64 | afUuencoded);
  const TArticle* first = &art_;
  for (int n = 0; n < 65536 && first->PrevPart() != nullptr; ++n) first = first->PrevPart();
  v.file = first;
  return v;
}

TClaim TDecodeCall::Claim() const {
  TClaim c;
  c.dir = view_.dir;
  c.file = view_.file;
  for (std::string name : {view_.displayName, view_.fileName, decoded_.name, name_}) {
    CleanDecodeName(name);
    std::string stem = NameStem(name);
    if (std::find(c.stems.begin(), c.stems.end(), stem) == c.stems.end()) c.stems.push_back(std::move(stem));
  }
  return c;
}

void TDecodeCall::Prepare() {
  view_ = ReadArticle();
  if (!HasText()) return;
  buffer_ = Buffers().Take(static_cast<size_t>(textEnd_ - text_) + 64);
  DecodeText(view_, decoded_);
  // A later part of a file whose part file exists: its space is taken now,
  // where the part will most likely go (its yEnc offset, else the end), so
  // that its write only copies the bytes (on a disk, into blocks already
  // allocated next to each other).
  // On a file system in memory there are no blocks to place: the space
  // would only be allocated twice over.
  const TDecoded& d = decoded_;
  if (d.outcome == TDecoded::TOutcome::kDecoded && view_.multi && view_.part > 1 && !d.headerSeen && d.length > 0 &&
      !PartFileCrcs().InMemory(view_.dir)) {
    std::string name = d.name;
    CleanDecodeName(name);
    const std::string partFile = view_.dir + name + ".skr";
    const int64_t at = d.yenc && d.yencPart.head.hasPartLine ? d.yencPart.head.begin - 1 : FileSizeOrZero(partFile);
    PartFileCrcs().Preallocate(partFile, at, d.length);
  }
}

// ---------------------------------------------------------------- decoding steps

// These read the text and the view only: the text stays as it was (bytes
// written into it while a step looks are put back), the bytes go into the
// buffer, and what is to change on the article or in the text is noted in d.
void TDecodeCall::DecodeText(const TArticleView& view, TDecoded& d) {
  d = TDecoded{};
  d.error = "Invalid or missing filename to decode to!";
  // The earlier of a uuencode begin line and a yEnc header.
  if (header_ != nullptr && *header_ == 'b')
    DecodeUu(view, header_, d);
  else if (header_ != nullptr)
    DecodeYenc(view, header_, d);
  else if (view.multi && view.part > 1)
    DecodeContinuation(view, d);
  else
    DecodeMime(view, d);
  if (d.outcome == TDecoded::TOutcome::kDecoded && !d.crcKnown && GroupFlag(kGfSkrCsv)) {
    // The CRC-32 for SKR.csv (of a single file, or carried on in a part
    // file's), here rather than in the lock.
    d.crc = Crc32(0, Out(), static_cast<size_t>(d.length));
    d.crcKnown = true;
  }
}

void TDecodeCall::DecodeUu(const TArticleView&, char* begin, TDecoded& d) {
  d.encStart = begin;
  d.headerSeen = true;
  char* data = nullptr;
  if (!ParseBeginLine(begin, textEnd_, d.name, data)) return;
  d.setFlag = afUuencoded;
  const TDecodeStop r = UUDecodeTo(data, textEnd_, Out());
  d.encEnd = UUBlockEnd(r.stop, textEnd_);
  d.length = r.outEnd - Out();
  d.outcome = TDecoded::TOutcome::kDecoded;
}

void TDecodeCall::DecodeYenc(const TArticleView& view, char* begin, TDecoded& d) {
  d.encStart = begin;
  TYencPart& y = d.yencPart;
  if (!DecodeYencPart(begin, textEnd_, Out(), y)) return;
  d.yenc = true;
  d.encEnd = const_cast<char*>(y.blockEnd);
  d.length = y.decoded;
  d.crc = y.crc;
  d.crcKnown = true;
  // A block that is the first part of its file (or all of it) starts a file,
  // as a begin line does; later parts take the name the article has.
  d.headerSeen = y.head.part <= 1;
  d.name = std::string(LastPathComponent(y.head.name));
  if (!d.headerSeen && !view.displayName.empty()) d.name = view.displayName;
  if (d.name.empty()) return;  // "Invalid or missing filename to decode to!"
  const std::string problem = YencPartProblem(y);
  if (!problem.empty()) {
    d.error = problem;
    d.outcome = TDecoded::TOutcome::kDamaged;
    return;
  }
  d.outcome = TDecoded::TOutcome::kDecoded;
}

void TDecodeCall::DecodeContinuation(const TArticleView& view, TDecoded& d) {
  // A continuation part without a header of its own.
  char* p = SkipBlanks(text_, textEnd_);
  d.name = view.displayName;
  uint32_t flags = view.codeFlags;
  if (flags == 0) {
    if (view.part == view.total && strstr(p, "end") != nullptr)
      d.setFlag = afUuencoded;
    else if (FailsUULineCheck(p, textEnd_))
      d.setFlag = afBase64;
    d.setFlagOnlyIfNone = true;
    flags |= d.setFlag;
  }
  d.base64 = (flags & afBase64) != 0;
  d.encStart = p;
  if (d.name.empty()) {
    d.error = "Invalid or missing filename!";
    return;
  }
  if (d.base64) {
    if (!StartsLikeBase64(p, textEnd_)) {
      d.error = "it holds no base64 data";
      d.outcome = TDecoded::TOutcome::kDamaged;
      d.encEnd = textEnd_;
      return;
    }
    TakeBytes(p, textEnd_, "base64", d);
    return;
  }
  char* pos = p;
  char* end = textEnd_;
  if (view.part < view.total) {
    pos = RealignMiddlePart(p, textEnd_);
    d.cutAt = TrailingNonDataLines(pos, textEnd_);
    if (d.cutAt) end = d.cutAt;
  } else if (view.part == view.total) {
    pos = RealignLastPart(p, textEnd_);
  }
  if (!StartsLikeUuencode(pos, end) && !(view.part == view.total && IsUuTerminator(pos, end))) {
    d.error = "it holds no uuencoded data";
    d.outcome = TDecoded::TOutcome::kDamaged;
    d.encEnd = textEnd_;
    return;
  }
  const char saved = *end;
  *end = '\0';
  const TDecodeStop r = UUDecodeTo(pos, end, Out());
  *end = saved;
  d.encStart = pos;
  d.encEnd = UUBlockEnd(r.stop, textEnd_);
  d.length = r.outEnd - Out();
  d.outcome = TDecoded::TOutcome::kDecoded;
}

// The bytes of [from, to) by the transfer encoding: base64 (up to the next
// line that begins with "--", a boundary or a signature: decoding the pad
// characters of a boundary would append bytes that are not the file's),
// quoted-printable, or as they are.
void TDecodeCall::TakeBytes(const char* from, const char* to, const std::string& encoding, TDecoded& d) {
  char* const start = const_cast<char*>(from);
  char* stop = const_cast<char*>(to);
  if (encoding == "base64") {
    char* limit = FindAfterLineFeed(start, stop, "--");
    if (limit) stop = limit;
    const char saved = *stop;
    *stop = '\0';
    const TDecodeStop r = Base64DecodeTo(start, stop, Out());
    *stop = saved;
    d.encEnd = r.stop;
    d.length = r.outEnd - Out();
  } else if (encoding == "quoted-printable") {
    const TDecodeStop r = QuotedPrintableDecodeTo(start, stop, Out());
    d.encEnd = r.stop;
    d.length = r.outEnd - Out();
  } else {
    memcpy(Out(), start, static_cast<size_t>(stop - start));
    d.encEnd = stop;
    d.length = stop - start;
  }
  d.outcome = TDecoded::TOutcome::kDecoded;
}

void TDecodeCall::DecodeMime(const TArticleView& view, TDecoded& d) {
  const std::vector<TMimePart> parts = MimeParts(text_, textEnd_);
  if (parts.empty()) {
    DecodeSingleMime(view, d);
    return;
  }
  const TMimePart* file = MimeFilePart(parts);
  if (file == nullptr) {
    d.error = "Invalid or missing filename!";
    return;
  }
  d.base64 = file->encoding == "base64";
  if (file->hasName) {
    d.headerSeen = true;
    d.name = file->name;
  } else {
    d.name = view.displayName;
  }
  if (d.name.empty()) {
    d.error = "Invalid or missing filename!";
    return;
  }
  d.error = "Unable to find start of encoded data!";
  if (file->body >= file->bodyEnd) return;
  d.encStart = file->body;
  TakeBytes(file->body, file->bodyEnd, file->encoding, d);
}

// A message that is no multipart: a name= in its header (or in the body's
// first lines) and the data after the next empty line, or bare base64.
void TDecodeCall::DecodeSingleMime(const TArticleView& view, TDecoded& d) {
  char* search = text_;
  char* after = nullptr;
  const TMimeNameScan scan = FindMimeName(search, textEnd_, d.name, after);
  d.base64 = scan != TMimeNameScan::kNone;
  if (scan == TMimeNameScan::kBad) return;
  if (scan == TMimeNameScan::kFound) d.headerSeen = true;
  d.error = "Unable to find start of encoded data!";
  if (scan == TMimeNameScan::kFound && !d.name.empty()) {
    char* data = FindDataAfterEmptyLine(after, textEnd_);
    if (data == nullptr) return;
    d.encStart = data;
    // The header's transfer encoding, where it names one; base64 otherwise.
    std::string encoding = MimeEncodingAround(text_, data);
    if (encoding.empty() || encoding == "base64") encoding = "base64";
    d.base64 = encoding == "base64";
    TakeBytes(data, textEnd_, encoding, d);
    return;
  }
  char* p = SkipBlanks(scan == TMimeNameScan::kFound ? after : search, textEnd_);
  if (p >= textEnd_) return;
  d.name = view.displayName;
  if (*p == '/' && !d.name.empty()) {
    d.base64 = true;  // base64 of a JPEG image begins with "/"
  } else {
    d.name.clear();
    d.error = "Invalid or missing filename!";
    return;
  }
  d.encStart = p;
  TakeBytes(p, textEnd_, "base64", d);
}

// ---------------------------------------------------------------- the call in its turn

uint8_t TDecodeCall::Run() {
  // The article may have changed while this call waited (an earlier part's
  // result names the later parts and sets their encoding): decode again then.
  for (;;) {
    const TArticleView now = ReadArticle();
    if (!(now == view_)) {
      view_ = now;
      if (HasText()) DecodeText(view_, decoded_);
    }
    // A call before this one still changes what this one is about: wait for
    // it, and read the article again.
    if (turn_.Conflicts(Claim())) {
      Alone();
      continue;
    }
    multi_ = view_.multi;
    part_ = view_.part;
    total_ = view_.total;
    groupDir_ = view_.groupDir;
    dir_ = view_.dir;
    name_ = view_.displayName;
    base64_ = (view_.codeFlags & afBase64) != 0;

    if (!HasText()) {
      if (multi_ && part_ == total_) {
        // The last part came without data: finish the file with what is on disk.
        name_ = view_.fileName;
        CleanDecodeName(name_);
        v_ = FileSizeOrZero(dir_ + name_ + ".skr");
        u_ = 0;
        return FinalStep();
      }
      err_ = "No data to decode!";
      return Fail();
    }
    err_ = "Invalid or missing filename to decode to!";

    if (!DirectoryExists(dir_) && !MakeDirectories(dir_)) {
      err_ = "Unable to create decoding directory \"" + dir_ + "\"!";
      return kDecodeWriteFailed;
    }
    if (!decoded_.setFlag) break;
    TWriteLock lock(site_.ArticleLock());
    if ((art_.FFlags & (afBase64 | afUuencoded)) != view_.codeFlags) continue;
    if (!decoded_.setFlagOnlyIfNone || view_.codeFlags == 0) art_.FFlags |= decoded_.setFlag;
    break;
  }

  TDecoded& d = decoded_;
  if (d.cutAt) *d.cutAt = '\0';
  encStart_ = d.encStart;
  encEnd_ = d.encEnd;
  headerSeen_ = d.headerSeen;
  if (d.outcome == TDecoded::TOutcome::kFailed) {
    err_ = d.error;
    return Fail();
  }
  name_ = d.name;
  base64_ = d.base64;
  if (name_.empty()) {
    err_ = "Invalid or missing filename!";
    return Fail();
  }
  CleanDecodeName(name_);
  if (d.outcome == TDecoded::TOutcome::kDamaged) return Damaged(d.error);
  bytes_ = Out();
  u_ = d.length;
  crcKnown_ = d.crcKnown;
  crc_ = d.crc;
  err_.clear();
  return Place();
}

uint8_t TDecodeCall::Fail() {
  Alone();
  result_ = kDecodeFailed;
  if (GroupFlag(kGfTextSaveTxt)) TextSave(true);
  return result_;
}

// A part that arrived damaged is treated as lost: nothing of it is written,
// the server's copy is forgotten and the part is marked for download again,
// so that another server's copy can take its place.
uint8_t TDecodeCall::Damaged(const std::string& why) {
  Alone();
  err_ = "Part " + Num(view_.part) + " of \"" + name_ + "\" from server \"" + server_.name + "\" is damaged: " + why +
         ". Marked for download again.";
  LogError(err_);
  {
    TWriteLock lock(site_.ArticleLock());
    site_.ForgetOnServer(art_, server_.index);
    if (!(art_.FFlags & afExpired)) art_.FFlags = (art_.FFlags & ~afDownloaded) | afMarked;
  }
  CutEncodedBlock();
  return kDecodeFailed;
}

void TDecodeCall::CutEncodedBlock() {
  if (encStart_ == nullptr || encEnd_ == nullptr || encStart_ >= encEnd_) return;
  char* from = encEnd_ < textEnd_ ? encEnd_ : textEnd_;
  const size_t rest = static_cast<size_t>(textEnd_ - from);
  memmove(encStart_, from, rest);
  textEnd_ = encStart_ + rest;
  *textEnd_ = '\0';
  encStart_ = encEnd_ = nullptr;
}

void TDecodeCall::TextSave(bool mark) {
  Alone();
  result_ = kDecodeDone;
  std::string name = name_;
  std::string header;
  const bool hasHeader = text_ != nullptr && strstr(text_, "Message-ID:") != nullptr;
  {
    TReadLock lock(site_.ArticleLock());
    if (name.empty()) name = std::string(art_.FFileName.view());
    if (name.empty()) name = art_.GetSubject().substr(0, 50);
    if (!hasHeader) header = art_.GetHeaderText();
  }
  CleanDecodeName(name);
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (ext != ".txt") name += ".txt";
  if (FileExists(dir_ + name)) name = FreeName(dir_, name, false);

  const std::string head =
      "\r\nDECODING ERROR: " + err_ + "\r\n\r\n" + "Newsgroup: " + group_.Name + "\r\n" + header;
  const int e = CreateFileWith(dir_ + name, head, text_ ? std::string_view(text_) : std::string_view());
  if (e != 0) {
    err_ = ErrnoText(e);
    result_ = kDecodeFailed;
    return;
  }
  if (mark) {
    TWriteLock lock(site_.ArticleLock());
    site_.RecordDownload(art_, dir_, name, false, -1, -1);
  }
}

bool TDecodeCall::Move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  const int e = errno;
  LogError("I/O Error " + ErrnoText(e) + " in Decode, moving \"" + from + "\" to \"" + to + "\"!");
  err_ = ErrnoText(e);
  return false;
}

bool TDecodeCall::StoredPartsWalk(int64_t u, int64_t v) {
  art_.FPartSize = static_cast<int32_t>(u);
  int64_t a = u;
  if (art_.FPart == 1) {
    if (u < 45 || v - u < u / 2) return false;
    int64_t k = static_cast<int64_t>(std::nearbyint(static_cast<double>(v - u) / static_cast<double>(u)));
    if (k < 1) k = 1;
    a = (v - u) / k;
  }
  TArticle* cur = &art_;
  while (TArticle* p = cur->PrevPart()) cur = p;
  int64_t r = v;
  TArticle* lastAdjusted = nullptr;
  while (cur->NextPart() != nullptr && r > a / 2) {
    if (cur->FFlags & afDownloaded) {
      r -= cur->FPartSize;
    } else {
      r -= a;
      cur->FPartSize = static_cast<int32_t>(a);
      lastAdjusted = cur;
    }
    cur->FFlags = (cur->FFlags | afDownloaded) & ~afMarked;
    cur = cur->NextPart();
  }
  bool yes = cur->FPart > art_.FPart;
  if (yes && r != 0) {
    if (lastAdjusted)
      lastAdjusted->FPartSize = static_cast<int32_t>(lastAdjusted->FPartSize + r);
    else
      yes = false;
  }
  return yes;
}

uint8_t TDecodeCall::Place() {
  err_.clear();
  const bool yenc = decoded_.yenc;
  const TYencBegin& yh = decoded_.yencPart.head;
  // 1. A later part with its own header: the multi-part file was really several files.
  if (multi_ && part_ > 1 && headerSeen_) {
    Alone();
    TArticle* prev = nullptr;
    std::string prevName;
    if (part_ == 2) {
      TReadLock lock(site_.ArticleLock());
      prev = art_.PrevPart();
      if (prev) prevName = std::string(prev->FFileName.view());
    }
    if (prev != nullptr) {
      CleanDecodeName(prevName);
      std::string finalName = prevName;
      if (FileExists(dir_ + prevName)) finalName = FreeName(dir_, prevName, false);
      Move(dir_ + prevName + ".skr", dir_ + finalName);
      err_.clear();
      TWriteLock lock(site_.ArticleLock());
      if (art_.PrevPart() == prev) {
        prev->FFlags &= ~afMultiPart;
        site_.RecordDownload(*prev, dir_, finalName, base64_, prev->FPartSize, prev->FPartSize);
      }
    }
    multi_ = false;
    part_ = total_ = 1;
  }

  // A yEnc block that is only a part of its file cannot be a file of its own,
  // and a file's first article must hold its first bytes.
  if (yenc && yh.hasPartLine && !(yh.begin == 1 && yh.end == yh.size) && (!multi_ || (part_ <= 1 && yh.begin != 1))) {
    err_ = "The yEnc data of \"" + name_ + "\" holds bytes " + Num(yh.begin) + " to " + Num(yh.end) + " of " +
           Num(yh.size) + ", but the article is " +
           (multi_ ? "the first part of its file" : "no part of a multi-part file") + "!";
    CutEncodedBlock();
    return kDecodeFailed;
  }

  // 2. Strict size check.
  if (gGlobalFlags & kGfStrictMultipartSize) {
    int64_t expected = u_;
    if (multi_ && part_ > 1 && part_ < total_) {
      TReadLock lock(site_.ArticleLock());
      const TArticle* prev = art_.PrevPart();
      expected = prev ? prev->FPartSize : 0;
    }
    if (expected != u_ && !(part_ == 2 && u_ - 45 == expected)) {
      Alone();
      LogError("Warning! MultiPart article part (from " + server_.name + ") has invalid size: PrevPart=" +
               Num(expected) + " bytes, CurPart(" + Num(part_) + ")=" + Num(u_) + " bytes!");
      TWriteLock lock(site_.ArticleLock());
      site_.ForgetOnServer(art_, server_.index);
      if (!(art_.FFlags & afExpired)) art_.FFlags = (art_.FFlags & ~afDownloaded) | afMarked;
      return kDecodeNothingToDo;
    }
  }

  // 3. The target.
  std::string target = multi_ ? dir_ + name_ + ".skr" : dir_ + name_;
  if (!multi_ && GroupFlag(kGfSkrCsv) && !crcKnown_) {
    crc_ = Crc32(0, bytes_, static_cast<size_t>(u_));
    crcKnown_ = true;
  }
  v_ = FileSizeOrZero(target);

  if (v_ != 0 && multi_ && part_ != 1) {
    // 4. A later part, and the part file exists. A yEnc part names its place.
    int64_t p;
    if (yenc && yh.hasPartLine) {
      p = yh.begin - 1;
    } else {
      TReadLock lock(site_.ArticleLock());
      p = art_.ExpectedOffset(v_);
    }
    if (p != v_) {
      Alone();
      std::string logText;
      {
        TWriteLock lock(site_.ArticleLock());
        const std::string where = " (File size=" + Num(v_) + ", attempted to write " + Num(u_) +
                                  " bytes at position " + Num(p) + ").";
        // The size of the parts before this one: all alike in a yEnc post.
        int64_t step = u_;
        if (yenc && yh.hasPartLine && part_ > 1 && p % (part_ - 1) == 0) step = p / (part_ - 1);
        if (p > v_ && step > 0 && (p - v_) % step == 0) {
          art_.FPartSize = static_cast<int32_t>(u_);
          TArticle* a = &art_;
          int64_t pos = p;
          while (a->PrevPart() != nullptr && pos > v_) {
            a = a->PrevPart();
            pos -= step;
          }
          if (pos == v_) {
            for (TArticle* x = a; x != nullptr && x->FPart <= part_; x = x->NextPart()) x->FFlags |= afMarked;
            logText = "File \"" + target + "\" missing previous parts" + where + " Re-marked missing parts.";
          }
        } else if (p < v_) {
          // A yEnc part is there when the file holds its bytes at its place
          // (the walk still corrects the flags and sizes of the parts before it).
          bool stored = StoredPartsWalk(u_, v_);
          if (yenc) stored = p + u_ <= v_ && FileContentsEqualAt(target, p, bytes_, static_cast<size_t>(u_));
          if (stored)
            logText = "File \"" + target + "\" part already downloaded" + where + " Part skipped.";
        }
        if (!logText.empty())
          site_.RecordDownload(art_, dir_, name_, base64_, v_, u_);
        else
          art_.UnmarkFollowingParts();
      }
      if (!logText.empty()) {
        LogError(logText);
        return kDecodeNothingToDo;
      }
      err_ = "Existing file \"" + target + "\" does not match previously downloaded contents! (File size=" +
             Num(v_) + ", attempted to write " + Num(u_) + " bytes at position " + Num(p) + "). Decoding skipped!";
      CutEncodedBlock();
      if (GroupFlag(kGfTextSaveTxt)) TextSave(false);
      return kDecodeFailed;
    }
  } else if (v_ != 0) {
    // 5. The file, or the part file of part 1, exists already.
    Alone();
    bool same = u_ <= v_ && FileContentsEqual(target, bytes_, static_cast<size_t>(u_));
    if (same) {
      TWriteLock lock(site_.ArticleLock());
      if (v_ > u_) same = multi_ && StoredPartsWalk(u_, v_);
      if (same) site_.RecordDownload(art_, dir_, name_, base64_, v_, u_);
    }
    if (same) return kDecodeNothingToDo;
    if (multi_) {
      name_ = FreeName(dir_, name_, true);
      target = dir_ + name_ + ".skr";
    } else {
      name_ = FreeOrSameName(dir_, name_, bytes_, static_cast<size_t>(u_));
      target = dir_ + name_;
    }
    v_ = 0;
  } else if (multi_ && part_ > 1) {
    // 6. The part file is missing.
    Alone();
    {
      TWriteLock lock(site_.ArticleLock());
      art_.UnmarkFollowingParts();
    }
    if (FileExists(dir_ + name_)) return kDecodeNothingToDo;
    err_ = "File \"" + target + "\" is missing! Unable to append part " + Num(part_) + ".";
    CutEncodedBlock();
    if (GroupFlag(kGfTextSaveTxt)) TextSave(false);
    return kDecodeFailed;
  }

  // 7. Write; a failed write takes back what it wrote.
  const ptrdiff_t before = encStart_ ? encStart_ - text_ : 0;
  const ptrdiff_t after = encEnd_ ? textEnd_ - (encEnd_ < textEnd_ ? encEnd_ : textEnd_) : 0;
  // The part file's CRC-32 goes on with this part's when it is known so far.
  uint32_t crcBefore = 0;
  const bool carryCrc = multi_ && crcKnown_ && (v_ == 0 || PartFileCrcs().Find(target, v_, crcBefore));
  // The next calls decide while this one writes; what depends on the written
  // bytes waits for this call's finishing turn.
  turn_.Leave(Claim());
  int cutError = 0;
  const int e = WriteFileAt(target, v_, bytes_, static_cast<size_t>(u_), &cutError);
  turn_.Finishing();
  if (cutError != 0) LogCutError(cutError, target, v_);
  if (e != 0) {
    if (multi_) PartFileCrcs().Forget(target);
    CutEncodedBlock();
    err_ = ErrnoText(e);
    return kDecodeWriteFailed;
  }
  v_ += u_;
  if (carryCrc)
    PartFileCrcs().Set(target, Crc32Combine(crcBefore, crc_, u_));
  else if (multi_)
    PartFileCrcs().Forget(target);

  // The last part of a yEnc file: the file must be whole and match its CRC-32.
  if (yenc && multi_ && part_ == total_)
    if (const uint8_t r = CheckWholeYencFile(); r != kDecodeDone) return r;

  // 8. The text around the data.
  CutEncodedBlock();
  if (GroupFlag(kGfTextPortions) && (!multi_ || part_ == 1) && (before > 50 || after > 50))
    lSaveTextPortion(dir_, name_, std::string_view(text_));
  return FinalStep();
}

uint8_t TDecodeCall::CheckWholeYencFile() {
  const TYencPart& y = decoded_.yencPart;
  const std::string partFile = dir_ + name_ + ".skr";
  std::string problem;
  if (y.head.size >= 0 && v_ != y.head.size) {
    problem = "the file holds " + Num(v_) + " of its " + Num(y.head.size) + " bytes after the last part";
  } else if (y.tail.hasCrc) {
    uint32_t crc = 0;
    if (PartFileCrcs().Find(partFile, v_, crc) || CalcFileCRC32(partFile, crc)) {
      fileCrc_ = crc;
      fileCrcKnown_ = true;
      if (crc != y.tail.crc32) {
        char hex[64];
        snprintf(hex, sizeof hex, "%08X where its \"=yend\" line gives %08X", crc, y.tail.crc32);
        problem = std::string("the whole file's CRC-32 is ") + hex;
      }
    }
  }
  if (problem.empty()) return kDecodeDone;
  // The part is taken back out of the part file, which stays as it was.
  PartFileCrcs().Forget(partFile);
  if (::truncate(partFile.c_str(), v_ - u_) != 0)
    LogError("I/O Error " + ErrnoText(errno) + " in Decode, cutting \"" + partFile + "\" back to " + Num(v_ - u_) +
             " bytes!");
  v_ -= u_;
  fileCrcKnown_ = false;
  return Damaged(problem);
}

uint8_t TDecodeCall::FinalStep() {
  Alone();
  result_ = kDecodeDone;
  if (multi_ && part_ == total_) {
    const std::string partFile = dir_ + name_ + ".skr";
    if (!FileExists(partFile)) {
      if (FileExists(dir_ + name_)) return kDecodeNothingToDo;
      err_ = "File \"" + partFile + "\" is missing! Unable to append part " + Num(part_) + ".";
      return kDecodeFailed;
    }
    if (!fileCrcKnown_ && CsvWanted()) fileCrcKnown_ = PartFileCrcs().Find(partFile, v_, fileCrc_);
    PartFileCrcs().Forget(partFile);
    const std::string finalPath = dir_ + name_;
    if (!FileExists(finalPath)) {
      if (!Move(partFile, finalPath)) return kDecodeWriteFailed;
    } else if (lCheckFiles(finalPath, partFile)) {
      ::unlink(partFile.c_str());
    } else {
      name_ = FreeName(dir_, name_, false);
      if (!Move(partFile, dir_ + name_)) return kDecodeWriteFailed;
    }
    uint32_t crc = fileCrc_;
    if (CsvWanted() && !fileCrcKnown_) CalcFileCRC32(dir_ + name_, crc);
    WriteLogs(crc, v_);
  } else if (!multi_) {
    WriteLogs(crc_, v_);
  }
  TWriteLock lock(site_.ArticleLock());
  site_.RecordDownload(art_, dir_, name_, base64_, v_, u_);
  return kDecodeDone;
}

void TDecodeCall::WriteLogs(uint32_t crc, int64_t size) {
  std::string subject;
  if (GroupFlag(kGfDecodeLog) || GroupFlag(kGfDescriptIon)) {
    TReadLock lock(site_.ArticleLock());
    subject = art_.GetSubject();
  }
  auto append = [](const std::string& path, const std::string& line) {
    if (const int e = AppendLine(path, line))
      LogError("I/O Error " + ErrnoText(e) + " in download log, filename = \"" + path + "\"");
  };
  if (CsvWanted()) {
    // The directory as the CSV reader expects it: with its delimiter at the end.
    std::string d = groupDir_;
    if (d.size() > 2 && d[1] == ':') d = d.substr(2);
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", crc);
    append(gProgramDir + "SKR.csv", name_ + "," + Num(size) + "," + hex + "," + d + ",");
  }
  if (GroupFlag(kGfDecodeLog)) append(groupDir_ + "SKR.log", name_ + "\t" + subject + "\t" + group_.Abbrev);
  if (GroupFlag(kGfDescriptIon)) {
    const bool blank = name_.find(' ') != std::string::npos;
    append(groupDir_ + "descript.ion", (blank ? "\"" + name_ + "\" " : name_ + " ") + subject);
  }
}

}  // namespace

uint8_t gDecode(TDecodeSite& list, TArticle& article, const TDecodeServer& server, std::string& errorText,
                char* text) {
  return gDecode(list, article, server, errorText, text, text != nullptr ? strlen(text) : 0);
}

uint8_t gDecode(TDecodeSite& list, TArticle& article, const TDecodeServer& server, std::string& errorText, char* text,
                size_t length) {
  TDecodeTurn turn;
  TDecodeCall call(list, article, server, errorText, text, length, turn);
  call.Prepare();
  turn.Decide();
  return call.Run();
}

}  // namespace skerry
