/*
 * Updates articles after a file check finds a matching file or the decoder writes a part. An
 * article's existence is one state bit in its flag word plus an optional record of where the file
 * lies. ApplyExistMatch judges name and size, may correct the article from the find, and hands the
 * state to RecordExistence, which decides whether it replaces the earlier one; RecordDownload sets
 * the state without that comparison. Want, kill and subdirectory matches act only when the sizes
 * fit.
 */
#include "articles/Results.h"

#include <cstdlib>

#include "articles/ArtListArticle.h"
#include "foundation/Utils.h"

namespace skerry {

namespace {

// Ordered by strength, because RecordExistence compares the bits as numbers: size alone, name
// alone, then both. In each pair the Db state, used when a volume is given, ranks below the plain
// one.
constexpr int kSameSizeDb = 25, kSameSize = 26, kSameNameDb = 27, kSameName = 28, kNameSizeDb = 29, kNameSize = 30;
constexpr uint32_t Bit(int b) { return 1u << b; }

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

TExistRec& EnsureExist(TArticle* a) { return a->MakeExist(); }

void FreeExist(TArticle* a) { a->FreeExist(); }

void SetState(TArticle* a, int bit) { a->FFlags = (a->FFlags & ~afExistMask) | Bit(bit); }

// A new file name: the rendered subject is parsed again so that the name becomes a token.
void Rename(TArticle* a, std::string_view name) {
  if (TextCompare(name, StrView(a->FFileName)) == 0) return;
  // Taken before FFileName changes, since a tokenized subject renders with the current name.
  const std::string subject = a->GetSubject();
  a->FFileName = std::string(name);
  a->FFlags &= ~afTokenized;
  ParseSubject(*a, subject);
}

void KeepRecord(TArticle* a, std::string_view directory, int32_t size) {
  if (StrLen(a->SubDir()) == 0) {
    FreeExist(a);
    return;
  }
  TExistRec& r = EnsureExist(a);
  r.Dir = std::string(directory);
  r.FileName = std::string(StrView(a->FFileName));
  r.Size = size;
}

// A subdirectory named by a CSV list, made safe to append to the download directory:
// "/" delimiters, no empty, "." or ".." steps, no NUL, ending in a delimiter. Empty when nothing is left.
std::string CleanSubdir(std::string_view text) {
  std::string out, step;
  auto flush = [&] {
    if (!step.empty() && step != "." && step != "..") out += step + '/';
    step.clear();
  };
  // For example, "a\..\b//c" gives "a/b/c/". NULs are dropped before a step is tested, so two dots
  // parted by a NUL still count as "..".
  for (char c : text) {
    if (c == '\\' || c == '/')
      flush();
    else if (c != '\0')
      step += c;
  }
  flush();
  return out;
}

}  // namespace

void RecordExistence(TArticle* article, int stateBit, std::string_view volume, std::string_view directory,
                     std::string_view foundName, int32_t foundSize) {
  TArticle* a = article;
  if (!a->Exist()) {
    // The whole flag word is compared, so a higher state bit outweighs all lower flags. On an
    // equal state any other set flag makes the word larger, and the earlier state stays.
    if (Bit(stateBit) < a->FFlags) return;
  } else {
    const int old = a->ExistState() + 24;
    if (old == stateBit && (stateBit == kSameNameDb || stateBit == kSameName)) {
      // Of two finds by name alone the one nearer the article's size wins, and a tie keeps the
      // old: at size 1000, a find of 1050 replaces a record of 900.
      if (std::llabs(static_cast<int64_t>(foundSize) - a->FFileSize) >=
          std::llabs(static_cast<int64_t>(a->Exist()->Size) - a->FFileSize))
        return;
    } else if (Bit(stateBit) < a->FFlags) {
      return;
    }
  }
  SetState(a, stateBit);
  TExistRec& r = EnsureExist(a);
  r.Volume = std::string(volume);
  r.Dir = std::string(directory);
  r.FileName = stateBit >= kSameNameDb ? std::string(StrView(a->FFileName)) : std::string(foundName);
  r.Size = foundSize;
}

void ApplyExistMatch(TArticle* article, std::string_view volume, std::string_view directory, int tolerance,
                     int32_t foundSize, std::string_view foundName) {
  TArticle* a = article;
  const bool db = !volume.empty();
  const bool sizeHit = foundSize == a->FFileSize && (a->FFlags & afExactSize);
  const bool nameHit = TextCompare(foundName, StrView(a->FFileName)) == 0;
  int state = 0;
  if (sizeHit && !nameHit) {
    state = db ? kSameSizeDb : kSameSize;
    if (!(a->FFlags & afExactName)) {
      const std::string subject = a->GetSubject();
      const size_t pos = TextPos(foundName, subject);
      // TextPos counts from 1, so subject[pos - 2] is the character before the hit. A letter or
      // digit there means a longer name: "bar.rar" is refused inside "foobar.rar".
      if (pos > 0 && (pos == 1 || !IsAlnum(subject[pos - 2]))) {
        a->FFlags |= afExactName;
        a->FFileName = std::string(foundName);
        a->FFlags &= ~afTokenized;
        ParseSubject(*a, subject);
        state = db ? kNameSizeDb : kNameSize;
        if (a->IsMultiPart() && (a->FFlags & afTokenized))
          for (TArticle* p = a->PrevPart(); p; p = p->PrevPart()) {
            p->FFileName = a->FFileName;
            p->FSubject = a->FSubject;
            p->FFlags |= afTokenized;
          }
      }
    }
  } else if (nameHit && !sizeHit) {
    const int64_t have = a->FFileSize, found = foundSize;
    // Without an exact size, a found size that fits is adopted as exact, which lifts the match to
    // name and size.
    if (!(a->FFlags & afExactSize) && SizeFits(have, found)) {
      a->FFlags = (a->FFlags | afExactSize | afExactName) & ~afApproxSize;
      a->FFileSize = foundSize;
      state = db ? kNameSizeDb : kNameSize;
    } else if (tolerance == -1) {
      // A tolerance of -1 turns off matches by name alone.
      return;
    } else if (have > found && have * tolerance / 100 < have - found) {
      // The shortfall may be tolerance percent of the article's size: at 10000 and 10 percent,
      // 9000 passes and 8999 does not.
      return;
    } else if (have < found && found * tolerance / 100 + 1024 < found - have) {
      // A larger find gets 1024 bytes beyond the percentage of its own size: against 10000, 12000
      // passes (2224 allowed, 2000 over) and 13000 fails (2324 allowed, 3000 over).
      return;
    } else {
      a->FFlags |= afExactName;
      state = db ? kSameNameDb : kSameName;
    }
  } else if (sizeHit && nameHit) {
    a->FFlags |= afExactName;
    state = db ? kNameSizeDb : kNameSize;
  }
  if (state) RecordExistence(a, state, volume, directory, foundName, foundSize);
}

bool ApplyWantMatch(TArticle* article, std::string_view /*volume*/, std::string_view /*directory*/, bool autoMark,
                    int32_t foundSize) {
  TArticle* a = article;
  if (!SizeFits(a->FFileSize, foundSize)) return false;
  // Must run before afByFileCheck is set below, so that an article flagged by an earlier check is
  // not marked again.
  if ((a->FFlags & (afDownloaded | afMarked | afRead | afByFileCheck)) ||
      (a->IsMultiPart() && !(a->FFlags & afAllParts)))
    autoMark = false;
  a->FFlags |= afWanted | afByFileCheck;
  if (!autoMark) return false;
  if (a->IsMultiPart()) {
    TArticle* p = a;
    // Steps back to the first part or to just after a downloaded one, then marks forward: with
    // part 2 of 5 downloaded, a call for part 5 marks 3, 4 and 5.
    while (TArticle* q = p->PrevPart()) {
      if (q->FFlags & afDownloaded) break;
      p = q;
    }
    for (; p; p = p->NextPart()) {
      p->FFlags |= afMarked;
      p->FPriority = 1;
    }
  }
  a->FFlags |= afMarked;
  a->FPriority = 1;
  return true;
}

void ApplyKillMatch(TArticle* article, int32_t foundSize) {
  if (!SizeFits(article->FFileSize, foundSize)) return;
  article->FFlags |= afKilled;
  article->ClearFlagAllParts(2);
  article->FFlags |= afByFileCheck;
}

void ApplyCsvSubdir(TArticle* article, std::string_view subdir, int32_t foundSize) {
  TArticle* a = article;
  if (StrLen(a->SubDir()) != 0 || (a->FFlags & (afDownloaded | afMarked)) || !SizeFits(a->FFileSize, foundSize))
    return;
  // The first character is dropped whatever it is; the empty test is needed because substr(1)
  // throws on an empty view.
  const std::string value = CleanSubdir(subdir.empty() ? subdir : subdir.substr(1));
  if (value.empty()) return;
  if (!a->IsMultiPart()) {
    a->SetSubDir(value);
    return;
  }
  TArticle* p = a;
  while (TArticle* n = p->NextPart()) p = n;
  while (TArticle* q = p->PrevPart()) {
    // Returning here leaves every part unchanged, as subdirectories are set only after this walk.
    if (p->FFlags & (afDownloaded | afMarked)) return;
    p = q;
  }
  for (; p; p = p->NextPart()) p->SetSubDir(value);
}

bool NumberedNameMatch(const TArticle* article, std::string_view found) {
  const std::string_view name = StrView(article->FFileName);
  if (name.size() < 6 || found.size() < 5) return false;
  if (name[name.size() - 4] != '.' || found[found.size() - 4] != '.') return false;
  int i = static_cast<int>(name.size()) - 5, j = static_cast<int>(found.size()) - 5;
  if (!IsDigit(name[i]) || name[i] != found[j]) return false;
  // Compares backwards from the digit before the dot and fails if the first difference is digit
  // against digit: "abc12.rar" matches "xyz12.rar" but not "abc02.rar".
  for (; i >= 0 && j >= 0; --i, --j) {
    if (name[i] == found[j]) continue;
    if (IsDigit(name[i]) && IsDigit(found[j])) return false;
    break;
  }
  // Only the first two extension characters count; the third may differ.
  const size_t e = name.size() - 3, f = found.size() - 3;
  return UpCase(name[e]) == UpCase(found[f]) && UpCase(name[e + 1]) == UpCase(found[f + 1]);
}

void RecordDownload(TArticle* article, std::string_view directory, std::string_view name, bool base64,
                    int32_t sizeSoFar, int32_t partSize) {
  TArticle* a = article;
  const uint32_t codeBit = base64 ? afBase64 : afUuencoded;
  if (partSize < 0) {
    Rename(a, name);
    a->FFlags &= ~(afUuencoded | afBase64);
    SetState(a, kSameName);
    KeepRecord(a, directory, sizeSoFar);
  } else if (a->IsMultiPart() && a->FPart == 1) {
    a->FPartSize = partSize;
    Rename(a, name);
    // Read after Rename, whose parse may change the flag; the later parts share this subject and
    // must agree with it.
    const bool tokenized = (a->FFlags & afTokenized) != 0;
    for (TArticle* p = a; p; p = p->NextPart()) {
      if (p != a) {
        p->FFileName = a->FFileName;
        p->FSubject = a->FSubject;
      }
      p->FFlags = tokenized ? p->FFlags | afTokenized : p->FFlags & ~afTokenized;
      p->FFlags = (p->FFlags & ~afSuspiciousSize) | afExactName | codeBit;
      FreeExist(p);
      SetState(p, kSameName);
    }
  } else if (a->IsMultiPart() && a->FPart == a->FParts) {
    a->FPartSize = partSize;
    for (TArticle* p = a; p && p->FPart != 0; p = p->PrevPart()) {
      p->FFlags = (p->FFlags & ~(afApproxSize | afSuspiciousSize)) | afExactSize;
      // The size given with the last part becomes that of each part back to the first; a part
      // numbered 0 ends the walk.
      p->FFileSize = sizeSoFar;
      KeepRecord(p, directory, sizeSoFar);
      SetState(p, kNameSize);
    }
  } else if (a->IsMultiPart()) {
    a->FPartSize = partSize;
    Rename(a, name);
    FreeExist(a);
    SetState(a, kSameName);
  } else {
    Rename(a, name);
    a->FFileSize = partSize;
    a->FFlags &= ~(afApproxSize | afSuspiciousSize | afExistMask);
    a->FFlags |= afExactName | afExactSize | Bit(kNameSize) | codeBit;
    KeepRecord(a, directory, a->FFileSize);
  }
}

}  // namespace skerry
