// Commands over the shared helpers: version, sizetext, safename.

#include <cstdlib>
#include <iostream>

#include "SkrCommand.h"
#include "foundation/Utils.h"

using namespace skerry;

namespace {

int CmdVersion(const skr::TArgs& args) {
  if (!args.empty()) return skr::UsageError("version takes no arguments");
  std::cout << VersionText() << "\n";
  return 0;
}

int CmdSizeText(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError("usage: skr sizetext KB...");
  for (const auto& a : args) {
    char* end = nullptr;
    long long v = std::strtoll(a.c_str(), &end, 10);
    if (a.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
      return skr::UsageError("not a 32-bit number: " + a);
    std::cout << SizeText(static_cast<int32_t>(v)) << "\n";
  }
  return 0;
}

int CmdSafeName(const skr::TArgs& in) {
  skr::TArgs args = in;
  bool keep = skr::TakeFlag(args, "--keep");
  if (args.empty()) return skr::UsageError("usage: skr safename [--keep] TEXT...");
  for (auto a : args) {
    SafeFileName(a, keep);
    std::cout << a << "\n";
  }
  return 0;
}

}  // namespace

SKR_COMMAND("version", "", CmdVersion);
SKR_COMMAND("sizetext", "KB...", CmdSizeText);
SKR_COMMAND("safename", "[--keep] TEXT...", CmdSafeName);
