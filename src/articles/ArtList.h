#pragma once

// The article list of one newsgroup: every article of the group, per server an
// index from article numbers to articles, the progress of header retrieval,
// lazy counters, the group windows showing it and its worker threads.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "articles/ArtListGroup.h"
#include "articles/ArtListLinks.h"
#include "articles/ArtListArticle.h"
#include "articles/Nzb.h"
#include "filecheck/FileCheckHost.h"
#include "foundation/Synchronizer.h"
#include "foundation/UiBridge.h"

namespace skerry {

class TConnection;
class TServer;
class TWorkCrew;
class TWorkerThread;

inline constexpr int kArtListServers = 31;
// Server set of every server index.
inline constexpr uint32_t kAllServers = 0x7FFFFFFFu;

// Filter of SelectArticles: flags that must all be set, flags none of which may
// be set (bit 12: "Hide articles with no filename"), servers that must all carry
// the article and servers none of which may carry it.
struct TArtFilter {
  uint32_t Show = 0, Hide = 0, ServerShow = 0, ServerHide = 0;
};

// Views of SelectArticles.
inline constexpr int kViewAll = 0;
inline constexpr int kViewMarked = 1;
inline constexpr int kViewDownloaded = 2;
inline constexpr int kViewWanted = 3;
inline constexpr int kViewLastParts = 4;
inline constexpr int kViewSets = 7;

// Values of `next` in ThreadEnded.
inline constexpr int kNextNone = 0;
inline constexpr int kNextAfterPartCheck = 2;
inline constexpr int kNextAfterFileCheck = 3;
inline constexpr int kNextAfterKillWant = 4;

// Information of a cache file header (PeekCache).
struct TCacheInfo {
  int32_t Marked = -1;
  int32_t Unread = -1;
  double FetchedAt = 1.0;
};

// Where the cache of a group lives: the program directory, the group name, ".skr".
std::string CachePath(const std::string& group);
// Reads the header of a group's cache; the record count, or -1 when there is no readable file.
int32_t PeekCache(const std::string& group, TCacheInfo& info);

// The first 16 bytes of a Message-ID as two big-endian numbers (zero bytes after a
// shorter one): keys in this order never contradict the byte order of the strings, and
// equal keys need the strings compared.
struct TIdKey {
  uint64_t high = 0, low = 0;
};
TIdKey MakeIdKey(std::string_view id);
inline int CompareIdKeys(const TIdKey& a, const TIdKey& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return 0;
}

class TArtList : public TThreadSafeObject, public TCheckHost {
 public:
  // The list of `group`, shown by `window` (may be none).
  TArtList(TGroup* group, IWindowTarget* window);
  ~TArtList() override;

  // ---- item array (list lock held by the caller where noted)
  void AppendItem(TArticle* article);  // list lock exclusive
  void SetCapacity(int32_t n);
  void SortItems();                    // list lock exclusive
  bool FindByMessageId(std::string_view id, int32_t& index) const;  // list lock shared
  int32_t Count() const { return FCount; }
  TArticle* Item(int32_t i) const { return FItems[static_cast<size_t>(i)]; }
  int32_t Capacity() const { return FCapacity; }
  int32_t Sorted() const { return FSorted; }

  // ---- per-server data (list lock shared for reading)
  int32_t Base(int server) const { return FBase[server]; }
  const std::vector<TArticle*>& ServerArts(int server) const { return FServerArts[server]; }
  const std::string& Host(int server) const { return FHost[server]; }
  uint32_t LinesDone() const { return FLinesDone; }
  uint32_t Fetching() const { return FFetching; }
  uint32_t Done() const { return FDone; }
  bool Refreshing() const { return FRefreshing; }
  double FetchedAt() const { return FFetchedAt; }

