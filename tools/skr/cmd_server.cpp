// skr server add|set|remove|list: the news servers, edited with the rules of the
// configuration window (ServerEdit) and stored by the server list.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>

#include "Json.h"
#include "SkrCommand.h"
#include "nntp/Server.h"
#include "nntp/ServerEdit.h"

using namespace skerry;

namespace {

// What a call of add or set asks to change.
struct TEdit {
  // An unset value means the option was not given and the server keeps what it has. An empty
  // string is a value of its own: --cert-sha256 "" removes the stored fingerprint.
  std::optional<std::string> name, host, port, pin, user, password, connections;
  // Three states each: unset leaves the setting alone, true and false change it.
  std::optional<bool> tls, auth, compress;
};

// Takes the options of add and set out of args; false after a usage error.
bool TakeEdit(skr::TArgs& args, bool set, TEdit& e) {
  // Prints the message and yields false, so a check can report and leave in one statement. The
  // status from UsageError is dropped because Add and Set return kExitUsage themselves.
  const auto refuse = [](const std::string& text) {
    skr::UsageError(text);
    return false;
  };
  const auto one = [&](const char* option, std::optional<std::string>& into) {
    auto v = skr::TakeOption(args, option);
    if (v.size() > 1) return refuse(std::string(option) + " is given more than once");
    if (!v.empty()) into = v.front();
    return true;
  };
  if (!one("--host", e.host) || !one("--port", e.port) || !one("--cert-sha256", e.pin) || !one("--user", e.user) ||
      !one("--connections", e.connections))
    return false;
  // With add, --name is not taken here; it stays in args and is refused by the loop at the end.
  // The "set &&" tests below do the same for --no-tls and --no-auth.
  if (set && !one("--name", e.name)) return false;
  const bool tls = skr::TakeFlag(args, "--tls");
  const bool noTls = set && skr::TakeFlag(args, "--no-tls");
  const bool noAuth = set && skr::TakeFlag(args, "--no-auth");
  const bool compress = skr::TakeFlag(args, "--compress");
  const bool noCompress = skr::TakeFlag(args, "--no-compress");
  const bool password = skr::TakeFlag(args, "--password-stdin");
  if (tls && noTls) return refuse("--tls and --no-tls contradict each other");
  if (noAuth && (e.user || password)) return refuse("--no-auth contradicts --user and --password-stdin");
  if (compress && noCompress) return refuse("--compress and --no-compress contradict each other");
  // If either flag was given, the value of tls alone decides: --no-tls stores false. With neither,
  // the setting stays unset.
  if (tls || noTls) e.tls = tls;
  if (compress || noCompress) e.compress = compress;
  if (noAuth) e.auth = false;
  // Giving a user or a password implies a login. The contradiction with --no-auth was refused
  // above, so this cannot override it.
  if (e.user || password) e.auth = true;
  if (password) e.password = "";  // read later, from standard input
  // Whatever still begins with "--" is unknown or belongs to the other sub-command. A server name
  // beginning with "--" is therefore refused as well.
  for (const auto& a : args)
    if (a.rfind("--", 0) == 0) return refuse("option '" + a + "' does not belong to skr server " + (set ? "set" : "add"));
  return true;
}

// The password from standard input: typed without echo on a terminal, else the
// first line of what is piped in (a line break inside it is refused later).
bool ReadPassword(std::string& out) {
  out.clear();
  termios saved{};
  // The current settings must have been read successfully, since they are what restores the echo
  // afterwards.
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << "Password: " << std::flush;
    termios quiet = saved;
    // Only the echo is turned off. The terminal's other settings stay as they were, including its
    // handling of whole lines.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // A signal that interrupts the read is not the end of the input, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // On a terminal one line is the whole password. Piped input is read on to its end, so that a
    // line break inside it is kept and can be refused.
    if (terminal && out.find('\n') != std::string::npos) break;
    // Bounds the memory for endless input: with the 4096-byte buffer, at most 69632 bytes are
    // collected.
    if (out.size() > 65536) break;
  }
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so the line of the prompt is ended here.
    std::cerr << std::endl;
  }
  // Removes one line ending, "\n" or "\r\n", which is why the line feed goes first: "abc\r\n"
  // becomes "abc", while "abc\n\n" keeps one line feed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return !out.empty();
}

