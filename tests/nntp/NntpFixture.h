#pragma once

// Shared set-up of the news server tests: a fresh program directory with its
// own password key, gServerList, a recording provider and the log lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Synchronizer.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"
#include "support/FakeNntp.h"
#include "support/TempProgramDir.h"

namespace skerry::test {

struct TPiece {
  uint8_t flag;
  std::string command, data, status;
};

// Records every piece it is given; onPiece runs inside ProcessResponse.
class TRecordingProvider : public TThreadSafeObject {
 public:
  void ProcessResponse(TRHandler* handler, TConnection* connection, uint8_t flag, const std::string& command,
                       char* data, size_t length, const std::string& status) override {
    TPiece p{flag, command, std::string(data, length), status};
    {
      std::lock_guard<std::mutex> l(mutex_);
      pieces_.push_back(p);
    }
    if (onPiece) onPiece(handler, connection, p);
  }
  std::vector<TPiece> Pieces() const {
    std::lock_guard<std::mutex> l(mutex_);
    return pieces_;
  }
  size_t Count() const { return Pieces().size(); }
  std::function<void(TRHandler*, TConnection*, const TPiece&)> onPiece;

 private:
  mutable std::mutex mutex_;
  std::vector<TPiece> pieces_;
};

// Every server and connection log line, as "name: text" or "name[L]: text".
inline std::mutex gLogMutex;
inline std::vector<std::string> gLogLines;
inline void RecordLog(const char* name, char letter, const char* text) {
  std::lock_guard<std::mutex> l(gLogMutex);
  gLogLines.push_back(std::string(name) + (letter ? std::string("[") + letter + "]" : std::string()) + ": " + text);
}

// The largest article answer a connection accepts, set for one test (the old one comes back).
struct TArticleSizeLimit {
  explicit TArticleSizeLimit(uint32_t bytes) : saved(TConnection::sMaxArticleSize) {
    TConnection::sMaxArticleSize = bytes;
  }
  ~TArticleSizeLimit() { TConnection::sMaxArticleSize = saved; }
  uint32_t saved;
};

// A header answer of at least `bytes` bytes of one line over and over: compressed
// it is a few KB (what a decompression bomb looks like).
inline std::string RepeatedHeaderAnswer(size_t bytes) {
  std::string answer = "221 follows\r\n";
  while (answer.size() < bytes) answer += "1 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
  return answer + ".\r\n";
}

class NntpTest : public ::testing::Test {
 protected:
  NntpTest() {
    ::setenv("XDG_CONFIG_HOME", home.Dir().c_str(), 1);
    {
      std::lock_guard<std::mutex> l(gLogMutex);
      gLogLines.clear();
    }
    gNntpLogEcho = RecordLog;
    // Short seconds: stopping a connection takes one of them. Tests of the
    // idle limits and retry waits set their own.
    gNntpSecondMs = 50;
    gServerList = new TServerList();
  }
  ~NntpTest() override {
    delete gServerList;
    gServerList = nullptr;
    gNntpLogEcho = nullptr;
    gGroupListProvider = nullptr;
    gConnectionReadyHook = nullptr;
    gConnectionEndedHook = nullptr;
    gDispatchHook = nullptr;
    gArticleDisplayHook = nullptr;
    gNntpSecondMs = 1000;
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  TServer* AddServer(uint16_t port, uint16_t flags = kSfAlways, const std::string& host = "127.0.0.1") {
    TServer* s = gServerList->AddServer();
    s->SetName("News" + std::to_string(s->Index));
    s->SetIntFlags(flags);
    s->SetHost(host);
    s->SetPort(port);
    return s;
  }
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms = 30000) { return home.mainQueue.RunUntil(pred, ms); }
  // Flushes the settings file, opens it again and makes the server list from it anew.
  void ReloadSettings() {
    gTIni->UpdateFile();
    delete gServerList;
    delete gTIni;
    gTIni = new TSKRIniFile(home.Path("SKR.ini"));
    gServerList = new TServerList();
  }
  static TConnection* First(TServer* s) {
    auto c = s->Connections();
    return c.empty() ? nullptr : c.front();
  }
  // True once the first connection is "Ready"; false as soon as the server has no
  // connection left (a refusal), so that a failure does not wait for the deadline.
  bool WaitReady(TServer* s) {
    RunUntil([s] {
      TConnection* c = First(s);
      return !c || c->State() == kCsReady;
    });
    TConnection* c = First(s);
    return c && c->State() == kCsReady;
  }
  bool WaitClosed(TServer* s) {
    return RunUntil([s] { return s->ConnectionCount() == 0; });
  }
  static std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> l(gLogMutex);
    return gLogLines;
  }
  static bool LogHas(const std::string& part) {
    for (const auto& line : Logs())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  static int LogCount(const std::string& part) {
    int n = 0;
    for (const auto& line : Logs()) n += line.find(part) != std::string::npos;
    return n;
  }

  // A provider that lives until every connection has ended.
  TRecordingProvider& NewProvider() { return *providers_.emplace_back(std::make_unique<TRecordingProvider>()); }

  TTempProgramDir home;
  TRecordingProvider groups;

 private:
  std::vector<std::unique_ptr<TRecordingProvider>> providers_;
};

}  // namespace skerry::test
