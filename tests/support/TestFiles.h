#pragma once

#include <string>

namespace skerry::test {

// A new empty temporary directory (ending in '/') that the caller removes with RemoveTree.
std::string MakeTempDir(const std::string& prefix = "skerry-test-");
void RemoveTree(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& content);
// Runs a shell command line and returns what it printed on stdout; exitCode is its
// exit status (-1 when it did not exit normally).
std::string RunShell(const std::string& command, int& exitCode);

}  // namespace skerry::test
