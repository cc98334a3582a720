#pragma once

// Runs build/skr as a child process and collects what it prints.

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

}  // namespace skerry::test
