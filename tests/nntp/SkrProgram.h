#pragma once

// Runs build/skr as a child process and collects what it prints.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skerry::test {

struct TSkrRun {
  int exitCode = -1;  // 128 + signal when it was killed; -1 when it did not end in time
  std::string out, err;
  std::string Text() const {
    return "exit " + std::to_string(exitCode) + "\n--- stdout\n" + out + "--- stderr\n" + err;
  }
};

// What the program gets besides its arguments.
struct TSkrIo {
  std::string input;            // standard input (a pipe, closed after this)
  bool stderrTerminal = false;  // standard error is a pseudo-terminal (120 columns); `err` is what it showed
};

// `env` changes the inherited environment: "NAME=value" sets, "NAME" removes.
// A program still running after `deadlineSeconds` is killed.
TSkrRun RunSkr(const std::vector<std::string>& args, const std::vector<std::string>& env, int deadlineSeconds = 60);
TSkrRun RunSkr(const std::vector<std::string>& args, const std::vector<std::string>& env, const TSkrIo& io,
               int deadlineSeconds = 60);

// What skr makes of one group of one server (127.0.0.1:port) in a program directory
// of its own (created in `dir`): "skr connect", two "skr sync" runs, the cache, then
// "skr mark --all" and "skr get".
struct TSkrGroupRun {
  std::string connect;                       // what "skr connect" printed (the connection log)
  std::vector<std::string> records;          // the article records of "skr cache dump", sorted
  std::map<std::string, std::string> files;  // what "skr get" wrote: file name -> content
  std::string failure;                       // the first run that failed, with its output
};
// `intFlags` are the server's flags; `connections` its MaxConn.
TSkrGroupRun SyncAndGet(const std::string& dir, uint16_t port, const std::string& group, uint16_t intFlags,
                        int connections = 2);

}  // namespace skerry::test