// Applies the edit to a server with the configuration window's rules; false with
// the reason in `message` at the first refusal. The host comes last: a server
// without a host is never written, so nothing reaches the settings file before
// every value has passed.
bool Apply(TServer& s, const TEdit& e, std::string& message) {
  // With --no-auth only this flag changes; Apply leaves a stored user and password alone, as
  // neither option can be given with it.
  if (e.auth) s.SetFlag(kSfNeedsAuth, *e.auth);
  if (e.user && !SetServerUser(s, *e.user, message)) return false;
  if (e.password && !SetServerPassword(s, *e.password, message)) return false;
  if (e.pin && !SetServerCertPin(s, *e.pin, message)) return false;
  if (e.connections) {
    int64_t n = 0;
    // Text that is not a number becomes 0, which lies outside the allowed 1 to 50, so "abc" and
    // "0" are refused by the same rule and message.
    if (!ParseWholeNumber(*e.connections, n)) n = 0;
    if (!SetServerConnections(s, n, message)) return false;
  }
  // TLS goes before the port because a default port follows the TLS setting. An explicit --port
  // then has the last word: --tls --port 8563 ends at 8563.
  if (e.tls) SetServerTls(s, *e.tls);
  // The stored flag has the opposite sense, so --compress clears kSfNoCompress.
  if (e.compress) s.SetFlag(kSfNoCompress, !*e.compress);
  if (e.port) SetServerPortText(s, *e.port);
  if (e.host && !SetServerHost(s, *e.host, message)) return false;
  return true;
}

// Printed by add, set and list alike. The password is reduced to whether one is stored, and that
// must stay so, because this text goes to standard output.
std::string ServerJson(const TServer& s) {
  return skr::TJsonObject()
      .Add("name", s.Name())
      .Add("host", s.Host())
      .Add("port", int{s.Port()})
      .Add("tls", s.HasFlag(kSfUseTls))
      .Add("certSha256", s.CertSHA256())
      .Add("auth", s.HasFlag(kSfNeedsAuth))
      .Add("user", s.User())
      .Add("passwordStored", !s.Pass().empty())
      .Add("connections", s.MaxConn())
      .Add("compress", !s.HasFlag(kSfNoCompress))
      .Text();
}

// Checks the values on a server that belongs to no list and is never saved, so that
// a refused value leaves the real server (and the settings file) untouched.
bool Validate(const TEdit& e, std::string& message) {
  TServer scratch;
  return Apply(scratch, e, message);
}

// A refused name: taken by another server is a failure, a malformed one a usage error.
int NameRefused(const TServer* server, const std::string& name, const std::string& message) {
  // For a new server the pointer is null, so whichever server holds the name counts as another
  // one. In a rename the server itself is left out, so its own name is not reported as taken.
  const TServer* other = gServerList->FindByName(name);
  return other && other != server ? skr::Fail(message) : skr::UsageError(message);
}

int Add(skr::TArgs& args) {
  TEdit e;
  if (!TakeEdit(args, false, e)) return skr::kExitUsage;
  // Two arguments remain, the word "add" and the name. The host is the one option add cannot do
  // without.
  if (args.size() != 2 || !e.host) return skr::UsageError();
  const std::string name = args[1];
  // TakeEdit left an empty string as a marker, and ReadPassword fills it in. This happens before
  // the session opens, so no session is held while someone types.
  if (e.password && !ReadPassword(*e.password)) return skr::UsageError("no password on standard input");
  if (e.password && !e.user) return skr::UsageError("a password needs a user name (--user USER)");
  skr::TSession session;
  std::string message;
  // The name and then the values are checked before CreateServer, so a refusal here adds nothing
  // to the server list.
  if (!CheckServerName(nullptr, name, message)) return NameRefused(nullptr, name, message);
  if (!Validate(e, message)) return skr::UsageError(message);
  TServer* s = CreateServer(message);
  if (!s) return skr::Fail(message);
  // The values have passed on the scratch server: they pass here too.
  if (!SetServerName(*s, name, message) || !Apply(*s, e, message)) {
    std::string ignored;
    // Takes the half-made server out again. The removal gets its own string so that message still
    // holds the reason for the first failure.
    RemoveServer(s, ignored);
    return skr::Fail(message);
  }
  CommitServer(*s);
  std::cout << ServerJson(*s) << std::endl;
  return skr::kExitOk;
}

