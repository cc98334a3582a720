// skr connect SERVER: one connection as the program opens it, with its logs.

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "SkrCommand.h"
#include "foundation/MainQueue.h"
#include "foundation/UiBridge.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/Server.h"

using namespace skerry;

namespace {

std::mutex gOutMutex;
std::string gLastStatus, gLastServerLine;

void Echo(const char* name, char letter, const char* text) {
  std::lock_guard<std::mutex> l(gOutMutex);
  const std::string t = text;
  if (letter) {
    std::cout << name << "[" << letter << "]: " << t << std::endl;
    if (t.size() >= 3 && std::isdigit(static_cast<unsigned char>(t[0])) &&
        std::isdigit(static_cast<unsigned char>(t[1])) && std::isdigit(static_cast<unsigned char>(t[2])))
      gLastStatus = t;
  } else {
    std::cout << name << ": " << t << std::endl;
    if (t.rfind("Connection ", 0) != 0) gLastServerLine = t;
  }
}

int CmdConnect(const skr::TArgs& in) {
  skr::TArgs args = in;
  uint32_t timeout = 60;
  if (!skr::TakeTimeout(args, timeout)) return skr::kExitUsage;
  if (args.size() != 1) return skr::UsageError();
  auto* queue = dynamic_cast<TMainQueue*>(Ui().main);
  if (!queue) return skr::Fail("no main-thread queue");

  skr::TSession session;  // servers, and the newsgroup list where the program has one
  TServer* server = gServerList ? gServerList->FindByName(args[0]) : nullptr;
  if (!server) return skr::Fail("no server \"" + args[0] + "\" (skr server list shows them)");
  if (server->Host().empty()) return skr::Fail("server \"" + args[0] + "\" has no host");

  gNntpLogEcho = Echo;
  server->StartConnection();
  // Settled: "Ready", ended, or waiting to retry. The program would retry a
  // refused or busy server later; for this check the failed attempt is the answer.
  const auto firstState = [&]() -> int {
    auto cs = server->Connections();
    return cs.empty() ? -1 : cs.front()->State();
  };
  const bool settled = queue->RunUntil(
      [&] {
        const int st = firstState();
        return st < 0 || st == kCsReady || st == kCsRetrying;
      },
      timeout * 1000);
  const bool ok = firstState() == kCsReady;
  server->Disconnect();  // waits for the list to be handed over and the connection to end
  gNntpLogEcho = nullptr;
  if (ok) {
    std::cout << "Ready" << std::endl;
    return 0;
  }
  std::lock_guard<std::mutex> l(gOutMutex);
  const std::string why = !gLastServerLine.empty() ? gLastServerLine
                          : !gLastStatus.empty()   ? gLastStatus
                          : settled                ? std::string("the connection ended without an answer")
                                                   : std::string("no answer within the time-out");
  std::cerr << "skr: connection failed: " << why << std::endl;
  return 1;
}

}  // namespace

SKR_COMMAND("connect", CmdConnect, "open one connection to a server and show its log",
            "skr connect [--timeout SECONDS] SERVER",
            "Connects and logs in as the program does and prints the server's and the\n"
            "connection's log as it happens; ends with \"Ready\" and exit status 0, or\n"
            "with the reason on standard error and exit status 1. The first connection\n"
            "to a server fetches its newsgroup list (later ones ask for new groups).\n"
            "\n"
            "  --timeout SECONDS  give up after SECONDS (default 60)\n");
