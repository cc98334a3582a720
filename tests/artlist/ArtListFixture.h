#pragma once

#include <gtest/gtest.h>

#include <string>

#include "articles/ArtList.h"
#include "support/TempProgramDir.h"

namespace skerry::test {

// An article list on a group of its own in a fresh program directory; the list
// is freed (and its cache written) by Close or at the end of the test.
class ArtListTest : public ::testing::Test {
 protected:
  ArtListTest() {
    group.Name = "alt.test";
    group.Flags = group.Flags.load() & ~(1u << kGfFileCheck);
    Open();
  }
  // A list freshly created for the group, shown by the fixture's window.
  void Open() { list = new TArtList(&group, &window); }
  ~ArtListTest() override { Close(); }
  void Close() {
    if (!list) return;
    // Wait for worker threads (their end handlers run on this thread).
    home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000);
    list->RemoveWindow(&window);  // the last window: frees the list and writes the cache
    list = nullptr;
  }
  // A multi-part article; `from` and `subject` are the values all parts of one file share.
  TArticle* Part(const std::string& id, uint16_t part, uint16_t parts, int32_t partSize,
                 const std::string& subject = "file.rar \x04", const std::string& from = "poster") {
    auto* a = new TArticle;
    a->FMessageID = id;
    a->FSubject = subject;
    a->FFrom = from;
    a->FFileName = "file.rar";
    a->FPart = part;
    a->FParts = parts;
    a->FPartSize = partSize;
    a->FFlags = parts >= 2 ? afMultiPart | afTokenized : afAllParts;
    a->SetServerNumber(0, ++number);
    Add(a);
    return a;
  }
  void Add(TArticle* a) {
    TWriteLock l(list->ListLock());
    list->AppendItem(a);
    list->SortItems();
  }
  // Runs a part check on this thread.
  void PartCheck();

  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  };
  TTempProgramDir home;
  TNullWindow window;
  TGroup group;
  TArtList* list = nullptr;
  int32_t number = 0;
};

}  // namespace skerry::test
