#pragma once

// Group window command tests: the fixture of the window tests with every part on a row
// of its own, and helpers that select articles by their Message-ID number, type keys
// into the grid and read the marks back from the list.

#include <QTest>
#include <set>

#include "filters/Killer.h"
#include "filters/PatternLists.h"
#include "foundation/IniFile.h"
#include "ui/common/ShortCuts.h"
#include "ui/group/GroupCommands.h"
#include "ui/group/GroupWinFixture.h"

namespace skerry::test {

// The subjects of a thread's parts, `parts` of `total` with one file name.
inline std::vector<TTestArticle> Thread(const std::string& title, const std::string& name, std::vector<int> parts,
                                        int total, uint32_t flags = 0) {
  std::vector<TTestArticle> a;
  for (int p : parts)
    a.push_back({title + " - \"" + name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")",
                 "poster <p@example.invalid>", 40000 + p, flags});
  return a;
}

inline void Append(std::vector<TTestArticle>& to, const std::vector<TTestArticle>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

class CommandsTest : public GroupWinTest {
 protected:
  CommandsTest() {
    group->HideFlags &= ~afSecondaryPart;                     // every part on a row of its own
    group->Flags = group->Flags.load() & ~(1u << kGfFileCheck);  // nothing else touches the flags
    gGlobalFlags &= static_cast<uint8_t>(~kGfNoConfirmations);
  }
  ~CommandsTest() override {
    CloseAll();
    gGlobalFlags &= static_cast<uint8_t>(~kGfNoConfirmations);
    TGroupCommands::SetInputBox(nullptr);
    delete gExeMatcher;
    gExeMatcher = nullptr;
    delete gKiller;
    gKiller = nullptr;
    FreeShortCuts();
  }

  int RowOf(TfrmGroupWin* w, int id) {
    const std::vector<int> ids = RowIds(w);
    for (size_t r = 0; r < ids.size(); ++r)
      if (ids[r] == id) return static_cast<int>(r);
    ADD_FAILURE() << "no row shows article " << id;
    return -1;
  }
  // Selects the rows from the one showing `from` to the one showing `to`.
  void Select(TfrmGroupWin* w, int from, int to = -1) {
    const int a = RowOf(w, from), b = RowOf(w, to < 0 ? from : to);
    w->Grid()->SelectRange(std::min(a, b), std::max(a, b));
  }
  void Type(TfrmGroupWin* w, const QString& keys) {
    QTest::keyClicks(w->Grid(), keys);
    Settle(w);
  }
  // Message-ID numbers of the list's articles that have all of `mask`.
  std::set<int> IdsWith(TfrmGroupWin* w, uint32_t mask) {
    std::set<int> ids;
    TArtList* list = w->List();
    TReadLock l(list->ListLock());
    TReadLock art(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TArticle* a = list->Item(i);
      if ((a->FFlags & mask) == mask) ids.insert(std::stoi(std::string(a->FMessageID.view().substr(1))));
    }
    return ids;
  }
  uint32_t FlagsOf(TfrmGroupWin* w, int id) {
    TReadLock art(w->List()->ArtLock());
    return Find(w, id)->FFlags;
  }
  void SetFlags(TfrmGroupWin* w, int id, uint32_t set, uint32_t clear = 0) {
    TWriteLock art(w->List()->ArtLock());
    TArticle* a = Find(w, id);
    a->FFlags = (a->FFlags & ~clear) | set;
  }
  std::vector<std::string> Texts() { return home.dialogs.Texts(); }
  void MakeExeMatcher() {
    gExeMatcher = new TExeMatcher;
    gExeMatcher->Load(*gTIni);
  }
};

}  // namespace skerry::test
