/*
 * Runs the skr program as a child process, feeds its standard input, and gathers both output
 * streams and the exit code under one deadline. SyncAndGet builds on that: it writes a settings
 * file for one server and one group, runs a chain of skr commands against the same home directory,
 * and returns the cached records and decoded files. The commands share state only through that
 * directory, so their order matters.
 */
#include "SkrProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef SKERRY_SKR_PROGRAM
#error "SKERRY_SKR_PROGRAM must name the skr program"
#endif

extern char** environ;

namespace skerry::test {

namespace {

// A change "NAME=value" replaces or adds a variable, and a bare "NAME" removes it: nameOf yields
// the whole text when there is no '=', so the inherited entry is dropped and the second loop adds
// nothing.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  const auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const auto& c : changes) changed = changed || nameOf(c) == nameOf(entry);
    if (!changed) env.push_back(entry);
  }
  for (const auto& c : changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  return env;
}

// The pointers refer into the given strings, which must outlive them and stay unchanged. The
// closing null marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

TSkrRun RunSkr(const std::vector<std::string>& args, const std::vector<std::string>& env, int deadlineSeconds) {
  return RunSkr(args, env, TSkrIo{}, deadlineSeconds);
}

TSkrRun RunSkr(const std::vector<std::string>& args, const std::vector<std::string>& env, const TSkrIo& io,
               int deadlineSeconds) {
  TSkrRun run;
  // err starts at -1 because with a terminal err[1] is never opened, and the close further down
  // tests for that.
  int in[2], out[2], err[2] = {-1, -1};
  std::string terminal;  // the pseudo-terminal's device when standard error is one
  // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end of
  // its own input, it would never see the end of that input.
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (io.stderrTerminal) {
    // The device of a pseudo-terminal can be opened only after grantpt and unlockpt.
    err[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0) return run;
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    ::ioctl(err[0], TIOCSWINSZ, &size);
    terminal = ::ptsname(err[0]);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so descriptors 0 to 2 survive into the
  // program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (terminal.empty())
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<std::string> argv{SKERRY_SKR_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(env);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why the failure text below uses spawned
  // and not errno.
  const int spawned =
      ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(), Pointers(envp).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent's copies of the write ends have to go before the reading starts, or the pipes would
  // never report their end.
  if (err[1] >= 0) ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    run.err = std::string("posix_spawn: ") + std::strerror(spawned);
    return run;
  }
  // The inputs of the tests are small: they fit the pipe. A program that ended
  // without reading them must not end the test with SIGPIPE.
  if (!io.input.empty()) ::signal(SIGPIPE, SIG_IGN);
  // write may take only part of the data, so the loop goes on from done. Any error but an
  // interruption ends the feeding, and the output is still collected.
  for (size_t done = 0; done < io.input.size();) {
    const ssize_t n = ::write(in[1], io.input.data() + done, io.input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);

  // Both pipes are read until the program has closed them, or until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool late = false;
  while (open > 0) {
    // The time left is worked out anew each round, so steady output cannot extend the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe that was closed with nothing left in it may report POLLHUP without POLLIN, and the
      // read must still happen to find the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Killing a late program lets the waitpid below return, which also reaps it.
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is reported as a shell does it: signal 11 gives 139. After a missed deadline exitCode
  // keeps its initial value.
  if (!late) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TSkrGroupRun SyncAndGet(const std::string& dir, uint16_t port, const std::string& group, uint16_t intFlags,
                        int connections) {
  namespace fs = std::filesystem;
  TSkrGroupRun result;
  // Both paths end in a slash because file names are appended to them directly.
  const std::string home = dir + "/home/", download = dir + "/download/";
  fs::create_directories(home);
  fs::create_directories(download);
  {
    // Connect-On-Demand and SKR.csv on top of the defaults of a new group.
    std::ofstream ini(home + "SKR.ini");
    // DecodeDir is the directory whose files are collected at the end.
    ini << "[S\\One]\nHost=127.0.0.1\nPort=" << port << "\nMaxConn=" << connections << "\nIntFlags=" << intFlags
        << "\n\n[N\\" << group << "]\nFlags=8F140002\nDecodeDir=" << download << "\n\n";
  }
  const std::vector<std::string> env = {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + dir + "/config"};
  const auto run = [&](const std::vector<std::string>& args) {
    // The 180 seconds exceed the 120 given to sync and get, so their own timeout comes first.
    TSkrRun r = RunSkr(args, env, 180);
    // Only the first failure is kept. The later commands still run, so their errors do not hide
    // the cause.
    if (r.exitCode != 0 && result.failure.empty()) result.failure = "skr " + args[0] + ": " + r.Text();
    return r;
  };
  result.connect = run({"connect", "One"}).out;
  run({"sync", "--quiet", "--timeout", "120"});
  run({"sync", "--quiet", "--timeout", "120"});
  std::istringstream dump(run({"cache", "dump", group}).out);
  for (std::string line; std::getline(dump, line);)
    if (line.find("\"msgid\"") != std::string::npos) result.records.push_back(line);
  // Sorting makes the result independent of the order in which the dump lists the records.
  std::sort(result.records.begin(), result.records.end());
  run({"mark", group, "--all"});
  run({"get", "--quiet", "--timeout", "120"});
  for (const auto& entry : fs::directory_iterator(download)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode and the whole buffer keep the content byte for byte, stored under the bare file
    // name.
    std::ifstream f(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << f.rdbuf();
    result.files[entry.path().filename().string()] = content.str();
  }
  return result;
}

}  // namespace skerry::test
