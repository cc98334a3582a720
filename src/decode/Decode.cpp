#include "decode/Decode.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "articles/Article.h"
#include "decode/ArticleScan.h"
#include "decode/Codecs.h"
#include "decode/FileOps.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "platform/Files.h"

namespace skerry {

namespace {

// The program-wide decode lock: served in the order of arrival. The caller
// next in line spins while the holder works (at most a few milliseconds, then
// it sleeps), so that the lock passes on without the wake-up delay of a
// sleeping thread; the others sleep until they are next.
class TDecodeGate {
 public:
  void lock() {
    const uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      uint32_t serving = serving_.load(std::memory_order_acquire);
      if (serving == ticket) return;
      if (ticket - serving == 1 && spin_) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSpinMs);
        for (unsigned i = 1;; ++i) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
          serving = serving_.load(std::memory_order_acquire);
          if (serving == ticket) return;
          if ((i & 255) == 0 && std::chrono::steady_clock::now() >= until) break;
        }
      }
      serving_.wait(serving, std::memory_order_acquire);
    }
  }
  void unlock() {
    serving_.fetch_add(1, std::memory_order_release);
    serving_.notify_all();
  }

 private:
  static constexpr int kSpinMs = 5;
  // With few processors the spinning caller would take time from the holder.
  const bool spin_ = std::thread::hardware_concurrency() >= 4;
  std::atomic<uint32_t> next_{0};
  std::atomic<uint32_t> serving_{0};
};

TDecodeGate& DecodeLock() {
  static TDecodeGate lock;
  return lock;
}

std::string Num(int64_t v) { return std::to_string(v); }

std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// One call of gDecode: the decoding steps, then the placement of the bytes.
class TDecodeCall {
 public:
  TDecodeCall(TDecodeSite& site, TArticle& art, const TDecodeServer& server, std::string& err, char* text)
      : site_(site), art_(art), server_(server), group_(site.Group()), err_(err), text_(text) {
    // The scans that read only the text, which belongs to this call, run
    // before the program-wide lock is taken: they also bring the text into
    // this thread's cache for the decoding under the lock.
    if (text_ != nullptr && *text_ != '\0') {
      textEnd_ = text_ + strlen(text_);
      uuHeader_ = FindUUHeader(text_, textEnd_);
    }
  }

  uint8_t Run();

 private:
  bool GroupFlag(int bit) const { return group_.HasFlag(bit); }
  // SKR.csv is the only user of the file's CRC-32.
  bool CsvWanted() const { return GroupFlag(kGfSkrCsv) && name_.find(',') == std::string::npos; }
  uint8_t Fail();
  uint8_t Decode();
  void TextSave(bool mark);
  void CutEncodedBlock();
  uint8_t Place();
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
  char* uuHeader_ = nullptr;  // the uuencode begin line, found before the lock

  bool multi_ = false;
  uint16_t part_ = 0, total_ = 0;
  std::string groupDir_;  // the group's decode directory
  std::string dir_;       // ... with the article's download subdirectory
  std::string name_;
  bool base64_ = false;
  bool headerSeen_ = false;
  char* encStart_ = nullptr;
  char* encEnd_ = nullptr;
  char* decPos_ = nullptr;
  int64_t u_ = 0;  // decoded length
  int64_t v_ = 0;  // size of the target
  uint32_t crc_ = 0;  // CRC-32 of a single file's bytes
  uint8_t result_ = kDecodeFailed;
};

