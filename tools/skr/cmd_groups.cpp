// Commands over the newsgroup list and the subscriptions: groups, mergelist,
// subscriptions, subscribe, unsubscribe.

#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "foundation/Synchronizer.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "platform/Files.h"

using namespace skerry;

namespace {

// The names of the servers in a server set, as a JSON array.
std::string ServerNames(uint32_t set) {
  std::string json = "[";
  // Bit i of the set stands for the server at index i of gServerList: a set of 5 (binary 101)
  // names servers 0 and 2. The loop stops at Count(), so higher bits name no server.
  for (int i = 0; i < gServerList->Count(); ++i) {
    if (!((set >> i) & 1u)) continue;
    // A size of 1 means only the opening bracket is there, so the first name gets no comma before
    // it.
    if (json.size() > 1) json += ", ";
    json += skr::JsonString(gServerList->Items(i)->Name());
  }
  return json + "]";
}

// One set carries both facts: the server bits become the "servers" array and kGroupNewBit becomes
// "new". ServerNames returns finished JSON, hence AddRaw, which keeps it from being quoted as a
// string.
void PrintGroup(const std::string& name, uint32_t set) {
  std::cout << skr::TJsonObject()
                   .Add("name", name)
                   .AddRaw("servers", ServerNames(set))
                   .Add("new", (set & kGroupNewBit) != 0)
                   .Text()
            << "\n";
}

// Lists the newsgroup list. --new lists the new groups without counting as
// having shown them (the configuration window's view of new groups does).
int CmdGroups(const skr::TArgs& in) {
  skr::TArgs args = in;
  const bool onlyNew = skr::TakeFlag(args, "--new");
  const bool subscribed = skr::TakeFlag(args, "--subscribed");
  const std::vector<std::string> search = skr::TakeOption(args, "--search");
  // The options have been taken out by now, so anything left is a stray argument.
  if (!args.empty() || search.size() > 1) return skr::UsageError();
  skr::TSession session;
  TGroupList& list = *gGroupList;
  // With both --subscribed and --search the view is kGvSubscribed, and the search text is still
  // set below. With neither, the session's own view is used.
  if (subscribed)
    list.SetGroupView(kGvSubscribed);
  else if (!search.empty())
    list.SetGroupView(kGvSearch);
  if (!search.empty()) list.SetSearchText(search[0]);
  // This looks at the whole list, not the view, so a search without hits prints nothing and does
  // not claim that the list is empty.
  if (list.Count() == 0) skr::Say("the newsgroup list is empty (skr connect SERVER fetches it)");
  const int n = list.ViewCount();
  for (int i = 0; i < n; ++i) {
    const std::string name = list.ViewName(i);
    // The view yields only names; the servers and the new mark are looked up by name for each row.
    const uint32_t set = list.ServerSet(name);
    if (!onlyNew || (set & kGroupNewBit)) PrintGroup(name, set);
  }
  return 0;
}

// Merges a saved "list" or "newgroups" answer as if the server had sent it.
int CmdMergeList(const skr::TArgs& args) {
  if (args.size() != 2) return skr::UsageError();
  std::string data;
  // The file is read before the session starts, so an unreadable file ends the command without
  // loading anything.
  if (int err = ReadWholeFile(args[1], data); err != 0) {
    std::cerr << "skr: cannot read " << args[1] << "\n";
    return 1;
  }
  skr::TSession session;
  TServer* server = gServerList->FindByName(args[0]);
  if (!server) {
    std::cerr << "skr: no server named " << args[0] << "\n";
    return 1;
  }
  // The answer is credited to the server through its Index. The "groups" value printed below is
  // the size of the whole list after the merge, not the number of groups added.
  const size_t rejected = gGroupList->Merge(server->Index, data);
  std::cout << skr::TJsonObject()
                   .Add("server", server->Name())
                   .Add("groups", gGroupList->Count())
                   .Add("rejected", static_cast<uint64_t>(rejected))
                   .Text()
            << "\n";
  return 0;
}

// Shared by subscriptions and subscribe, so both print the same fields. Flags is loaded explicitly
// because it is atomic.
void PrintSubscription(TGroup& g) {
  std::cout << skr::TJsonObject()
                   .Add("name", g.Name)
                   .Add("abbrev", g.Abbrev)
                   .Add("flags", g.Flags.load())
                   .Add("columns", g.ColumnsText())
                   .Add("decodeDirectory", g.DecodeDirectory())
                   .Add("description", g.Description())
                   .Text()
            << "\n";
}

int CmdSubscriptions(const skr::TArgs& args) {
  if (!args.empty()) return skr::UsageError();
  skr::TSession session;
  if (gSubList->Count() == 0) skr::Say("no subscribed groups (skr subscribe GROUP subscribes to one)");
  for (int i = 0; i < gSubList->Count(); ++i) PrintSubscription(*gSubList->Items(i));
  return 0;
}

int CmdSubscribe(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError();
  skr::TSession session;
  int rc = 0;
  for (const auto& name : args) {
    // A null result means the name was refused. The loop goes on with the other names, and rc
    // remembers that at least one failed, so exit status 1 does not mean that nothing was
    // subscribed.
    TGroup* g = gSubList->Subscribe(name);
    if (!g) {
      std::cerr << "skr: not a newsgroup name that can be subscribed: " << skr::JsonString(name) << "\n";
      rc = 1;
      continue;
    }
    PrintSubscription(*g);
  }
  return rc;
}

int CmdUnsubscribe(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError();
  skr::TSession session;
  int rc = 0;
  for (const auto& name : args) {
    TGroup* g = gSubList->Find(name);
    // The DEFAULT group can be reached by name too, but it holds the settings that new
    // subscriptions start from, so it is reported as not subscribed instead of being removed.
    if (!g || g == gSubList->Default()) {
      std::cerr << "skr: not subscribed: " << skr::JsonString(name) << "\n";
      rc = 1;
    } else if (!gSubList->Unsubscribe(g)) {
      std::cerr << "skr: the group is open: " << name << "\n";
      rc = 1;
    } else {
      // Prints the argument rather than g->Name, because g must not be read once Unsubscribe has
      // succeeded.
      std::cout << name << "\n";
    }
  }
  return rc;
}

}  // namespace

SKR_COMMAND("groups", CmdGroups, "list the newsgroup list of all servers",
            "skr groups [--new] [--subscribed] [--search TEXT]",
            "Prints one JSON object per group: its name, the servers that carry it and\n"
            "whether it is new. The list is fetched by the first connection to a server\n"
            "(skr connect SERVER).\n"
            "\n"
            "  --new          only the new groups (they stay new)\n"
            "  --subscribed   only the subscribed groups\n"
            "  --search TEXT  only the groups whose name contains TEXT (case matters)\n");
SKR_COMMAND("mergelist", CmdMergeList, "merge a saved LIST answer into the newsgroup list",
            "skr mergelist SERVER FILE",
            "Merges FILE, a saved \"list\" or \"newgroups\" answer, as if SERVER had sent it.\n");
SKR_COMMAND("subscriptions", CmdSubscriptions, "list the subscribed groups and their settings", "skr subscriptions",
            "");
SKR_COMMAND("subscribe", CmdSubscribe, "subscribe to groups", "skr subscribe GROUP...",
            "Subscribes with the settings of the DEFAULT group and prints each new\n"
            "subscription as skr subscriptions does.\n");
SKR_COMMAND("unsubscribe", CmdUnsubscribe, "unsubscribe from groups", "skr unsubscribe GROUP...",
            "Refused for a group whose article list is open in the running program.\n");