  // ---- article lock held exclusively by the caller
  // The article is not (or no longer, or not intact) on the server. An imported article
  // that no other server has numbered is forgotten only once every server that carries
  // the group has said so; until then the next one is asked by Message-ID.
  void ForgetOnServer(TArticle* article, int server);
  void ForgetSlot(TArticle* article, int server, int32_t index);
  void ShareAuthor(TArticle* article, int server, int32_t index);
  // Stores an author given as text and shares it like ShareAuthor.
  void SetAuthor(TArticle* article, int server, int32_t index, std::string_view text);
  void ShareSubject(TArticle* article, int server, int32_t index);
  // The same with TStringShare::Hash of the subject and the file name worked out beforehand.
  void ShareSubject(TArticle* article, int server, int32_t index, size_t subjectHash, size_t nameHash);

  // ---- notifications
  void NotifyChanged(bool newHeaders, bool toTop) override;
  void NotifyOthers(IWindowTarget* window);
  void NotifyArticle(TArticle* article);

  // Rows of a window or the work set of a thread; takes both locks shared.
  void SelectArticles(std::vector<TArticle*>& out, int view, std::string_view text, int32_t& count,
                      TArtFilter filter);
  // The work set of a background stage: view, Show and Hide, no text.
  std::vector<TArticle*> SelectWork(int view, uint32_t show, uint32_t hide) override;

  // ---- counters; never wait for the list lock
  int32_t MarkedCount();
  int32_t MarkedFiles();
  int32_t MarkedKB();
  int32_t UnreadCount();
  void SetCountsDirty() override { FCountsDirty = true; }
  void SetUnreadDirty() { FUnreadDirty = true; }
  int32_t WindowCount();
  int32_t ThreadCount();
  std::string ActivityText();

  void MarkAllRead();
  void MarkAllUnread();
  void ClearMarks();

  // ---- windows and worker threads (main thread)
  void AddWindow(IWindowTarget* window);
  // May free the list (when neither windows nor threads remain).
  void RemoveWindow(IWindowTarget* window);
  void AddThread(TWorkerThread* thread);
  // End handler of a worker; may free the list.
  void ThreadEnded(TWorkerThread* thread, int next);
  void TerminateThreads();
  // Stops the running workers and starts a part check and the chain after it.
  void StartChecks(bool afterNewHeaders);

  // ---- header retrieval
  void StartRefresh();
  void ProcessResponse(TRHandler* handler, TConnection* connection, uint8_t pieceFlag, const std::string& command,
                       char* data, size_t length, const std::string& status) override;
  void NextBatch(TConnection* connection);
  void ServerFinished(int server, bool aborted);
  // Offers the list's header work to a ready connection (the part of
  // OfferConnection that belongs to header retrieval): sends GROUP.
  bool OfferHeaders(TConnection* connection);

  // ---- download dispatch (Dispatch.cpp)
  // Work score of an article for server s (0: not from this server); `preferred`
  // and `faster` are the server sets PreferredServers(s) and FasterServers(s).
  static int32_t DownloadScore(const TArticle* article, uint32_t preferred, uint32_t faster);
  // The marked article to download next from server s, or none. List lock shared
  // and article lock held; with `exclusive` (article lock exclusive) the
  // gap-adjacent flags are brought up to date as well.
  TArticle* ChooseArticle(int server, int32_t& score, bool exclusive = false);
  int32_t ListScore(TConnection* connection);
  bool NeedsServer(int server);
  bool WantsConnection(int server);
  // True when a command was sent on the connection.
  bool OfferConnection(TConnection* connection);
  // Main thread: a connection that worked for this list has ended.
  void ConnectionLost(TConnection* connection);
  // Answers being handled or decoded for this list right now.
  int32_t AnswersInProgress() const { return FAnswersInProgress.load(); }
  // Downloads whose decoded bytes could not be written (result 3) since the list was opened.
  int32_t WriteFailures() const { return FWriteFailures.load(); }

