// skr decode: the parts of one posting through gDecode into a directory.

#include <algorithm>
#include <climits>
#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/Article.h"
#include "decode/PostingSite.h"
#include "foundation/Globals.h"
#include "groups/Group.h"
#include "platform/Files.h"

using namespace skerry;

namespace {

// The part size the program estimates for an article before it is decoded:
// from its line count (the body's, after the header of an ARTICLE file), as
// the Lines header gives it, for yEnc lines when the body holds a yEnc block.
int32_t EstimatedPartSize(const std::string& text) {
  size_t body = 0;
  const size_t colon = text.find(':'), eol = text.find('\n');
  if (colon != std::string::npos && colon < eol && text.find_first_of(" \t") > colon) {
    const size_t crlf = text.find("\r\n\r\n"), lf = text.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
      body = crlf + 4;
    else if (lf != std::string::npos)
      body = lf + 2;
  }
  const auto lines = std::count(text.begin() + static_cast<std::ptrdiff_t>(body), text.end(), '\n');
  const size_t ybegin = text.find("=ybegin ", body);
  const bool yenc = ybegin != std::string::npos && (ybegin == body || text[ybegin - 1] == '\n');
  return static_cast<int32_t>(std::min<int64_t>(yenc ? SizeFromYencLines(lines) : SizeFromLines(lines), INT32_MAX));
}

int CmdDecode(const skr::TArgs& in) {
  skr::TArgs args = in;
  const auto dirs = skr::TakeOption(args, "--dir");
  const auto groups = skr::TakeOption(args, "--group");
  const auto flags = skr::TakeOption(args, "--flags");
  const bool strict = skr::TakeFlag(args, "--strict");
  if (dirs.size() != 1 || groups.size() > 1 || flags.size() > 1 || args.empty()) return skr::UsageError();
  for (const auto& a : args)
    if (a.rfind("--", 0) == 0) return skr::UsageError();

  std::vector<std::string> texts;
  for (const auto& path : args) {
    std::string text;
    if (ReadWholeFile(path, text) != 0) return skr::Fail("cannot read " + path);
    texts.push_back(std::move(text));
  }

  skr::TSession session;
  TPostingSite site;
  site.group.Name = groups.empty() ? kDefaultGroupName : groups[0];
  site.group.Abbrev = groups.empty() ? "D" : GroupAbbreviation(site.group.Name);
  uint32_t groupFlags = gSubList && gSubList->Default() ? gSubList->Default()->Flags.load() : kGroupDefaultFlags;
  if (!flags.empty()) {
    char* end = nullptr;
    groupFlags = static_cast<uint32_t>(std::strtoul(flags[0].c_str(), &end, 0));
    if (end == flags[0].c_str() || *end) return skr::UsageError();
  }
  // The files go into DIR itself.
  groupFlags &= ~((1u << kGfAppendAbbrev) | (1u << kGfAppendName));
  site.group.Flags = groupFlags;
  site.group.DecodeDir = dirs[0];
  if (strict) gGlobalFlags |= kGfStrictMultipartSize;

  // Each part has its estimated size, as in an article list: a part that is
  // missing (or not a part of this file) then shows in the offsets.
  const auto parts = site.MakeParts(static_cast<int>(texts.size()), "", 0);
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->FPartSize = EstimatedPartSize(texts[i]);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t before = site.records.size();
    const uint8_t result = site.Decode(*parts[i], texts[i]);
    skr::TJsonObject o;
    o.Add("part", static_cast<int>(i + 1)).Add("result", static_cast<int>(result)).Add("error", site.lastError);
    if (site.records.size() > before) {
      const auto& r = site.records.back();
      o.Add("file", r.dir + r.name).Add("size", r.sizeSoFar);
    } else {
      o.Add("file", "").Add("size", static_cast<int64_t>(0));
    }
    o.Add("flags", parts[i]->FFlags);
    std::cout << o.Text() << "\n";
  }
  return 0;
}

}  // namespace

SKR_COMMAND("decode", CmdDecode, "decode saved articles into a directory",
            "skr decode --dir DIR [--group GROUP] [--flags N] [--strict] ARTICLE...",
            "Decodes the ARTICLE files (whole articles or bodies as a server sends them,\n"
            "yEnc, uuencoded or MIME; the parts of one posting in order) as downloads are\n"
            "decoded, into DIR; prints one JSON object per part (result, error text, file,\n"
            "size, flags). Each part gets the size estimated from its line count, as the\n"
            "Lines header gives it (for yEnc or uuencoded lines), so a part that is not\n"
            "the file's shows.\n"
            "\n"
            "  --dir DIR      where the files go\n"
            "  --group GROUP  the group whose name and abbreviation the logs use\n"
            "  --flags N      group option bits (default: the DEFAULT group's)\n"
            "  --strict       strict multi-part size checking\n");
