// skr scan DIR [--group G] [--name-only] [--size never|content|always] [--subdirs]:
// the directory scanner's check of local files, one JSON object per file.

#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "filecheck/FileList.h"
#include "groups/Group.h"

using namespace skerry;

namespace {

// Runs the directory scanner from the command line. The options become a TFileList bit mask, Load
// collects the files of the directory, Check compares them by the settings of one group, and the
// loop prints what Check left in each item. The session has to be open before the group is looked
// up. Messages from Check go to standard error, which keeps standard output pure JSON.
int CmdScan(const skr::TArgs& in) {
  skr::TArgs args = in;
  const auto groups = skr::TakeOption(args, "--group");
  const auto sizes = skr::TakeOption(args, "--size");
  const bool nameOnly = skr::TakeFlag(args, "--name-only");
  const bool subdirs = skr::TakeFlag(args, "--subdirs");
  if (args.size() != 1 || groups.size() > 1 || sizes.size() > 1) return skr::UsageError();
  // The name and size choices are separate bits: --name-only with --size always gives
  // kShowNameOnly | kSizeAlways. The size choice "never" sets no bit, the same as leaving --size
  // out.
  int options = nameOnly ? TFileList::kShowNameOnly : 0;
  if (!sizes.empty()) {
    if (sizes[0] == "content")
      options |= TFileList::kSizeIfContentEqual;
    else if (sizes[0] == "always")
      options |= TFileList::kSizeAlways;
    else if (sizes[0] != "never")
      return skr::UsageError();
  }
  skr::TSession session;
  // DEFAULT is looked up like a subscribed group, so its settings serve when no group is given.
  const std::string name = groups.empty() ? "DEFAULT" : groups[0];
  const TGroup* group = gSubList->Find(name);
  if (!group) {
    std::cerr << "skr: not a subscribed group: " << name << "\n";
    return 1;
  }
  TFileList list;
  std::string longest;
  list.Load(args[0], subdirs, longest);
  list.Check(*group, TCheckUi{[](std::string_view s) { std::cerr << s << "\n"; }, nullptr}, options);
  for (size_t i = 0; i < list.Count(); ++i) {
    const TFileItem& f = list.Item(i);
    skr::TJsonObject o;
    o.Add("dir", f.Dir).Add("name", f.Name).Add("size", static_cast<int64_t>(f.Size));
    // Exist is null when no existing file was matched. State 0 and empty strings then stand in, so
    // every object has the same keys.
    o.Add("state", f.Exist ? static_cast<int>(f.Exist->State) : 0);
    o.Add("match", f.Exist ? f.Exist->Path : std::string());
    o.Add("volume", f.Exist ? f.Exist->Volume : std::string());
    // These come from the item's own flags, not from Exist, so a file without a match can still be
    // reported as killed or wanted.
    o.Add("killed", (f.Flags & TFileItem::kKilled) != 0).Add("wanted", (f.Flags & TFileItem::kWanted) != 0);
    std::cout << o.Text() << "\n";
  }
  return 0;
}

}  // namespace

SKR_COMMAND("scan", CmdScan, "check local files as the directory scanner does",
            "skr scan [--group GROUP] [--name-only] [--size never|content|always] [--subdirs] DIR",
            "Prints one JSON object per file of DIR: its size, whether it exists elsewhere\n"
            "(state and match, by the group's file-check settings), killed or wanted.\n"
            "\n"
            "  --group GROUP  the group whose settings are used (default DEFAULT)\n"
            "  --name-only    show name-only matches\n"
            "  --size never|content|always\n"
            "                 when a file of the same size counts as existing: never,\n"
            "                 when the contents match, or always (default never)\n"
            "  --subdirs      include subdirectories\n");
