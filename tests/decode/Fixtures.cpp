/*
 * Makes test input, mostly by running outside encoders through the shell. Data is written to a
 * scratch directory that lives as long as the call, the tool reads it there, and the result comes
 * back as a string.
 */
#include "Fixtures.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/TestFiles.h"

namespace skerry::test {

namespace {

std::string Run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is known only once the output is drained; a non-zero one discards what was
  // read.
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  return out;
}

struct TScratch {
  std::string dir = MakeTempDir("skerry-fixture-");
  ~TScratch() { RemoveTree(dir); }
};

}  // namespace

std::string RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40);
  for (char c : text) {
    // An existing CR is not looked for, so the input must have bare line feeds.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string UUEncodeTool(const std::string& data, const std::string& name) {
  TScratch s;
  WriteFileText(s.dir + "in", data);
  return ToCrLf(Run("uuencode '" + s.dir + "in' '" + name + "'"));
}

std::string Base64Tool(const std::string& data) {
  TScratch s;
  WriteFileText(s.dir + "in", data);
  return ToCrLf(Run("base64 '" + s.dir + "in'"));
}

std::string MimeArticle(const std::string& data, const std::string& name, const std::string& options) {
  TScratch s;
  WriteFileText(s.dir + "in", data);
  // The script's result is the file "out"; Run is used here for its failure check.
  Run("python3 '" SKERRY_DECODE_FIXTURES "/make_mime.py' '" + s.dir + "in' '" + name + "' '" + s.dir + "out' " +
      options);
  return ReadFileText(s.dir + "out");
}

}  // namespace skerry::test
