/*
 * Works out texts and choices for the article list without touching any window: the properties
 * text, the messages for missing or deleted files, the download subdirectory and the state of the
 * popup menu. The functions share no state and take what they need from the article and their
 * arguments. Those that concern a multi-part article walk its parts through PrevPart and NextPart.
 * ApplySubDir is the one that changes articles.
 */
#include "ui/group/ArticleTools.h"

#include <algorithm>

#include "articles/Article.h"
#include "decode/ArticleScan.h"
#include "foundation/Utils.h"
#include "groups/Group.h"

namespace skerry {

namespace {
// Limits each walk along the parts, so that a chain linked in a circle still comes to an end.
constexpr int kMaxChain = 65536;

std::string Lower(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters alone, independent of the locale; the bytes of multi-byte UTF-8
  // characters pass through unchanged.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}
}  // namespace

std::string DownloadDirectory(const TGroup& group) {
  std::string dir = group.DecodeDirectory();
  // An empty directory stays empty; with a slash added it would mean the root of the file system.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string PropertiesText(const TArticle& a, const std::string& groupName, const std::string& downloadDir,
                           const std::vector<TServerColumn>& servers, const std::string& dateText) {
  std::string t;
  if (!a.FFrom.empty()) t += "From: " + std::string(a.FFrom.view()) + "\n";
  t += "Newsgroup: " + groupName + "\n";
  t += "Subject: " + a.GetSubject() + "\n";
  t += "Message-ID: " + std::string(a.FMessageID.view()) + "\n";
  if (a.FDate != 0) t += "Date: " + dateText + "\n";
  t += "Article size: " + std::to_string(a.EncodedSize()) + " bytes\n";
  t += "File name: " + std::string(a.DisplayName());
  if (!(a.FFlags & afExactName)) t += " (Uncertain)";
  t += "\nFile size: " + std::to_string(a.FFileSize) + " bytes";
  // Approximate takes precedence over exact; a size with neither flag is called estimated.
  if (a.FFlags & afApproxSize)
    t += " (Approximate)";
  else if (!(a.FFlags & afExactSize))
    t += " (Estimated)";
  t += "\n";

  std::string flags = "Flags:";
  const int state = a.ExistState();
  auto add = [&](int bit) {
    if (a.FFlags & (1u << bit)) flags += " " + std::string(ArticleFlagName(bit)) + ",";
  };
  for (int bit = 0; bit <= 7; ++bit) add(bit);
  add(10);
  add(11);
  if (state > 0) flags += " " + std::string(ExistStateName(state)) + ",";
  add(14);
  add(15);
  // Each name brings its own comma, so the last one is cut off: "Flags: A, B," becomes "Flags: A,
  // B". With no names the text ends in a colon and stays whole.
  if (flags.back() == ',') flags.pop_back();
  t += flags + "\n";

  t += "Article#: ";
  // The number 0 stands for a server without one for this article, which is then left out.
  for (const TServerColumn& s : servers)
    if (const int32_t n = a.ServerNumber(s.index); n != 0) t += s.name + ":" + std::to_string(n) + " ";
  t += "\n";

  // The odd states name a volume and look up their path without the download directory; the even
  // ones use that directory. State 0 has no path and prints no line.
  const bool inDb = state == 1 || state == 3 || state == 5;
  const std::string path = state > 0 ? a.ExistPath(inDb ? std::string() : downloadDir) : std::string();
  const std::string size = " (" + std::to_string(a.ExistSize()) + " bytes)";
  const std::string volume = "\"" + a.ExistVolume() + "\"";
  switch (state) {
    case 1:
    case 3: t += "Possible match on " + volume + " in " + path + size + "\n"; break;
    case 2:
    case 4: t += "Possible match in " + path + size + "\n"; break;
    case 5: t += "Exists on " + volume + " in " + path + size + "\n"; break;
    case 6: t += "Exists in " + path + size + "\n"; break;
    default: break;
  }
  if (a.IsMultiPart()) t += "Part=" + std::to_string(a.FPart) + "/" + std::to_string(a.FParts);
  // The line break ends the part line, or leaves a blank line for a single-part article. The
  // subdirectory is appended directly, which relies on downloadDir ending in "/" as
  // DownloadDirectory returns it.
  t += "\nDownload directory: " + downloadDir + std::string(a.SubDir().view());
  return t;
}

std::string MissingFileMessage(const TArticle& a, const std::string& path) {
  bool downloaded = (a.FFlags & afDownloaded) != 0;
  bool marked = (a.FFlags & afMarked) != 0;
  if (a.IsMultiPart()) {
    const TArticle* p = &a;
    // The article may be any part, so the walk first goes back until part 0 or a part with nothing
    // before it.
    for (int n = 0; n < kMaxChain && p->FPart != 0; ++n) {
      const TArticle* q = p->PrevPart();
      if (!q) break;
      p = q;
    }
    // Going forward, it stops at the first marked part or at the last one, so the test after the
    // loop tells whether a marked part was found. Marked outranks downloaded in the choice of
    // message.
    for (int n = 0; n < kMaxChain; ++n) {
      if (p->FFlags & afDownloaded) downloaded = true;
      if (p->FFlags & afMarked) break;
      const TArticle* q = p->NextPart();
      if (!q) break;
      p = q;
    }
    marked = (p->FFlags & afMarked) != 0;
  }
  if (marked) return "Wait until all the parts have been downloaded before trying to execute the file!";
  if (downloaded)
    return "This article has been downloaded, but the downloaded file does not exist (it might have been deleted or "
           "moved).";
  return "File " + path + " does not exist (it might have been deleted or moved).";
}

std::string DeleteQuestion(int n, int readOnly, const std::string& path) {
  if (n == 1) {
    if (readOnly > 0) return "Are you sure you want to delete the read-only file \"" + path + "\"?";
    return "Are you sure you want to delete the file \"" + path + "\"?";
  }
  if (readOnly == 0) return "Are you sure you want to delete all the selected " + std::to_string(n) + " files?";
  return "Are you sure you want to delete all the selected " + std::to_string(n) + " files (of which " +
         std::to_string(readOnly) + " are read-only)?";
}

namespace {
// Every component of a cleaned name on its own ("." and ".." dropped, so nothing leads
// out of the download directory), without blanks at its ends; each ends in "/".
std::string SubDirOf(std::string s) {
  if (s.find_first_not_of(' ') == std::string::npos) return {};
  SafeFileName(s, true);
  std::string trimmed;
  size_t from = 0;
  while (from <= s.size()) {
    size_t to = s.find('\\', from);
    if (to == std::string::npos) to = s.size();
    std::string part = s.substr(from, to - from);
    const size_t b = part.find_first_not_of(' ');
    part = b == std::string::npos ? std::string() : part.substr(b, part.find_last_not_of(' ') - b + 1);
    if (!part.empty()) trimmed += part + '\\';
    from = to + 1;
  }
  return CleanSubDir(trimmed);
}
}  // namespace

std::string CleanDownloadSubDir(std::string_view text) {
  // A typed name: what a file system or a shell treats specially goes, the delimiters
  // stay (both forms).
  std::string s(text);
  // SubDirOf splits at the backslash alone, so "a/b" has to become "a\b" first to count as two
  // components.
  std::replace(s.begin(), s.end(), '/', '\\');
  return SubDirOf(std::move(s));
}

std::string ProposedSubDir(const TArticle& a) {
  // A subdirectory already set is offered as it stands; the subject serves when there is none.
  if (!a.SubDir().empty()) return std::string(a.SubDir().view());
  // A "/" in a subject ("[1/2]") is no delimiter: it goes with the other specials.
  return SubDirOf(std::string(a.FSubject.view()));
}

bool ApplySubDir(TArticle* a, const std::string& subDir) {
  if (!a->IsMultiPart()) {
    a->SetSubDir(subDir);
    return true;
  }
  // Goes to the last part, then back to the front while looking for marks. A mark met there
  // returns false before any part was altered, so a refused call leaves the chain as it was.
  TArticle* p = a;
  for (int n = 0; n < kMaxChain; ++n) {
    TArticle* q = p->NextPart();
    if (!q) break;
    p = q;
  }
  for (int n = 0; n < kMaxChain; ++n) {
    TArticle* q = p->PrevPart();
    if (!q) break;
    if (p->FFlags & afMarked) return false;
    p = q;
  }
  // p stands at the front of the chain now, and the same subdirectory is set on the parts from
  // there on.
  for (int n = 0; p && n < kMaxChain; ++n, p = p->NextPart()) p->SetSubDir(subDir);
  return true;
}

// Looks for the text anywhere in the name and ignores case, so "PHOTO.JPG" and "a.jpeg" both match
// through ".jp".
bool FindIndexOffered(std::string_view displayName) {
  const std::string name = Lower(displayName);
  return name.find(".jp") != std::string::npos || name.find(".enc") != std::string::npos ||
         name.find(".zip") != std::string::npos;
}

TPopupState PopupState(const TArticle* a, bool fileExists, bool fileNameColumn) {
  TPopupState s;
  // Without an article the menu state keeps the defaults of TPopupState.
  if (!a) return s;
  const bool marked = (a->FFlags & afMarked) != 0;
  s.mark = s.unmark = true;
  s.findIndex = FindIndexOffered(a->DisplayName());
  s.defaultItem = marked ? TPopupState::kUnmark : TPopupState::kMark;
  s.editSubject = !marked;
  if (fileExists) {
    s.execute = s.erase = true;
    // Executing replaces marking as the default item when the file exists and either the click was
    // in the file name column or the article is flagged as downloaded.
    if (fileNameColumn || (a->FFlags & afDownloaded)) s.defaultItem = TPopupState::kExecute;
  }
  return s;
}

}  // namespace skerry