  // Size rules (article lock exclusive). MergeSizes returns true when the copy on
  // `server` was expired because it is too small.
  void ApplyLines(TArticle* article, int server, int32_t lines);
  bool MergeSizes(TArticle* article, TArticle* other, int server);
  // The subject of an article without one names the post yEnc, and its sizes are still
  // those its Lines value gave as uuencoded lines: they are taken again as yEnc lines.
  // Called before the subject is parsed.
  void YencSubjectAfterLines(TArticle* article);

  // ---- articles known only by their Message-ID (Nzb.cpp)
  // An article imported from an NZB file that no server has numbered yet: not expired
  // and on no server. It is fetched by Message-ID from the servers that carry the
  // group, one after the other; one that answers it does not have it is not asked again.
  static bool KnownByIdOnly(const TArticle* a) {
    return a->ServerMask() == 0 && !(a->FFlags & afExpired) && !a->FMessageID.empty();
  }
  // Adds the files' segments as articles (one per segment, marked for download when
  // the file is complete), merged by Message-ID with what the list holds, then starts
  // the part check and the dispatcher. Main thread.
  TNzbImportCounts ImportNzb(const std::vector<const TNzbFile*>& files);
  // The servers that may still be asked for a by-ID article: `carried` (ByIdCarriers)
  // without those that refused it. Article lock held.
  uint32_t ByIdServers(const TArticle* a, uint32_t carried) const;
  // The configured servers that carry the group.
  uint32_t ByIdCarriers() const;
  // A Message-ID answer of a server found a by-ID article: its stated sizes give way to
  // the server's values (article lock exclusive).
  void DropStatedSize(TArticle* a);

  // ---- cache
  // False when the file could not be read completely (the user was told why).
  bool LoadCache();
  void SaveCache();
  // Whether SaveCache keeps the article: not expired, and numbered on a server whose
  // host the list knows (article lock shared).
  bool CacheKeeps(const TArticle* article) const;

  // ---- state
  TGroup* Group() const { return FGroup; }
  const std::string& Name() const { return FName; }
  std::string Status() const;
  void SetStatus(std::string text) override;
  // "Part check done": false from the start of a part check until the last part check
  // running on the list has ended, whether it finished or was stopped.
  bool Ready() const { return FReady.load(); }
  void SetReady(bool v) { FReady.store(v); }
  void PartCheckStarted() {
    std::lock_guard<std::mutex> g(FReadyLock);
    ++FPartChecks;
    FReady.store(false);
  }
  void PartCheckEnded() {
    std::lock_guard<std::mutex> g(FReadyLock);
    if (FPartChecks > 0) --FPartChecks;
    if (FPartChecks == 0) FReady.store(true);
  }
  TSynchronizer& ArtLock() override { return FArtLock; }
  TSynchronizer& ListLock() { return sync_; }
  void SetMarkAllRead(bool v) { FMarkAllRead = v; }
  // The list is freed without writing its cache (its loading failed half-way).
  void SetSkipCacheSave() { FSkipCacheSave = true; }
  int32_t FScore = 0;
  int32_t FSerial = 0;

  // Expected bytes of an XHDR answer a batch may ask for: a multiple of the connection speed.
  // For tests and tools that build a list by hand.
  void SetFetchedAtForTest(double t) { FFetchedAt = t; }
  void SetHostForTest(int server, std::string host) { FHost[server] = std::move(host); }

  // For a program that ends as soon as it has closed its lists (a command-line run): a
  // list that is freed leaves its articles to the end of the process, which gives their
  // memory back at once, instead of freeing them one by one. Main thread, before lists close.
  static void SetLeaveArticlesToExit(bool leave);

  // 4 x the rate of the connection's last answer that told one (AnswerRate), never
  // below 40,000 bytes; before there is one, 4 x its Speed().
  static int64_t BatchBudget(int32_t speed, int64_t answerRate = 0) {
    if (answerRate > 0) return std::max<int64_t>(40000, 4 * answerRate);
    return 4 * static_cast<int64_t>(speed);
  }

