/*
 * Looks for the files of listed articles on disk, in the removable drive database and in CSV
 * lists, and updates the articles it finds. Run holds a global lock around Execute, which builds
 * two sorted indexes, names_ and sizes_, and then goes through the sources in a fixed order.
 * Directory and database entries go through Match, while ReadList handles CSV lines itself
 * according to the kind of list. Articles are changed under the list's write lock, and the stop
 * flag is polled between steps. TFileCheck runs all this as a worker thread.
 */
#include "filecheck/FileCheck.h"

#include <algorithm>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "articles/Results.h"
#include "filecheck/CsvReader.h"
#include "filecheck/DriveDb.h"
#include "filecheck/FileCheckHost.h"
#include "foundation/ErrorLog.h"
#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "foundation/StackTrace.h"
#include "foundation/Synchronizer.h"
#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

namespace {
constexpr int kFlagSubfolders = 9;
constexpr int kFlagRemovableDb = 11;
constexpr int kFlagAutoDownload = 15;
constexpr int kFlagNameOnly = 19;
constexpr int kFlagSizeOnly = 20;
constexpr int kFlagCsvSubdir = 27;

std::string WithSlash(std::string d) {
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}
bool IsCsvName(std::string_view n) { return n.size() >= 4 && TextCompare(n.substr(n.size() - 4), ".csv") == 0; }
std::string_view BaseName(std::string_view p) {
  const size_t s = p.rfind('/');
  return s == std::string_view::npos ? p : p.substr(s + 1);
}
}  // namespace

// One mutex for the whole process, created on the first call, so runs on different lists wait for
// each other.
std::mutex& FileCheckLock() {
  static std::mutex lock;
  return lock;
}

// tolerance_ is computed from places_, not from the moved-from parameter, so places_ has to be
// declared before it in the class. Without kFlagNameOnly, sizeDiff is ignored and -1 is handed to
// the match functions.
TFileCheckRun::TFileCheckRun(TCheckHost& list, TCheckPlaces places)
    : list_(list), places_(std::move(places)), tolerance_(places_.Has(kFlagNameOnly) ? places_.sizeDiff : -1) {}

bool TFileCheckRun::Run(const std::atomic<bool>& terminated) {
  // Only the address is kept, so the flag must outlive the run.
  terminated_ = &terminated;
  {
    std::lock_guard<std::mutex> lock(FileCheckLock());
    try {
      Execute();
    } catch (const ESkrError& e) {
      // Errors end the run but do not leave Run. Marks set before the error are still announced
      // below. ESkrError has its own handler because it carries the frames to be logged.
      const std::string text = std::string("Exception ") + e.what() + " in FileCheck!";
      list_.SetStatus(text);
      LogError(text + "\r\n" + StackTraceText(e.Frames()));
    } catch (const std::exception& e) {
      const std::string text = std::string("Exception ") + e.what() + " in FileCheck!";
      list_.SetStatus(text);
      LogError(text + "\r\n" + StackTraceText());
    }
    // Reached after an error too, so no article pointers are kept beyond the run.
    names_.clear();
    sizes_.clear();
  }
  if (marked_) {
    list_.SetCountsDirty();
    if (gArtListLinks.Dispatch) gArtListLinks.Dispatch();
  }
  list_.SetStatus("");
  return marked_;
}