int Set(skr::TArgs& args) {
  TEdit e;
  if (!TakeEdit(args, true, e)) return skr::kExitUsage;
  if (args.size() != 2) return skr::UsageError();
  if (e.password && !ReadPassword(*e.password)) return skr::UsageError("no password on standard input");
  skr::TSession session;
  TServer* s = gServerList->FindByName(args[1]);
  if (!s) return skr::Fail("no server \"" + args[1] + "\" (skr server list shows them)");
  // Unlike add, a password may go with a user name stored earlier. That can only be known once the
  // server has been found, so the check waits for the session.
  if (e.password && !e.user && s->User().empty()) return skr::UsageError("a password needs a user name (--user USER)");
  std::string message;
  if (e.name && !CheckServerName(s, *e.name, message)) return NameRefused(s, *e.name, message);
  if (!Validate(e, message)) return skr::UsageError(message);
  // The result can be ignored because CheckServerName has accepted the same name for the same
  // server above. Validate also comes first, so a refused value does not leave the server renamed.
  if (e.name) SetServerName(*s, *e.name, message);
  if (!Apply(*s, e, message)) return skr::Fail(message);
  CommitServer(*s);
  std::cout << ServerJson(*s) << std::endl;
  return skr::kExitOk;
}

int Remove(skr::TArgs& args) {
  if (args.size() != 2) return skr::UsageError();
  skr::TSession session;
  TServer* s = gServerList->FindByName(args[1]);
  if (!s) return skr::Fail("no server \"" + args[1] + "\" (skr server list shows them)");
  // Copied first, because s must not be used once RemoveServer has succeeded.
  const std::string name = s->Name();
  std::string message;
  if (!RemoveServer(s, message)) return skr::Fail(message);
  std::cout << name << std::endl;
  return skr::kExitOk;
}

int List(skr::TArgs& args) {
  if (args.size() != 1) return skr::UsageError();
  skr::TSession session;
  // An empty list is only a hint to the user; the exit status is still success.
  if (gServerList->Count() == 0) skr::Say("no servers (skr server add NAME --host HOST adds one)");
  for (int i = 0; i < gServerList->Count(); ++i) std::cout << ServerJson(*gServerList->Items(i)) << "\n";
  return skr::kExitOk;
}

int CmdServer(const skr::TArgs& in) {
  skr::TArgs args = in;
  if (args.empty()) return skr::UsageError();
  // Refers into args, which the handlers receive and may change, so op is not read after one of
  // them has run. The word itself stays at index 0, which is why the handlers count it in their
  // size checks.
  const std::string& op = args[0];
  if (op == "add") return Add(args);
  if (op == "set") return Set(args);
  if (op == "remove") return Remove(args);
  if (op == "list") return List(args);
  return skr::UsageError("unknown server command \"" + op + "\"");
}

}  // namespace

SKR_COMMAND("server", CmdServer, "add, change, remove or list the news servers",
            "skr server add NAME --host HOST [--port N] [--tls] [--cert-sha256 HEX] [--user USER] [--password-stdin] "
            "[--connections N] [--compress | --no-compress]\n"
            "skr server set SERVER [--name NAME] [--host HOST] [--port N] [--tls | --no-tls] [--cert-sha256 HEX] "
            "[--user USER] [--password-stdin] [--no-auth] [--connections N] [--compress | --no-compress]\n"
            "skr server remove SERVER\n"
            "skr server list",
            "The servers are kept in SKR.ini as the configuration window keeps them, and\n"
            "their values are checked by the same rules. add and set print the server as\n"
            "list does: one JSON object per server, with whether a password is stored but\n"
            "never the password. Servers cannot be added or removed while a group is open\n"
            "(in the program or in another skr, such as a running sync).\n"
            "\n"
            "  --name NAME         rename the server\n"
            "  --host HOST         host name or address\n"
            "  --port N            port (default 119, or 563 with TLS; a value that is not\n"
            "                      a port gives the default)\n"
            "  --tls, --no-tls     use TLS (NNTPS) or not; a default port follows\n"
            "  --cert-sha256 HEX   trust the certificate with this SHA-256 fingerprint (64\n"
            "                      hexadecimal digits, colons allowed; \"\" removes it)\n"
            "  --user USER         log in as USER (the server needs authentication)\n"
            "  --password-stdin    read the password from standard input (typed without\n"
            "                      echo on a terminal); it is stored encrypted\n"
            "  --no-auth           the server needs no login\n"
            "  --connections N     connections at most, 1 to 50 (default 1)\n"
            "  --compress, --no-compress\n"
            "                      compress headers when the server offers it (the\n"
            "                      default) or never\n");
