// skerry-newsd: a small NNTP reader server for a spool directory.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Demo.h"
#include "LineServer.h"
#include "NntpSession.h"
#include "Spool.h"

using namespace skerry::newsd;

namespace {

const char* const kUsage =
    "usage: skerry-newsd --spool DIR [options]\n"
    "       skerry-newsd --make-demo DIR\n"
    "\n"
    "Serves the articles of a spool directory (DIR/<group>/<number>) over NNTP.\n"
    "\n"
    "  --spool DIR            the spool to serve (created when missing)\n"
    "  --listen ADDR          address to bind (default 127.0.0.1)\n"
    "  --port N               port to bind (default 119; 0 = any free port)\n"
    "  --port-file FILE       write the bound port number to FILE once listening\n"
    "  --tls-cert FILE        speak TLS with this certificate (PEM, chain allowed)\n"
    "  --tls-key FILE         ... and this private key (PEM)\n"
    "  --user NAME            require AUTHINFO USER NAME ...\n"
    "  --pass PASSWORD        ... and AUTHINFO PASS PASSWORD\n"
    "  --auth-file FILE       require a login from FILE (lines user:password)\n"
    "  --post DIR             add the prepared articles in DIR to the spool first\n"
    "  --no-serve             exit after --post instead of serving\n"
    "  --max-connections N    connections served at once (default 256)\n"
    "  --idle-timeout S       close connections silent for S seconds (default 600)\n"
    "  --hostname NAME        name in the greeting (default skerry-newsd)\n"
    "  --no-compress          do not offer COMPRESS DEFLATE\n"
    "  --compress-level N     zlib level of compressed connections, 1 to 9 (default 6)\n"
    "  --verbose              log every command (passwords masked) to stderr\n"
    "  --make-demo DIR        write the demo spools DIR/server1 and DIR/server2\n";

// Held for a whole line in Log, so messages logged by different threads cannot run into each
// other.
std::mutex gLogMutex;
void Log(const std::string& text) {
  std::lock_guard<std::mutex> l(gLogMutex);
  std::cerr << "skerry-newsd: " << text << std::endl;
}

// The result is the exit status that main returns for a bad command line; failures while running
// return 1, so a script can tell the two apart.
int Usage(const std::string& error) {
  std::cerr << "skerry-newsd: " << error << "\n\n" << kUsage;
  return 2;
}

// Accepts s only when strtol used all of it: "80x" leaves end at the "x" and fails. The empty
// string needs its own test, since there end already points at the terminator. errno is cleared
// first because strtol sets it on overflow but does not reset it. v is written even when the
// result is false, so callers use it only after true.
bool ParseInt(const std::string& s, long min, long max, long& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0' && errno == 0 && v >= min && v <= max;
}

}  // namespace