 private:
  friend class TArtListTestAccess;
  friend class THeaderAnswer;
  void HandOver(TConnection* connection);
  void GrowCapacity();
  void RecountMarked();
  void RecountUnread();
  void FreeSelf();
  bool InUse();
  void HandleArticleAnswer(TRHandler* handler, TConnection* connection, const std::string& command, char* data,
                           size_t length, const std::string& status, int code);
  TArticle* FindRequested(const std::string& command, int server);  // list lock shared
  void HandleGroupAnswer(TConnection* connection, int code, const std::string& status);
  void ImportFile(const TNzbFile& file, std::unordered_set<std::string>& added, TNzbImportCounts& counts);
  // The server cannot give this group now: logged once, finished for this refresh.
  void GroupRefused(TConnection* connection, int s, const std::string& why);
  bool GroupRefusedBy(int s) const { return (FGroupRefused >> s) & 1u; }  // list lock
  void HandleMessageIds(TConnection* connection, int s, uint8_t piece, int64_t from, int64_t to, char* data,
                        size_t length);
  void HandleHeaders(TConnection* connection, int s, int kind, uint8_t piece, int64_t from, int64_t to, char* data,
                     size_t length, const std::string& command);
  void RemoveEntry(int s, int64_t index);
  void ForgetEntries(int s, int64_t from, int64_t to);
  void Attach(int s, int64_t index, TArticle* article);
  // An entry may have become a header candidate again, or entries moved: the remembered
  // batch ranges are void. Called with the article lock held exclusively.
  void BatchHintsStale() { ++FBatchEpoch; }
  void SendXhdr(TConnection* connection, const char* header, int64_t from, int64_t to);
  uint32_t CarriedBy() const;
  bool CarriesGroup(int server) const { return (CarriedBy() >> server) & 1u; }

