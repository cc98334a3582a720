#pragma once

// The group window's marking rules as plain functions over an article list: marking
// and unmarking rows and whole multi-part threads (the cases of MarkThreadCase, with the
// questions of a thread that is not complete), priorities and read marks. They take the list's article lock
// themselves, never hold it while a question is shown, and after an answer walk the
// thread again under the write lock, testing every part anew (a header merge or a part
// check may have run meanwhile). Questions go through Ui().dialogs.

#include <cstdint>
#include <string>
#include <vector>

namespace skerry {

class TArticle;
class TArtList;

inline constexpr const char* kMultiPartQuestion =
    "The selection contains multi-part articles. You can choose whether to download all parts or only selected "
    "parts. Do you wish to download all parts of all the selected articles (recommended!)?";
inline constexpr const char* kPartCheckRunning = "PartCheck has not finished yet! Please try again in a few seconds.";
inline constexpr const char* kLonelyPartQuestion =
    "Warning! This seems to be a multi-part article, but neither previous nor next part was found (perhaps the "
    "PartCheck has not been run yet)!! Do you wish to download only this single part?";
inline constexpr const char* kFirstPartMissing =
    "First part of the multipart thread was not found! Can not mark this thread!";
// The question of a thread with parts missing, naming the last part reached.
std::string MissingPartsQuestion(int part, int total);
// The warning of the disk-space test (sizes in KB, shown in whole MB).
std::string DiskSpaceWarning(const std::string& drive, int64_t markedKB, int64_t freeKB);

// Marking or unmarking rows one after another, thread by thread; holds the write lock
// between rows and lets go of it only for a question.
class TThreadWalk {
 public:
  TThreadWalk(TArtList& list, bool mark);
  ~TThreadWalk();
  TThreadWalk(const TThreadWalk&) = delete;
  TThreadWalk& operator=(const TThreadWalk&) = delete;

  // The rule for one row; false when the command stops (the part check has not run,
  // or the user cancelled).
  bool Row(TArticle* article);
  // Marks the article alone (outside thread mode), with or without the view request.
  void Single(TArticle* article, bool viewRequested);
  // Whether the row's article is marked (the lock is held).
  bool IsMarked(const TArticle* article);
 private:
  void Lock();
  void Unlock();
  TArtList& list_;
  const bool mark_;
  bool locked_ = false;
};

// The commands' walks over the selected articles (in row order). Each returns false
// when it stopped at a cancelled question or a part check that has not run.
// Mark: thread mode marks whole threads; view-requested sets flag 16 on what it marks
// (and clears it otherwise).
bool MarkRows(TArtList& list, const std::vector<TArticle*>& rows, bool threadMode, bool viewRequested);
// Unmark: every row's thread is unmarked.
bool UnmarkRows(TArtList& list, const std::vector<TArticle*>& rows);
// Article lock taken for reading.
bool AnyMultiPart(TArtList& list, const std::vector<TArticle*>& rows);
bool AnyMarked(TArtList& list, const std::vector<TArticle*>& rows);
bool AnyMarkedOrDownloaded(TArtList& list, const std::vector<TArticle*>& rows);
// Priority level 1..5 (the menu's -1..+3 plus 2) on every row, for a multi-part article
// on every part of its thread; true when one of the rows is marked (its level shows).
bool SetPriority(TArtList& list, const std::vector<TArticle*>& rows, uint8_t level);
// Sets or clears "Marked as read"; in single-row mode a multi-part article passes the
// change on to its previous parts.
void SetRead(TArtList& list, const std::vector<TArticle*>& rows, bool read, bool singleRow);

}  // namespace skerry
