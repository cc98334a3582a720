// Download dispatch: which marked article a connection fetches next, how much
// a list wants a connection, the BODY/ARTICLE requests and their answers, and
// the hand-over of downloaded articles to the decoder.

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#include "articles/ArtList.h"
#include "articles/Dispatch.h"
#include "decode/ArtListSite.h"
#include "foundation/ErrorLog.h"
#include "nntp/Connection.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"

namespace skerry {

namespace {

uint32_t ServerBit(int s) { return 1u << s; }

TServer* ServerAt(int s) {
  return gServerList && s >= 0 && s < gServerList->Count() ? gServerList->Items(s) : nullptr;
}

bool IsArticleCommand(const std::string& command) {
  return command.rfind("body", 0) == 0 || command.rfind("article", 0) == 0;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

bool SafeForCommand(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// ---------------------------------------------------------------- choice

namespace {

// The score of an article that the servers `avail` can give.
int32_t ScoreOn(const TArticle* a, uint32_t avail, uint32_t preferred, uint32_t faster) {
  if (avail == 0 || (avail & preferred)) return 0;
  int32_t score = static_cast<int32_t>(a->FPriority) * 8 + 99;
  if (!(avail & faster)) ++score;
  if (a->FFlags & afGapAdjacent) ++score;
  if (a->FFlags & afWanted) ++score;
  if (a->FPart < 2) --score;
  if (std::popcount(avail) <= 1) ++score;
  return score;
}

}  // namespace

int32_t TArtList::DownloadScore(const TArticle* a, uint32_t preferred, uint32_t faster) {
  return ScoreOn(a, a->ServerMask(), preferred, faster);
}

TArticle* TArtList::ChooseArticle(int s, int32_t& score, bool exclusive) {
  score = 0;
  if (s < 0 || s >= kArtListServers) return nullptr;
  if (FMarkedCount.load() == 0 && !FCountsDirty.load()) return nullptr;
  TServer* server = ServerAt(s);
  const uint32_t preferred = server ? gServerList->PreferredServers(server) : 0;
  const uint32_t faster = server ? gServerList->FasterServers(server) : 0;
  // Until the part check has linked the parts of multi-part files (after the
  // cache is loaded, and while it runs again) a part's neighbours are not
  // known: several parts of one file could go out at once and reach the file
  // out of order, which loses it. Those parts wait; single articles do not.
  const bool linked = Ready();
  // Articles known only by their Message-ID can come from every server that carries
  // the group and has not refused them: for the score they are on those servers.
  const uint32_t carried = FById.empty() ? 0 : ByIdCarriers();
  TArticle* best = nullptr;
  // `lastPart`: the marked part looked at last in this walk.
  auto consider = [&](TArticle* q, TArticle*& lastPart, bool numbered) {
    if (!q || !(q->FFlags & afMarked)) return;
    if (q->IsMultiPart()) {
      if (!linked) {
        FPartsWaiting = true;
        return;
      }
      TArticle* prev = q->PrevPart();
      if (exclusive && numbered) {
        // A marked neighbour part this server lacks: the part next to the gap
        // is worth a little more here.
        TArticle* next = q->NextPart();
        if (next && (next->FFlags & afMarked) && next->ServerNumber(s) <= 0) q->FFlags |= afGapAdjacent;
        if (prev && (prev->FFlags & afMarked) && prev->ServerNumber(s) <= 0) prev->FFlags |= afGapAdjacent;
      }
      // The part after the one looked at last (the usual order of the walk)
      // leads to the same first marked part, which has had its score: the walk
      // below would only repeat it (and a tie keeps the earlier one).
      const bool sameFile = prev != nullptr && prev == lastPart;
      lastPart = q;
      if (sameFile) return;
      // The parts of one file go one at a time, in part order: the first marked part.
      while (TArticle* p = q->PrevPart()) q = p;
      while (q && !(q->FFlags & afMarked)) q = q->NextPart();
      if (!q) return;
      // The part before it is still being decoded: its bytes come first.
      if (TArticle* p = q->PrevPart(); p && (p->FFlags & afDownloading)) return;
    }
    if (q->FFlags & afDownloading) return;
    uint32_t avail;
    if (q->ServerNumber(s) > 0)
      avail = q->ServerMask();
    else if (carried && KnownByIdOnly(q))
      avail = ByIdServers(q, carried);
    else
      return;
    if (!((avail >> s) & 1u)) return;
    const int32_t sc = ScoreOn(q, avail, preferred, faster);
    if (sc > score) {
      score = sc;
      best = q;
    }
  };
  TArticle* lastPart = nullptr;
  for (TArticle* q : FServerArts[s]) consider(q, lastPart, true);
  if ((carried >> s) & 1u) {
    lastPart = nullptr;
    // The numbered ones among them are the first walk's (or another server's).
    for (TArticle* q : FById)
      if (q->ServerMask() == 0) consider(q, lastPart, false);
  }
  return best;
}

int32_t TArtList::ListScore(TConnection* connection) {
  const int s = connection->Server->Index;
  if (s < 0 || s >= kArtListServers || !CarriesGroup(s)) return 0;
  int32_t result;
  {
    TReadLock list(sync_);
    if (GroupRefusedBy(s)) return 0;  // the group cannot be selected there now
    int32_t base = 0;
    if (!(FDone & ServerBit(s))) {
      if (FFetching & ServerBit(s)) return 0;
      base = 132;  // headers are wanted
    }
    TReadLock art(FArtLock);
    int32_t score;
    ChooseArticle(s, score);
    result = std::max(base, score);
  }
  if (connection->Group() == FName) result += 6;
  return result;
}

bool TArtList::NeedsServer(int s) {
  TServer* server = ServerAt(s);
  if (!server) return false;
  if (!GroupHas(FGroup, kGfConnectOnDemand) && server->State() != kSrvConnected) return false;
  if (!CarriesGroup(s)) return false;
  TReadLock list(sync_);
  if (GroupRefusedBy(s)) return false;
  TReadLock art(FArtLock);
  int32_t score;
  return ChooseArticle(s, score) != nullptr;
}

bool TArtList::WantsConnection(int s) {
  if (!GroupHas(FGroup, kGfConnectOnDemand) || s < 0 || s >= kArtListServers || !CarriesGroup(s)) return false;
  TReadLock list(sync_);
  if (GroupRefusedBy(s)) return false;
  if (!(FDone & ServerBit(s)) && !(FFetching & ServerBit(s))) return true;
  TReadLock art(FArtLock);
  int32_t score;
  return ChooseArticle(s, score) != nullptr;
}

// ---------------------------------------------------------------- requests

bool TArtList::OfferConnection(TConnection* connection) {
  const int s = connection->Server->Index;
  if (s < 0 || s >= kArtListServers) return false;
  {
    TReadLock list(sync_);
    if (FFetching & ServerBit(s)) return false;
    if (GroupRefusedBy(s)) return false;
  }
  if (connection->Group() != FName) {
    if (!CarriesGroup(s)) return false;
    {
      TReadLock list(sync_);
      if (FDone & ServerBit(s)) {
        TReadLock art(FArtLock);
        int32_t score;
        if (!ChooseArticle(s, score)) return false;
      }
    }
    connection->Request(this, "group " + FName, kReqGroup, 0, false);
    return true;
  }
  std::string command, description;
  int32_t expected;
  {
    TWriteLock list(sync_);
    if (!(FDone & ServerBit(s))) {
      // A new GROUP starts or refreshes the header retrieval.
      connection->Request(this, "group " + FName, kReqGroup, 0, false);
      return true;
    }
    TWriteLock art(FArtLock);
    int32_t score;
    TArticle* a = ChooseArticle(s, score, true);
    if (!a) return false;
    a->FFlags |= afDownloading;
    const bool body = (!a->DisplayName().empty() && a->FPartSize > 4999) || (a->IsMultiPart() && a->FPart != 0);
    command = body ? "body " : "article ";
    // A Message-ID that could not be sent as it is goes by number instead; an article
    // without a number here goes by Message-ID (imported ones were checked to be sendable).
    const int32_t number = a->ServerNumber(s);
    const std::string_view id = StrView(a->FMessageID);
    if ((number <= 0 || connection->Server->HasFlag(kSfByMessageID)) && SafeForCommand(id)) {
      command += id;
    } else if (number > 0) {
      command += std::to_string(number);
    } else {
      a->FFlags &= ~afDownloading;
      ForgetOnServer(a, s);
      return false;
    }
    description = a->DisplayName().empty() ? a->GetSubject() : std::string(a->DisplayName());
    expected = a->EncodedSize();
  }
  connection->RequestArticle(this, command, description, expected);
  return true;
}

TArticle* TArtList::FindRequested(const std::string& command, int s) {
  const size_t sp = command.find(' ');
  if (sp == std::string::npos) return nullptr;
  const std::string_view arg = std::string_view(command).substr(sp + 1);
  if (!arg.empty() && arg[0] == '<') {
    int32_t index;
    return FindByMessageId(arg, index) ? FItems[static_cast<size_t>(index)] : nullptr;
  }
  int64_t n = 0;
  size_t i = 0;
  for (; i < arg.size() && arg[i] >= '0' && arg[i] <= '9' && n <= INT32_MAX; ++i) n = n * 10 + (arg[i] - '0');
  if (i == 0 || i != arg.size()) return nullptr;
  const auto& arts = FServerArts[s];
  const int64_t k = n - FBase[s];
  if (k < 0 || k >= static_cast<int64_t>(arts.size())) return nullptr;
  TReadLock art(FArtLock);
  return arts[static_cast<size_t>(k)];
}

// ---------------------------------------------------------------- answers

void TArtList::HandleArticleAnswer(TRHandler* handler, TConnection* connection, const std::string& command, char* data,
                                   size_t length, const std::string& status, int code) {
  struct TInProgress {
    std::atomic<int32_t>& n;
    explicit TInProgress(std::atomic<int32_t>& c) : n(c) { ++n; }
    ~TInProgress() { --n; }
  } inProgress(FAnswersInProgress);
  TServer* const server = connection->Server;
  const int s = server->Index;
  const std::string name = server->Name();
  FCountsDirty = true;
  TArticle* a;
  {
    TReadLock list(sync_);
    a = FindRequested(command, s);
  }
  if (!a) {
    LogError("Server " + Quoted(name) + " downloaded an unassigned (or expired) article (command=" + Quoted(command) +
             ", response=" + Quoted(status) + ")!");
  }
  bool decode = false, viewRequested = false;
  std::string retry;
  int32_t retryExpected = 0;
  if (a) {
    TReadLock list(sync_);
    TWriteLock art(FArtLock);
    int c = code;
    const std::string_view id = StrView(a->FMessageID);
    if (c >= 220 && c <= 222 && status.find('<') != std::string::npos && status.find(id) == std::string::npos) {
      if (command.find(" <") == std::string::npos && SafeForCommand(id)) {
        LogError("Warning! Article number mismatch on server " + Quoted(name) +
                 "! Attempting to download by Message-ID...");
        retry = (a->IsMultiPart() ? "body " : "article ") + std::string(id);
        retryExpected = a->EncodedSize();
      } else {
        LogError("Warning! Article MessageID mismatch on server " + Quoted(name) + "! Expected MessageID " +
                 Quoted(id) + ", now received " + Quoted(status) + "! Expiring the requested article.");
        c = 430;
      }
    }
    if (retry.empty()) {
      if (a->FFlags & afDownloading)
        a->FFlags &= ~afDownloading;
      else if (!(a->FFlags & afExpired))
        LogError("Internal error! Server " + Quoted(name) +
                 " downloaded an article that was not supposed to be downloading! Sent command was " + Quoted(command) +
                 ", received response was " + Quoted(status) + "!");
      if (c != 412) FNoGroupAnswers[s] = 0;
      if (c >= 420) {
        ForgetOnServer(a, s);
      } else if (c >= 220 && c <= 222) {
        if (length == 0) {
          // Asking again would bring the same nothing: the copy on this server is
          // taken as missing (another server may have it).
          LogError("Downloaded empty body (article subject " + Quoted(a->GetSubject()) + ") from server " +
                   Quoted(name) + "!");
          ForgetOnServer(a, s);
        } else {
          viewRequested = (a->FFlags & afViewRequested) != 0;
          a->FFlags = (a->FFlags & ~(afMarked | afViewRequested)) | afDownloaded;
          // "Downloading" lasts until the part is decoded, so that the next part
          // of its file is not chosen before this one is placed.
          if (a->IsMultiPart()) a->FFlags |= afDownloading;
          decode = true;
        }
      } else if (c == 412) {
        // The next offer selects the group again. A server that keeps saying no group
        // is selected right after it selected one will not give this article.
        connection->SetGroup("");
        if (++FNoGroupAnswers[s] >= 2) ForgetOnServer(a, s);
      } else {
        // Any other answer would come again at once: the article is not asked of this
        // server again.
        LogError("Unrecognized server response " + Quoted(status) + " for command " + Quoted(command) +
                 " from server " + Quoted(name) + "!");
        ForgetOnServer(a, s);
      }
    }
  }
  if (!retry.empty()) {
    // Same connection, by Message-ID; the article stays "Downloading".
    connection->Request(this, retry, kReqArticle, retryExpected, true);
    return;
  }
  HandOver(connection);
  if (!decode) return;
  SetStatus("Decoding an article from \"" + name + "\"");
  std::string error;
  uint8_t result;
  try {
    result = gDecode(*this, *a, *server, error, data, length);
  } catch (const std::exception& e) {
    LogError(std::string("Exception ") + e.what() + " in gDecode!");
    result = kDecodeNothingToDo;
  }
  if (result == kDecodeWriteFailed) ++FWriteFailures;
  {
    TWriteLock art(FArtLock);
    a->FFlags &= ~afDownloading;
  }
  FCountsDirty = true;
  if (gArtListLinks.Dispatch) gArtListLinks.Dispatch();
  NotifyArticle(a);
  if (result == kDecodeWriteFailed ||
      (result == kDecodeFailed && (viewRequested || !GroupHas(FGroup, kGfTextSkip)))) {
    if (handler) {
      if (command.rfind("article", 0) == 0)
        handler->ShowArticle(a, kDmArticleWindow);
      else
        handler->ShowDecodingError(a, error);
    }
  } else if (result == kDecodeDone && GroupHas(FGroup, kGfAutoExecute) && handler) {
    bool lastOfFile;
    {
      TReadLock art(FArtLock);
      lastOfFile = !a->IsMultiPart() || a->FPart == a->FParts;
    }
    if (lastOfFile) handler->ShowArticle(a, GroupHas(FGroup, kGfInternalJpg) ? kDmImageViewer : kDmExecute);
  }
  SetStatus("");
}

void TArtList::ConnectionLost(TConnection* connection) {
  connection->SetGroup("");
  const std::string command = connection->LastCommand();
  const int s = connection->Server->Index;
  if (s >= 0 && s < kArtListServers) {
    if (IsArticleCommand(command)) {
      TReadLock list(sync_);
      if (TArticle* a = FindRequested(command, s)) {
        TWriteLock art(FArtLock);
        a->FFlags &= ~afDownloading;
      }
      FCountsDirty = true;
    } else if (command.rfind("xhdr", 0) == 0 || command.rfind("xover", 0) == 0) {
      TWriteLock list(sync_);
      FFetching &= ~ServerBit(s);
      // A renumbering found in a piece of the lost answer is void: the array was
      // cleared already, and the next Message-ID answer must be read.
      FMismatch[s] = false;
    }
  }
  if (gArtListLinks.ConnectionClosed) gArtListLinks.ConnectionClosed(connection);
}

// ---------------------------------------------------------------- marking

TThreadCase MarkThreadCase(const TArticle* a, bool mark) {
  if (!a->IsMultiPart() || a->FPart == 0) return TThreadCase::Single;
  if (!a->PrevPart() && !a->NextPart()) return mark ? TThreadCase::Lonely : TThreadCase::Single;
  const TArticle* first = a;
  while (const TArticle* p = first->PrevPart()) first = p;
  if (first->FPart >= 2) return mark ? TThreadCase::FirstMissing : TThreadCase::Whole;
  if (!mark) return TThreadCase::Whole;
  const TArticle* last = first;
  while (const TArticle* n = last->NextPart()) last = n;
  return last->FPart == last->FParts ? TThreadCase::Whole : TThreadCase::Incomplete;
}

void ApplyMarkThread(TArtList& list, TArticle* a, TThreadCase c, bool mark) {
  if (c == TThreadCase::Single) {
    if (mark)
      a->FFlags |= afMarked;
    else
      a->FFlags &= ~afMarked;
  } else if (c == TThreadCase::Whole) {
    TArticle* p = a;
    while (TArticle* q = p->PrevPart()) p = q;
    for (; p; p = p->NextPart()) {
      if (mark && !(p->FFlags & afMarked)) {
        p->FFlags |= afMarked;
        if (TArticle* n = p->NextPart()) n->FPrev = p;
      } else if (!mark) {
        p->FFlags &= ~afMarked;
      }
    }
  }
  list.SetCountsDirty();
}

}  // namespace skerry