void TFileCheckRun::Execute() {
  names_ = list_.SelectWork(kSelectLastParts, 0, afExpired | kHideNoFileName);
  if (names_.empty()) return;
  {
    for (TArticle* a : names_) {
      // Taken anew for each article, so other threads can get at the list in between.
      TWriteLock lock(list_.ArtLock());
      a->ClearExistence();
      // Only marks that carry afByFileCheck are taken back; an article killed or wanted in another
      // way keeps its flags.
      if (a->FFlags & afByFileCheck) a->FFlags &= ~(afKilled | afWanted | afByFileCheck);
    }
    TReadLock lock(list_.ArtLock());
    // NameRange searches with the same TextCompare; a different order here would make it miss
    // articles.
    std::sort(names_.begin(), names_.end(),
              [](const TArticle* a, const TArticle* b) { return TextCompare(a->FFileName.view(), b->FFileName.view()) < 0; });
    if (places_.Has(kFlagSizeOnly)) {
      // Stays empty without kFlagSizeOnly, which turns SizePass off.
      for (TArticle* a : names_)
        if (a->FFlags & afExactSize) sizes_.push_back(a);
      std::sort(sizes_.begin(), sizes_.end(),
                [](const TArticle* a, const TArticle* b) { return a->FFileSize < b->FFileSize; });
    }
  }
  const bool subdirs = places_.Has(kFlagSubfolders);
  const std::string decode = WithSlash(places_.decodeDir);
  if (subdirs && !places_.extraDirs.empty()) {
    // With subfolders on, a decode directory inside an extra one is left to that directory's scan
    // instead of being gone through twice.
    if (!InsideExtraDir(decode, places_.extraDirs)) ScanDir(decode, true);
  } else {
    ScanDir(decode, subdirs);
  }
  for (const auto& d : places_.extraDirs) {
    if (terminated_->load()) break;
    if (DirectoryExists(d)) ScanDir(WithSlash(d), subdirs);
  }
  if (places_.Has(kFlagRemovableDb) && !terminated_->load()) {
    const std::string db = gProgramDir + places_.remDbName;
    if (FileExists(db)) ScanDatabase(db);
  }
  // The order matters: an article that reaches state 5 through a scan or an exist list is passed
  // over by the kill and want lists.
  const std::pair<const std::vector<std::string>*, TKind> lists[] = {
      {&places_.fccsv, TKind::Exist}, {&places_.kcsv, TKind::Kill}, {&places_.wcsv, TKind::Want}};
  for (const auto& [masks, kind] : lists)
    for (const auto& mask : *masks)
      for (const auto& path : ExpandFileMask(mask)) {
        if (terminated_->load()) return;
        ReadList(path, kind);
      }
}

// Gives the half-open index range of the articles with this name in names_. For a, b, b, c the
// name b gives 1 and 3; a name that is not there gives two equal indexes, so loops over the range
// do nothing.
std::pair<size_t, size_t> TFileCheckRun::NameRange(std::string_view name) const {
  auto lo = std::lower_bound(names_.begin(), names_.end(), name, [](const TArticle* a, std::string_view n) {
    return TextCompare(a->FFileName.view(), n) < 0;
  });
  auto hi = lo;
  while (hi != names_.end() && TextCompare((*hi)->FFileName.view(), name) == 0) ++hi;
  return {static_cast<size_t>(lo - names_.begin()), static_cast<size_t>(hi - names_.begin())};
}

void TFileCheckRun::Match(std::string_view name, int32_t size, std::string_view volume, std::string_view dir) {
  // Held through both passes, so SizePass sees the states the name pass has just set and does not
  // match a settled article again.
  TWriteLock lock(list_.ArtLock());
  const auto [lo, hi] = NameRange(name);
  for (size_t i = lo; i < hi; ++i)
    if (names_[i]->ExistState() < 5) ApplyExistMatch(names_[i], volume, dir, tolerance_, size, name);
  SizePass(name, size, volume, dir);
}

void TFileCheckRun::SizePass(std::string_view name, int32_t size, std::string_view volume, std::string_view dir) {
  if (sizes_.empty()) return;
  // Relies on sizes_ being sorted by size. Among 100, 200, 200, 300 a file of 200 bytes visits the
  // two middle articles, and NumberedNameMatch must accept the name as well. The caller holds the
  // write lock.
  auto it = std::lower_bound(sizes_.begin(), sizes_.end(), size,
                             [](const TArticle* a, int32_t s) { return a->FFileSize < s; });
  for (; it != sizes_.end() && (*it)->FFileSize == size; ++it)
    if ((*it)->ExistState() < 5 && NumberedNameMatch(*it, name))
      ApplyExistMatch(*it, volume, dir, tolerance_, size, name);
}

void TFileCheckRun::ScanDir(const std::string& dir, bool subdirs) {
  // The visited set covers one top directory and everything below it; the next top directory
  // starts with a new one.
  TVisitedDirs visited;
  ScanDir(dir, subdirs, visited);
}

