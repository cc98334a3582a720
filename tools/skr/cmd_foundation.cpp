// Commands over the shared helpers: version, sizetext, safename.

#include <cstdlib>
#include <iostream>

#include "SkrCommand.h"
#include "foundation/Utils.h"

using namespace skerry;

namespace {

// Three small commands that pass their arguments to shared helpers and print the answers. None of
// them opens a session.
int CmdVersion(const skr::TArgs& args) {
  if (!args.empty()) return skr::UsageError();
  std::cout << skr::VersionBanner();
  return 0;
}

int CmdSizeText(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError();
  for (const auto& a : args) {
    char* end = nullptr;
    long long v = std::strtoll(a.c_str(), &end, 10);
    // Parsing as long long lets the range be checked before the cast, so 2147483648 is refused
    // instead of wrapping. Numbers too large even for long long are clamped by strtoll and fail
    // the same test. Sizes before a refused argument have been printed by then.
    if (a.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
      return skr::UsageError("not a 32-bit number: " + a);
    std::cout << SizeText(static_cast<int32_t>(v)) << "\n";
  }
  return 0;
}

int CmdSafeName(const skr::TArgs& in) {
  skr::TArgs args = in;
  bool keep = skr::TakeFlag(args, "--keep");
  if (args.empty()) return skr::UsageError();
  // The loop variable is a copy because SafeFileName rewrites it in place.
  for (auto a : args) {
    SafeFileName(a, keep);
    std::cout << a << "\n";
  }
  return 0;
}

}  // namespace

SKR_COMMAND("version", CmdVersion, "print the version (as --version does)", "skr version", "");
SKR_COMMAND("sizetext", CmdSizeText, "write sizes in KB as the program shows them", "skr sizetext KB...", "");
SKR_COMMAND("safename", CmdSafeName, "make texts safe as file names as the decoder does",
            "skr safename [--keep] TEXT...",
            "  --keep  keep the path delimiter '\\' (as for subdirectory names)\n");
