// skr nzb import / export: NZB files into the article lists of the subscribed
// groups (as articles marked for download), and threads of a group's cache out
// as an NZB file.

#include <fnmatch.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/ArtList.h"
#include "articles/Nzb.h"
#include "foundation/MainQueue.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"

using namespace skerry;

namespace {

// Carries postings from an NZB file into the article lists of groups, and from a group's list back
// out as an NZB document. CmdNzb takes the timeout and passes the remaining arguments to Import or
// Export, with the sub-command word still at index 0. Both get a list through OpenFromCache, work
// on it, and hand it to Close when the work is done. The waits in between run the main queue until
// the list's background stages have ended or the timeout is over.
constexpr uint32_t kDefaultTimeoutMs = 600000;

// Needs Ui().main to be a TMainQueue, because the waits call RunUntil through that type.
TMainQueue& Queue() { return *dynamic_cast<TMainQueue*>(Ui().main); }

// A list wants a window to post to, and a command has none, so the messages are dropped. The
// object's address also serves to let go of the list through RemoveWindow.
struct TNullWindow : IWindowTarget {
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

// A group's list read from its cache, its part check done; none (after a message) when
// the part check did not end in time.
TArtList* OpenFromCache(TGroup* g, TNullWindow& window, uint32_t timeoutMs) {
  // The list is not deleted here. It is let go through RemoveWindow, either on the failure path
  // below or in Close.
  auto* list = new TArtList(g, &window);
  list->LoadCache();
  // An empty list ends the wait at once, as there are no parts to check. Otherwise the part check
  // must be done and no thread still running. The wait can also end by timeout, so the state is
  // tested again below.
  Queue().RunUntil([&] { return list->Count() == 0 || (list->Ready() && list->ThreadCount() == 0); }, timeoutMs);
  if (list->Count() > 0 && !list->Ready()) {
    skr::Say("PartCheck has not finished yet! Please try again in a few seconds.");
    list->RemoveWindow(&window);
    return nullptr;
  }
  return list;
}

// Lets go of the list once its background stages have ended; the cache is written when it is freed.
void Close(TArtList* list, TNullWindow& window, uint32_t timeoutMs) {
  Queue().RunUntil([&] { return list->ThreadCount() == 0; }, timeoutMs);
  list->RemoveWindow(&window);
}

int Import(skr::TArgs& args, uint32_t timeoutMs) {
  const auto groups = skr::TakeOption(args, "--group");
  // Two arguments remain: the word "import" and the file.
  if (args.size() != 2 || groups.size() > 1) return skr::UsageError();
  skr::TSession session;
  TGroup* given = nullptr;
  if (!groups.empty()) {
    given = gSubList->Find(groups[0]);
    // DEFAULT can be found by name but is not a subscription, so it is refused like an unknown
    // group.
    if (!given || given->IsDefault())
      return skr::Fail("\"" + groups[0] + "\" is not a subscribed group (skr subscribe GROUP subscribes to it)");
  }
  struct TOpen {
    // The list keeps a pointer to its window, so the window sits behind a unique_ptr: its address
    // stays the same when the vector grows and moves its entries.
    TArtList* list;
    std::unique_ptr<TNullWindow> window;
  };
  std::vector<TOpen> open;
  // ImportNzbFile calls this to get the list of a group. When opening fails, OpenFromCache has
  // already detached the window, so it may be destroyed on return.
  const auto listFor = [&](TGroup* g) -> TArtList* {
    auto window = std::make_unique<TNullWindow>();
    TArtList* list = OpenFromCache(g, *window, timeoutMs);
    if (list) open.push_back({list, std::move(window)});
    return list;
  };
  TNzbImportResult result;
  std::string error;
  if (!ImportNzbFile(args[1], given, listFor, result, error)) return skr::Fail(error);
  // Pairs result.groups[i] with open[i]. This needs ImportNzbFile to ask for each reported group's
  // list exactly once and to report the groups in that same order.
  for (size_t i = 0; i < result.groups.size(); ++i) {
    const auto& [group, n] = result.groups[i];
    // Read before Close, after which the list must not be used.
    const int32_t marked = open[i].list->MarkedCount();
    std::cout << skr::TJsonObject()
                     .Add("group", group->Name)
                     .Add("files", n.files)
                     .Add("articles", n.articles)
                     .Add("known", n.known)
                     .Add("incomplete", n.incomplete)
                     .Add("marked", marked)
                     .Text()
              << std::endl;
    if (n.incomplete > 0)
      skr::Say(group->Name + ": " + std::to_string(n.incomplete) +
               " files have parts missing and were not marked for download");
  }
  for (auto& o : open) Close(o.list, *o.window, timeoutMs);
  for (const auto& note : result.notes) skr::Say(note);
  if (result.groups.empty() && !result.skipped) skr::Say("the file lists no postings");
  // Skipped files give a failure status even when other files were imported.
  return result.skipped ? skr::kExitFailure : skr::kExitOk;
}

int Export(skr::TArgs& args, uint32_t timeoutMs) {
  const auto files = skr::TakeOption(args, "--file");
  if (args.size() != 2 || files.size() != 1) return skr::UsageError();
  skr::TSession session;
  TGroup* g = gSubList->Find(args[1]);
  if (!g || g->IsDefault())
    return skr::Fail("\"" + args[1] + "\" is not a subscribed group (skr subscribe GROUP subscribes to it)");
  TNullWindow window;
  TArtList* list = OpenFromCache(g, window, timeoutMs);
  if (!list) return skr::kExitFailure;
  if (list->Count() == 0) skr::Say("no articles in the cache of " + g->Name + " (skr sync GROUP fetches its headers)");
  std::vector<TArticle*> rows;
  int32_t n = 0;
  // Every article of the group, whatever the window's filters hide.
  list->SelectArticles(rows, kViewAll, "", n, TArtFilter{0, afExpired, 0, 0});
  TNzbDocument doc;
  {
    // Both locks, list first and then articles, cover the name matching and the building of the
    // document, which read the articles. The block ends before Close, because holding them during
    // that wait could keep a background stage that needs to write from ending.
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    std::vector<TArticle*> matching;
    // Keeps the articles whose name fits the wildcard; with FNM_CASEFOLD, "*.rar" also takes
    // "A.RAR".
    for (TArticle* r : rows)
      if (fnmatch(files[0].c_str(), std::string(r->DisplayName()).c_str(), FNM_CASEFOLD) == 0) matching.push_back(r);
    doc.files = NzbFilesOf(matching, g->Name);
  }
  Close(list, window, timeoutMs);
  // An empty cache was reported above, so this message is for groups that do have articles. The
  // document is written in either case.
  if (doc.files.empty() && !rows.empty()) skr::Say("no article matches");
  std::cout << WriteNzb(doc) << std::flush;
  // The flush before this makes a failed write, such as on a full disk, show in the stream state
  // in time for the exit status.
  return std::cout ? skr::kExitOk : skr::Fail("unable to write the NZB file to standard output");
}

int CmdNzb(const skr::TArgs& in) {
  skr::TArgs args = in;
  // Starts at 600 seconds; the handlers get the value in milliseconds.
  uint32_t seconds = kDefaultTimeoutMs / 1000;
  if (!skr::TakeTimeout(args, seconds)) return skr::kExitUsage;
  if (args.empty()) return skr::UsageError();
  if (args[0] == "import") return Import(args, seconds * 1000);
  if (args[0] == "export") return Export(args, seconds * 1000);
  return skr::UsageError("unknown nzb command \"" + args[0] + "\"");
}

}  // namespace

SKR_COMMAND("nzb", CmdNzb, "import an NZB file for download, or export threads of a group as one",
            "skr nzb import FILE [--group GROUP] [--timeout SECONDS]\n"
            "skr nzb export GROUP --file PATTERN [--timeout SECONDS]",
            "import: every file of the NZB file becomes articles of the first of its groups\n"
            "that is subscribed, else of GROUP: one article per segment, merged with the\n"
            "articles the group holds by Message-ID and marked for download (a file with\n"
            "parts missing is added but not marked). skr get then downloads them: by\n"
            "Message-ID from the servers that carry the group, one after the other, until\n"
            "a server numbers them in a header refresh. Prints one JSON object per group:\n"
            "the files, the articles added, the segments it knew already, the incomplete\n"
            "files and the articles now marked. A file that is not a well-formed NZB file\n"
            "changes nothing. Exit status 1 when a file could not be given a group.\n"
            "\n"
            "export: writes the threads (every part of a multi-part file) whose file name\n"
            "matches the shell wildcard PATTERN (without regard to case) to standard output\n"
            "as an NZB 1.1 file.\n"
            "\n"
            "  --group GROUP      the subscribed group for files whose groups are not\n"
            "  --file PATTERN     the file names to export\n"
            "  --timeout SECONDS  wait at most SECONDS for the part check (default 600)\n");