int main(int argc, char** argv) {
  std::string spoolDir, postDir, demoDir, portFile, user, pass, authFile;
  bool userSet = false, passSet = false, serve = true, verbose = false;
  TListenOptions listen;
  listen.port = 119;
  std::string hostName = "skerry-newsd";
  bool compression = true;
  int compressLevel = 6;

  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option, whatever it looks like, and moves i onto it so that the
    // loop does not read it again as an option. At the end of the list it returns false and leaves
    // out unchanged.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    long n = 0;
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--spool") {
      if (!value(spoolDir)) return Usage("--spool needs a directory");
    } else if (a == "--make-demo") {
      if (!value(demoDir)) return Usage("--make-demo needs a directory");
    } else if (a == "--listen") {
      if (!value(listen.address)) return Usage("--listen needs an address");
    } else if (a == "--port") {
      // The range check is what makes the cast to 16 bits below lossless. 0 has to pass, as it
      // asks for any free port.
      if (!value(v) || !ParseInt(v, 0, 65535, n)) return Usage("--port needs a number 0 to 65535");
      listen.port = static_cast<uint16_t>(n);
    } else if (a == "--port-file") {
      if (!value(portFile)) return Usage("--port-file needs a file name");
    } else if (a == "--tls-cert") {
      if (!value(listen.certFile)) return Usage("--tls-cert needs a file");
    } else if (a == "--tls-key") {
      if (!value(listen.keyFile)) return Usage("--tls-key needs a file");
    } else if (a == "--user") {
      if (!value(user)) return Usage("--user needs a name");
      userSet = true;
    } else if (a == "--pass") {
      if (!value(pass)) return Usage("--pass needs a password");
      passSet = true;
    } else if (a == "--auth-file") {
      if (!value(authFile)) return Usage("--auth-file needs a file");
    } else if (a == "--post") {
      if (!value(postDir)) return Usage("--post needs a directory");
    } else if (a == "--no-serve") {
      serve = false;
    } else if (a == "--max-connections") {
      if (!value(v) || !ParseInt(v, 1, 100000, n)) return Usage("--max-connections needs a positive number");
      listen.maxConnections = static_cast<int>(n);
    } else if (a == "--idle-timeout") {
      if (!value(v) || !ParseInt(v, 0, 86400 * 7, n)) return Usage("--idle-timeout needs seconds");
      listen.idleSeconds = static_cast<int>(n);
    } else if (a == "--hostname") {
      if (!value(hostName)) return Usage("--hostname needs a name");
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--no-compress") {
      compression = false;
    } else if (a == "--compress-level") {
      if (!value(v) || !ParseInt(v, 1, 9, n)) return Usage("--compress-level needs a number 1 to 9");
      compressLevel = static_cast<int>(n);
    } else {
      return Usage("unknown option " + a);
    }
  }

  // Combinations are checked after the loop, so the order of the options on the command line does
  // not matter. The demo case comes first because it must work without --spool, which is required
  // further down.
  if (!demoDir.empty()) {
    if (!spoolDir.empty() || !postDir.empty()) return Usage("--make-demo stands alone");
    try {
      std::cout << MakeDemo(demoDir) << std::endl;
      return 0;
    } catch (const std::exception& e) {
      Log(e.what());
      return 1;
    }
  }
  if (spoolDir.empty()) return Usage("--spool is required");
  // The flags record that an option was given, which the strings cannot do: --pass with an empty
  // argument still counts as given and still satisfies this check.
  if (userSet != passSet) return Usage("--user and --pass go together");
  if (!serve && postDir.empty()) return Usage("--no-serve needs --post");

  // Logins from --user and from the file collect in one object. This happens before the spool is
  // opened, so an unreadable login file ends the program before --post has changed anything on
  // disk.
  TCredentials credentials;
  try {
    if (userSet) credentials.Add(user, pass);
    if (!authFile.empty()) credentials.LoadFile(authFile);
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }

  TSpool spool(spoolDir);
  // Load must come before PostDirectory: posted articles are numbered after the highest one the
  // index knows in each group.
  spool.Load(Log);
  if (!postDir.empty()) {
    size_t refused = 0;
    const size_t posted = spool.PostDirectory(postDir, Log, &refused);
    std::cout << "posted " << posted << " article(s) from " << postDir;
    if (refused) std::cout << ", " << refused << " refused";
    std::cout << std::endl;
    // With --no-serve a single refusal makes the exit status 1, even if other articles were
    // posted. When serving, refusals are only reported and the server starts with what was
    // accepted.
    if (!serve) return refused ? 1 : 0;
  }

  // Signals are taken by sigwait below; every thread started from here on has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // New threads inherit this mask, so it has to be set before the server starts any. A signal that
  // arrives during start-up stays pending until sigwait takes it; in a thread that did not block
  // it, the default action would end the process without reaching Stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The configuration holds pointers to spool and credentials, not copies. Posting is finished by
  // now, so main itself no longer changes the spool once sessions can read it.
  TNntpConfig config;
  config.spool = &spool;
  config.credentials = &credentials;
  config.hostName = hostName;
  config.compression = compression;
  config.compressLevel = compressLevel;
  if (verbose) config.log = Log;
  // The lambda keeps a reference to config and runs when the server wants a session, so config,
  // spool and credentials must outlive the server. They do because they are declared before it and
  // locals are destroyed in reverse order; keep that order.
  TLineServer server(listen, [&config] { return std::make_unique<TNntpSession>(config); });
  try {
    server.Start();
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }
  size_t articles = 0;
  // This counts per group: an article filed in two groups adds 2 here, while ArticleCount, which
  // counts Message-IDs, would have it once.
  for (const auto& [name, g] : spool.Groups()) articles += g.articles.size();
  // The port comes from the server and not from listen.port, which is still 0 after --port 0.
  std::cout << "skerry-newsd: serving " << spool.Groups().size() << " group(s), " << articles << " article(s) from "
            << spool.Root() << " on " << listen.address << " port " << server.Port()
            << (listen.certFile.empty() ? "" : " (TLS)") << (credentials.Empty() ? "" : ", login required")
            << std::endl;
  // Written only after Start has succeeded, so a program that waits for this file can connect as
  // soon as it appears. The rename in WriteFileAtomic keeps it from reading a half-written number.
  if (!portFile.empty()) {
    try {
      WriteFileAtomic(portFile, std::to_string(server.Port()) + "\n");
    } catch (const std::exception& e) {
      Log(e.what());
      return 1;
    }
  }
  int sig = 0;
  // The main thread sleeps here while the server works. The set holds just two signals, so
  // whatever is not SIGINT below is SIGTERM.
  sigwait(&stopSignals, &sig);
  Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  server.Stop();
  return 0;
}
