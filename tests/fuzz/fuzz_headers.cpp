// GROUP and XHDR answers through the article list: the input is a sequence of
// answers cut at the byte 0x1E, each a command line, a status line and the
// answer's data; the data may be cut further at 0x1F into the pieces of a long
// answer. The answers go to a fresh list of one group by hand, on a connection
// to a server that never answers on its own; the list is then saved (the
// cache writer sees what the answers made) and its cache loaded again.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "articles/ArtList.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "support/FakeNntp.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

// The connection the answers arrive on: the first server of the harness,
// connected to a fake that stays silent; made again when an answer ended it.
TConnection* Connection() {
  static test::TFakeNntp* fake = [] {
    auto* f = new test::TFakeNntp();
    f->On("group", test::kFakeSilence);
    f->On("xhdr", test::kFakeSilence);
    f->On("body", test::kFakeSilence);
    f->On("article", test::kFakeSilence);
    return f;
  }();
  fuzz::THome& home = fuzz::THome::Get();
  TServer* server = gServerList->Items(0);
  auto ready = [server] {
    const auto cs = server->Connections();
    return !cs.empty() && cs.front()->State() == kCsReady && !cs.front()->Terminated();
  };
  const auto cs = server->Connections();
  if (!cs.empty() && !cs.front()->Terminated()) return cs.front();
  home.mainQueue.RunUntil([server] { return server->ConnectionCount() == 0; }, 30000);
  server->SetHost("127.0.0.1");
  server->SetPort(fake->Port());
  server->SetState(kSrvNotConnected);
  server->StartConnection();
  if (!home.mainQueue.RunUntil(ready, 30000)) {
    // The state first: the logs may hold the input's NUL bytes, where the message ends.
    const auto now = server->Connections();
    fuzz::Fail("no connection to the fake server (" +
               (now.empty() ? std::string("none left")
                            : "connection state " + std::to_string(now.front()->State()) + ", last command \"" +
                                  now.front()->LastCommand() + "\"") +
               "); the server's log:\n" + server->LogText());
  }
  // At the end of the run the connection ends before the objects it uses go.
  static const bool stopAtExit = [] {
    std::atexit([] {
      TServer* s = gServerList->Items(0);
      for (TConnection* c : s->Connections()) c->Terminate();
      fuzz::THome::Get().mainQueue.RunUntil([s] { return s->ConnectionCount() == 0; }, 30000);
    });
    return true;
  }();
  (void)stopAtExit;
  return server->Connections().front();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::LeakChecksOnlyAtExit(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  fuzz::MakeServers();
  TConnection* const c = Connection();
  TGroup group;
  group.Name = "alt.binaries.fuzz";
  group.Flags = (group.Flags.load() | (1u << kGfFromColumn) | (1u << kGfDateColumn)) & ~(1u << kGfFileCheck);
  fuzz::TNullWindow window;
  auto* list = new TArtList(&group, &window);
  list->StartRefresh();
  for (std::string_view answer : fuzz::Split(data, size, '\x1e', 64)) {
    const auto lines = fuzz::Split(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), '\n', 3);
    const std::string command(lines[0]);
    const std::string status(lines.size() > 1 ? lines[1] : std::string_view());
    const std::string_view body = lines.size() > 2 ? lines[2] : std::string_view();
    const auto pieces = fuzz::Split(reinterpret_cast<const uint8_t*>(body.data()), body.size(), '\x1f', 16);
    for (size_t i = 0; i < pieces.size(); ++i) {
      // The connection hands over writable, NUL-terminated pieces.
      std::vector<char> buf(pieces[i].begin(), pieces[i].end());
      buf.push_back('\0');
      const uint8_t flag = pieces.size() == 1 ? kPieceWhole : i + 1 == pieces.size() ? kPieceLast : kPieceMore;
      list->ProcessResponse(nullptr, c, flag, command, buf.data(), buf.size() - 1, status);
    }
  }
  home.mainQueue.RunUntil([list] { return list->ThreadCount() == 0; }, 60000);
  {
    // Every article of the list has a Message-ID and is found by it. (A server that
    // gives one Message-ID to two numbers in one answer makes two articles of it.)
    TReadLock l(list->ListLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      const std::string_view id = list->Item(i)->FMessageID.view();
      fuzz::Check(!id.empty(), "an article of the list without a Message-ID");
      int32_t at = -1;
      fuzz::Check(list->FindByMessageId(id, at) && list->Item(at)->FMessageID.view() == id,
                  "an article of the list is not found by its Message-ID");
    }
  }
  list->RemoveWindow(&window);  // frees the list, which writes the cache
  auto* again = new TArtList(&group, &window);
  try {
    again->LoadCache();
  } catch (const std::exception& e) {
    fuzz::Fail(std::string("a cache the list wrote does not load: ") + e.what());
  }
  home.mainQueue.RunUntil([again] { return again->ThreadCount() == 0; }, 60000);
  again->SetSkipCacheSave();
  again->RemoveWindow(&window);
  ::unlink(CachePath(group.Name).c_str());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
