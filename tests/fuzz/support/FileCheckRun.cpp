/*
 * Fills a list with four made-up files and checks it under four option sets, reading the views
 * back after each check. The results are discarded, so a run shows only crashes and sanitizer
 * reports.
 */
#include "support/FileCheckRun.h"

#include <memory>

#include "platform/Files.h"
#include "support/FuzzHome.h"

namespace skerry::fuzz {

void CheckSomeFiles(TCheckPlaces places) {
  THome& home = THome::Get();
  places.decodeDir = home.Path("check/");
  MakeDirectories(places.decodeDir);
  TFileList list;
  struct TLocal {
    const char* name;
    int32_t size;
  };
  for (const TLocal& l : {TLocal{"file.rar", 1000}, TLocal{"pic.jpg", 45}, TLocal{"Name With Spaces.r00", 1000},
                          TLocal{"a", 1}}) {
    auto item = std::make_unique<TFileItem>();
    item->Name = l.name;
    item->Dir = "/media/disk/pics";
    item->Size = l.size;
    list.Append(std::move(item));
  }
  list.SortByName();
  // The same list goes through each check in turn, so a later check starts from the state the
  // earlier one left.
  for (int options : {0, int{TFileList::kShowNameOnly}, int{TFileList::kSizeAlways},
                      TFileList::kShowNameOnly | TFileList::kSizeIfContentEqual}) {
    list.Check(places, TCheckUi{}, options);
    for (int view = TFileList::kViewAll; view <= TFileList::kViewKilled; ++view) (void)list.Select(view);
  }
}

}  // namespace skerry::fuzz