  TGroup* FGroup;
  std::string FName;
  mutable std::mutex FStatusLock;
  std::string FStatus;
  std::vector<TArticle*> FItems;
  int32_t FCount = 0;
  int32_t FSorted = 0;
  int32_t FCapacity = 0;
  std::vector<TArticle*> FServerArts[kArtListServers];
  TStringShare FStrings;  // subjects, file names and authors of new headers (article lock exclusive)
  int32_t FBase[kArtListServers] = {};
  std::string FHost[kArtListServers];
  uint32_t FLinesDone = 0;
  uint32_t FFetching = 0;
  uint32_t FDone = 0;
  bool FRefreshing = false;
  bool FMarkAllRead = false;
  bool FSkipCacheSave = false;
  std::atomic<bool> FRefreshPosted{false};
  std::atomic<bool> FCountsDirty{true};
  std::atomic<int32_t> FMarkedCount{0};
  std::atomic<int32_t> FMarkedFiles{0};
  std::atomic<int32_t> FMarkedKB{0};
  std::atomic<bool> FUnreadDirty{true};
  std::atomic<int32_t> FUnreadCount{0};
  std::vector<IWindowTarget*> FWindows;
  std::vector<TWorkerThread*> FThreads;
  std::mutex FWinLock;
  std::atomic<bool> FReady{false};
  std::mutex FReadyLock;  // FPartChecks, and FReady as they change it
  int FPartChecks = 0;
  TSynchronizer FArtLock;
  double FFetchedAt = 0;
  std::atomic<int32_t> FAnswersInProgress{0};
  std::atomic<bool> FPartsWaiting{false};  // ChooseArticle passed over marked parts: links not made yet
  std::atomic<int32_t> FWriteFailures{0};
  // Per server: a Message-ID answer found renumbered articles (rest of the answer ignored).
  bool FMismatch[kArtListServers] = {};
  // Per server, for the current refresh (list lock): the server refused the group
  // (or gave numbers that cannot be used), the header kinds (bit = kind) whose XHDR
  // it refused, and how often a renumbering made it read the group again.
  uint32_t FGroupRefused = 0;
  uint8_t FRefusedHeaders[kArtListServers] = {};
  uint8_t FRereads[kArtListServers] = {};
  // Per server: it gave Lines values for this group in this run (list lock), so an
  // empty Lines answer means expired articles; the values known so far in the Lines
  // answer being read.
  uint32_t FLinesShown = 0;
  std::atomic<int64_t> FLinesValues[kArtListServers];
  // Per server: 412 answers to article requests in a row (article lock).
  uint8_t FNoGroupAnswers[kArtListServers] = {};
  // The list is being freed: its answers and checks start nothing new.
  std::atomic<bool> FFreeing{false};
  // Per server: the header batch requested last, so that an answer that leaves the
  // same candidates is not asked for again at once.
  std::string FLastBatch[kArtListServers];
  // Per server and NextBatch step: entries below `low` and above `high` held no
  // candidate when the array was last scanned. Valid while the change counter, the
  // base and the length of the array are the ones seen then.
  struct TBatchHint {
    uint64_t epoch = ~uint64_t{0};
    int32_t base = 0;
    size_t size = 0;
    int64_t low[6] = {};
    int64_t high[6] = {};
  };
  TBatchHint FBatchHint[kArtListServers];
  // While a long Message-ID answer is read: the keys of the sorted items, entry i for
  // FItems[i], so that searches compare numbers in one array before they follow pointers
  // to the strings. In use only while its length is FSorted (list lock exclusive to change).
  std::vector<TIdKey> FSortKeys;
  // Between the pieces of answers the items appended since the sorted part was last
  // merged form a second sorted run, FItems[FSorted, FRunEnd); it is merged into the
  // sorted part at the last piece of a Message-ID answer or when it grows past an eighth
  // of it. FindByMessageId searches both. The run counts only while FRunStart is FSorted.
  int32_t FRunStart = 0;
  int32_t FRunEnd = 0;
  bool RunValid() const { return FSorted > 0 && FRunStart == FSorted && FRunEnd > FSorted && FRunEnd <= FCount; }
  int32_t SortedEnd() const { return RunValid() ? FRunEnd : FSorted; }
  bool SortKeysValid() const { return FSorted > 0 && FSortKeys.size() == static_cast<size_t>(SortedEnd()); }
  void ClearRun() { FRunStart = FRunEnd = 0; }
  // Three-way order of FItems[i] against id, by the keys when they are in use.
  int CompareItem(int32_t i, std::string_view id, const TIdKey& key) const;
  // Binary search of id in the sorted range FItems[lo, hi].
  bool SearchRange(std::string_view id, const TIdKey& key, int32_t lo, int32_t hi, int32_t& index) const;
  // FindByMessageId for many Message-IDs at once (keys in use): found[i] is the item found
  // for ids[i], or none. The searches go in Message-ID order, each from where the one
  // before ended.
  // With `sorted`, the ids' keys and indices in the order the search took them (key, bytes,
  // index), when the keys are in use (else it is left empty).
  void FindAll(const std::vector<std::string_view>& ids, std::vector<TArticle*>& found,
               std::vector<std::pair<TIdKey, uint32_t>>* sorted = nullptr) const;
  void BuildSortKeys();
  void DropSortKeys() { std::vector<TIdKey>().swap(FSortKeys); }

  // Threads that parse the subjects or dates of a long Subject or Date answer with the one
  // that reads it (article lock exclusive), for the length of the answer.
  std::unique_ptr<TWorkCrew> FParseCrew;
  std::vector<std::string> FParseBytes;  // the texts of its parts, kept for their room

  // The articles imported in this run or loaded while known only by their Message-ID,
  // in that order (list lock; may hold articles expired since), and for each of them
  // the servers that said they do not have it (article lock).
  std::vector<TArticle*> FById;
  std::unordered_map<const TArticle*, uint32_t> FRefusedById;

  std::mutex FBatchHintLock;
  std::atomic<uint64_t> FBatchEpoch{0};
  // Article answers being handled right now (they may clear header values of articles).
  std::atomic<int32_t> FArticleAnswers{0};
};

}  // namespace skerry
