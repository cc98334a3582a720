#pragma once

#include <string>

namespace skerry::test {

// A new empty temporary directory (ending in '/') that the caller removes with RemoveTree.
std::string MakeTempDir(const std::string& prefix = "skerry-test-");
void RemoveTree(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& content);

}  // namespace skerry::test