void TFileCheckRun::ScanDir(const std::string& dir, bool subdirs, TVisitedDirs& visited) {
  // dir must end with '/', because file and subdirectory names are appended to it directly.
  if (!visited.Enter(dir)) return;
  list_.SetStatus("Checking for files in " + dir + " ...");
  std::vector<std::string> subs, csvs;
  ListDirectory(dir, [&](const char* name, bool isDir, int64_t size, time_t, unsigned) {
    // This return cannot end the listing; the remaining entries are just ignored.
    if (terminated_->load(std::memory_order_relaxed)) return;
    if (isDir) {
      if (subdirs && name[0] != '.') subs.emplace_back(name);
      return;
    }
    // Match takes a 32-bit size, so larger files are passed over, as are empty ones.
    if (size <= 0 || size > INT32_MAX) return;
    Match(name, static_cast<int32_t>(size), {}, dir);
    if (places_.Has(kFlagCsvSubdir) && IsCsvName(name)) csvs.emplace_back(name);
  });
  // Lists and subdirectories wait until the listing is done, so the files of this directory are
  // matched first.
  for (const auto& c : csvs) ReadList(dir + c, TKind::Subdir);
  for (const auto& s : subs) {
    if (terminated_->load()) return;
    ScanDir(dir + s + "/", subdirs, visited);
  }
}

void TFileCheckRun::ScanDatabase(const std::string& path) {
  list_.SetStatus("Checking for files in the removable drive database ...");
  TDriveDbReader r;
  if (!r.Open(path)) return;
  std::string dir, label;
  // The stop flag is tested before each record. An error raised by a damaged database passes
  // through to Run and ends the check, so the CSV lists are not read.
  for (TDriveDbReader::TKind k; !terminated_->load() && (k = r.Next()) != TDriveDbReader::TKind::End;) {
    if (k == TDriveDbReader::TKind::Volume) {
      label = r.Label().empty() ? "Unnamed" : r.Label();
      list_.SetStatus("Checking " + places_.remDbName + " in " + label + "...");
    } else if (k == TDriveDbReader::TKind::Directory) {
      dir = WithSlash(r.Name());
    } else if (r.Size() <= INT32_MAX) {
      // File records carry no path; label and dir come from the last volume and directory items.
      Match(r.Name(), static_cast<int32_t>(r.Size()), label, dir);
    }
  }
}

void TFileCheckRun::ReadList(const std::string& path, TKind kind) {
  list_.SetStatus("Checking for files in " + path + " ...");
  TCsvReader r;
  if (!r.Open(path)) return;
  const bool subdirs = places_.Has(kFlagCsvSubdir) && TextCompare(BaseName(path), "SKR.csv") != 0;
  const bool autoMark = places_.Has(kFlagAutoDownload);
  TCsvLine line;
  while (r.Next(line)) {
    if (terminated_->load(std::memory_order_relaxed)) return;
    // Taken per line, so a long list does not block other threads from start to end.
    TWriteLock lock(list_.ArtLock());
    const auto [lo, hi] = NameRange(line.name);
    // A line without a name match is still of use in an exist list, where SizePass may find an
    // article by its size.
    if (lo == hi && (kind != TKind::Exist || sizes_.empty())) continue;
    if (subdirs)
      for (size_t i = lo; i < hi; ++i) ApplyCsvSubdir(names_[i], line.dir, line.size);
    for (size_t i = lo; i < hi; ++i) {
      TArticle* a = names_[i];
      if (a->ExistState() >= 5) continue;
      switch (kind) {
        case TKind::Exist:
          ApplyExistMatch(a, path, line.dir, tolerance_, line.size, line.name);
          break;
        case TKind::Want:
          // Want lists alone set marked_, which makes Run refresh the counts and dispatch the
          // article links.
          if (ApplyWantMatch(a, path, line.dir, autoMark, line.size)) marked_ = true;
          break;
        case TKind::Kill:
          ApplyKillMatch(a, line.size);
          break;
        // Nothing left to do: the loop above has already applied the directory.
        case TKind::Subdir:
          break;
      }
    }
    if (kind == TKind::Exist) SizePass(line.name, line.size, path, line.dir);
  }
}

// ---------------------------------------------------------------- the stage

TFileCheck::TFileCheck(TArtList* list, TCheckPlaces places) : TWorkerThread(list), FRun(*list, std::move(places)) {}

TFileCheck* TFileCheck::Start(TArtList* list) {
  // The places are collected in the calling thread before the worker starts; a list without a
  // group gets the defaults.
  TCheckPlaces places = list->Group() ? TCheckPlaces::FromGroup(*list->Group()) : TCheckPlaces{};
  auto* t = new TFileCheck(list, std::move(places));
  // Qualified because the static Start of this class hides the inherited one.
  t->TWorkerThread::Start();
  return t;
}

// The result can be dropped, as Run has already passed the changes on to the list.
void TFileCheck::Execute() { FRun.Run(StopRequest()); }

int TFileCheck::NextStage() const { return kNextAfterFileCheck; }

}  // namespace skerry
