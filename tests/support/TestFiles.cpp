/*
 * Small file and shell helpers for tests, which throw only when no temporary directory can be
 * made.
 */
#include "support/TestFiles.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skerry::test {

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so templ then holds the real name.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ + "/";
}

void RemoveTree(const std::string& path) {
  // With an error code, a failed removal is ignored instead of throwing, which matters when called
  // from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ReadFileText(const std::string& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileText(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string RunShell(const std::string& command, int& exitCode) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    exitCode = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace skerry::test
