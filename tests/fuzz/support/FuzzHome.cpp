/*
 * Gives a fuzz harness a private program directory, a silent user interface and file helpers. The
 * first THome::Get() creates the directory, hooks up the interface objects and then starts the
 * program's modules there; MakeServers builds on that home. Clean-up hangs on exit handlers, whose
 * reverse order of registration matters.
 */
#include "support/FuzzHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "nntp/Server.h"

namespace skerry::fuzz {
namespace {

// mkdtemp replaces the six X in place, so templ then holds the real path. An empty TMPDIR counts
// as unset.
std::string MakeHomeDir() {
  std::string base = "/dev/shm";
  struct stat st{};
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string templ = base + "/skerry-fuzz-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("no temporary directory in " + base);
  return templ + "/";
}

// A copy of the path outside THome: RemoveHome is registered inside the constructor and so runs
// after the static home is destroyed, when dir_ no longer exists.
std::string gHomeToRemove;
void RemoveHome() {
  if (!gHomeToRemove.empty()) RemoveTree(gHomeToRemove);
}

}  // namespace

THome& THome::Get() {
  static THome home;
  return home;
}

THome::THome() : dir_(MakeHomeDir()) {
  // The password store keeps its key under $XDG_CONFIG_HOME: inside the home, never the user's.
  setenv("XDG_CONFIG_HOME", (dir_ + "config").c_str(), 1);
  setenv("SKERRY_HOME", dir_.c_str(), 1);
  SetUi(TUi{&dialogs, &progress, &mainQueue, &shell});
  gDebug = false;
  gThreadDebug = false;
  gGlobalFlags = 0;
  ModuleInitAt(dir_);
  gHomeToRemove = dir_;
  std::atexit(RemoveHome);
}

void MakeServers() {
  // Has to come before the atexit call below: handlers run in reverse order, so StopWaking then
  // runs while the home's mainQueue still exists.
  THome::Get();
  if (gServerList) return;
  gServerList = new TServerList();
  // The list lives to the end of the process; its timer thread must not post to the
  // main-thread queue once the queue has gone.
  std::atexit([] { gServerList->StopWaking(); });
  for (const char* host : kFuzzHosts) {
    TServer* s = gServerList->AddServer();
    s->SetName(host);
    s->SetHost(host);
    s->SetIntFlags(kSfAlways);
  }
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path);
  if (size && std::fwrite(data, 1, size, f) != size) Fail("cannot write " + path);
  std::fclose(f);
}

void WriteFile(const std::string& path, std::string_view data) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void RemoveTree(const std::string& path) {
  // With an error code, remove_all reports a failure instead of throwing; an exception leaving the
  // exit handler would terminate the process.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void KeepErrorLogSmall() {
  const std::string log = THome::Get().Path("errlog.log");
  struct stat st{};
  if (stat(log.c_str(), &st) == 0 && st.st_size > (1 << 20)) unlink(log.c_str());
}

// The pieces are views into the input, which must outlive them. "a,b,c" cut at ',' with maxParts 2
// gives "a" and "b,c"; empty input still gives one empty piece.
std::vector<std::string_view> Split(const uint8_t* data, size_t size, char sep, size_t maxParts) {
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() + 1 < maxParts) {
    const size_t p = rest.find(sep);
    if (p == std::string_view::npos) break;
    parts.push_back(rest.substr(0, p));
    rest.remove_prefix(p + 1);
  }
  parts.push_back(rest);
  return parts;
}

void LeakChecksOnlyAtExit(int* argc, char*** argv) {
  // Static, because the caller's argv points into this array after the return. The closing null is
  // not counted in argc.
  static std::vector<char*> args;
  static char flag[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  args.push_back(flag);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "==fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace skerry::fuzz
