// Downloaded articles through the decoder: the input is the text of one to
// eight parts of a posting, cut at the byte 0x1E, decoded in order into a
// download directory of their own. Text saves, text portions, the decode log,
// descript.ion and SKR.csv are on, so their writers see the posted names too.

#include <cstdint>
#include <string>

#include "decode/PostingSite.h"
#include "foundation/Globals.h"
#include "platform/Files.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string dir = home.Path("dl/");
  MakeDirectories(dir);
  {
    TPostingSite site;
    site.group.Name = "alt.binaries.fuzz";
    site.group.Abbrev = "ABF";
    site.group.DecodeDir = dir;
    site.group.Flags = (1u << kGfTextSaveTxt) | (1u << kGfTextPortions) | (1u << kGfDecodeLog) |
                       (1u << kGfDescriptIon) | (1u << kGfSkrCsv) | (1u << kGfCsvSubdirectory);
    gGlobalFlags = 0;
    const auto texts = fuzz::Split(data, size, '\x1e', 8);
    const auto parts = site.MakeParts(static_cast<int>(texts.size()), "posted.bin", 0);
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string error;
      const uint8_t r = site.Decode(*parts[i], std::string(texts[i]), &error);
      fuzz::Check(r <= kDecodeWriteFailed, "unknown decode result");
      fuzz::Check((r != kDecodeFailed && r != kDecodeWriteFailed) || !error.empty(),
                  "a failed decode without an error text");
    }
  }
  fuzz::RemoveTree(dir);
  ::unlink(home.Path("SKR.csv").c_str());
  fuzz::KeepErrorLogSmall();
  return 0;
}