uint8_t TDecodeCall::Run() {
  std::lock_guard decodeLock(DecodeLock());
  {
    TReadLock lock(site_.ArticleLock());
    multi_ = art_.IsMultiPart();
    part_ = art_.FPart;
    total_ = art_.FParts;
    groupDir_ = WithSlash(group_.DecodeDirectory());
    dir_ = groupDir_ + CleanSubDir(art_.SubDir().view());
    name_ = std::string(art_.DisplayName());
    base64_ = (art_.FFlags & afBase64) != 0;
  }

  if (text_ == nullptr || *text_ == '\0') {
    if (multi_ && part_ == total_) {
      // The last part came without data: finish the file with what is on disk.
      {
        TReadLock lock(site_.ArticleLock());
        name_ = std::string(art_.FFileName.view());
      }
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
  return Decode();
}

uint8_t TDecodeCall::Fail() {
  result_ = kDecodeFailed;
  if (GroupFlag(kGfTextSaveTxt)) TextSave(true);
  return result_;
}

uint8_t TDecodeCall::Decode() {
  if (char* begin = uuHeader_) {
    encStart_ = begin;
    headerSeen_ = true;
    if (!ParseBeginLine(begin, textEnd_, name_, decPos_)) return Fail();
    {
      TWriteLock lock(site_.ArticleLock());
      art_.FFlags |= afUuencoded;
    }
    base64_ = false;
  } else if (multi_ && part_ > 1) {
    // A continuation part without a header of its own.
    char* p = SkipBlanks(text_, textEnd_);
    {
      TWriteLock lock(site_.ArticleLock());
      if ((art_.FFlags & (afBase64 | afUuencoded)) == 0) {
        if (part_ == total_ && strstr(p, "end") != nullptr)
          art_.FFlags |= afUuencoded;
        else if (FailsUULineCheck(p, textEnd_))
          art_.FFlags |= afBase64;
      }
      base64_ = (art_.FFlags & afBase64) != 0;
    }
    decPos_ = p;
  } else {
    // A MIME attachment, or bare base64.
    char* search = MimeSearchStart(text_, textEnd_);
    std::string mimeName;
    char* after = nullptr;
    const TMimeNameScan scan = FindMimeName(search, textEnd_, mimeName, after);
    base64_ = scan != TMimeNameScan::kNone;
    if (scan == TMimeNameScan::kBad) return Fail();
    if (scan == TMimeNameScan::kFound) headerSeen_ = true;
    err_ = "Unable to find start of encoded data!";
    if (scan == TMimeNameScan::kFound && !mimeName.empty()) {
      char* data = FindDataAfterEmptyLine(after, textEnd_);
      if (data == nullptr) return Fail();
      name_ = mimeName;
      encStart_ = decPos_ = data;
    } else {
      char* p = SkipBlanks(scan == TMimeNameScan::kFound ? after : search, textEnd_);
      if (p >= textEnd_) return Fail();
      {
        TReadLock lock(site_.ArticleLock());
        name_ = std::string(art_.DisplayName());
      }
      if (*p == '/' && !name_.empty())
        base64_ = true;  // base64 of a JPEG image begins with "/"
      else
        name_.clear();
      encStart_ = decPos_ = p;
    }
  }

  if (name_.empty()) {
    err_ = "Invalid or missing filename!";
    return Fail();
  }
  CleanDecodeName(name_);

  TDecodeStop r;
  if (base64_) {
    // The data ends at the next line that begins with "--" (a MIME boundary
    // or a signature): '-' is not in the alphabet, and decoding the pad
    // characters of a boundary would append bytes that are not the file's.
    char* limit = FindAfterLineFeed(decPos_, textEnd_, "--");
    const char saved = limit ? *limit : '\0';
    if (limit) *limit = '\0';
    r = Base64Decode(decPos_, limit ? limit : textEnd_);
    if (limit) *limit = saved;
    encEnd_ = r.stop;
  } else {
    // Realignment applies to continuation parts only; a part with its own
    // begin line starts a file of its own and is decoded as it stands.
    if (!headerSeen_ && part_ > 1) {
      if (part_ < total_) {
        decPos_ = RealignMiddlePart(decPos_, textEnd_);
        CutTrailingNonDataLines(decPos_, textEnd_);
      } else if (part_ == total_) {
        decPos_ = RealignLastPart(decPos_, textEnd_);
      }
    }
    r = UUDecode(decPos_, textEnd_);
    encEnd_ = UUBlockEnd(r.stop, textEnd_);
  }
  u_ = r.outEnd - decPos_;
  err_.clear();
  return Place();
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
  // 1. A later part with its own header: the multi-part file was really several files.
  if (multi_ && part_ > 1 && headerSeen_) {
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

  // 2. Strict size check.
  if (gGlobalFlags & kGfStrictMultipartSize) {
    int64_t expected = u_;
    if (multi_ && part_ > 1 && part_ < total_) {
      TReadLock lock(site_.ArticleLock());
      const TArticle* prev = art_.PrevPart();
      expected = prev ? prev->FPartSize : 0;
    }
    if (expected != u_ && !(part_ == 2 && u_ - 45 == expected)) {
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
  if (!multi_ && GroupFlag(kGfSkrCsv)) crc_ = Crc32(0, decPos_, static_cast<size_t>(u_));
  v_ = FileSizeOrZero(target);

  if (v_ != 0 && multi_ && part_ != 1) {
    // 4. A later part, and the part file exists.
    int64_t p;
    {
      TReadLock lock(site_.ArticleLock());
      p = art_.ExpectedOffset(v_);
    }
    if (p != v_) {
      std::string logText;
      {
        TWriteLock lock(site_.ArticleLock());
        const std::string where = " (File size=" + Num(v_) + ", attempted to write " + Num(u_) +
                                  " bytes at position " + Num(p) + ").";
        if (p > v_ && u_ > 0 && (p - v_) % u_ == 0) {
          art_.FPartSize = static_cast<int32_t>(u_);
          TArticle* a = &art_;
          int64_t pos = p;
          while (a->PrevPart() != nullptr && pos > v_) {
            a = a->PrevPart();
            pos -= u_;
          }
          if (pos == v_) {
            for (TArticle* x = a; x != nullptr && x->FPart <= part_; x = x->NextPart()) x->FFlags |= afMarked;
            logText = "File \"" + target + "\" missing previous parts" + where + " Re-marked missing parts.";
          }
        } else if (p < v_) {
          if (StoredPartsWalk(u_, v_)) logText = "File \"" + target + "\" part already downloaded" + where + " Part skipped.";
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
    bool same = u_ <= v_ && FileContentsEqual(target, decPos_, static_cast<size_t>(u_));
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
      name_ = FreeOrSameName(dir_, name_, decPos_, static_cast<size_t>(u_));
      target = dir_ + name_;
    }
    v_ = 0;
  } else if (multi_ && part_ > 1) {
    // 6. The part file is missing.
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

  // 7. Write.
  const ptrdiff_t before = encStart_ ? encStart_ - text_ : 0;
  const ptrdiff_t after = encEnd_ ? textEnd_ - (encEnd_ < textEnd_ ? encEnd_ : textEnd_) : 0;
  if (const int e = WriteFileAt(target, v_, decPos_, static_cast<size_t>(u_))) {
    CutEncodedBlock();
    err_ = ErrnoText(e);
    return kDecodeWriteFailed;
  }
  v_ += u_;

  // 8. The text around the data.
  CutEncodedBlock();
  if (GroupFlag(kGfTextPortions) && (!multi_ || part_ == 1) && (before > 50 || after > 50))
    lSaveTextPortion(dir_, name_, std::string_view(text_));
  return FinalStep();
}

uint8_t TDecodeCall::FinalStep() {
  result_ = kDecodeDone;
  if (multi_ && part_ == total_) {
    const std::string partFile = dir_ + name_ + ".skr";
    if (!FileExists(partFile)) {
      if (FileExists(dir_ + name_)) return kDecodeNothingToDo;
      err_ = "File \"" + partFile + "\" is missing! Unable to append part " + Num(part_) + ".";
      return kDecodeFailed;
    }
    const std::string finalPath = dir_ + name_;
    if (!FileExists(finalPath)) {
      if (!Move(partFile, finalPath)) return kDecodeWriteFailed;
    } else if (lCheckFiles(finalPath, partFile)) {
      ::unlink(partFile.c_str());
    } else {
      name_ = FreeName(dir_, name_, false);
      if (!Move(partFile, dir_ + name_)) return kDecodeWriteFailed;
    }
    uint32_t crc = 0;
    if (CsvWanted()) CalcFileCRC32(dir_ + name_, crc);
    WriteLogs(crc, v_);
  } else if (!multi_) {
    WriteLogs(crc_, v_);  // the decoded bytes may have been cut out of the text by now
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
    std::string d = group_.DecodeDirectory();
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
  TDecodeCall call(list, article, server, errorText, text);
  return call.Run();
}

}  // namespace skerry
