// yEnc blocks: the input is the text of an article holding one or more
// blocks. Each block found is read (header, data, trailer) and judged; every
// decoding kernel the processor has must give the portable kernel's output
// for the same data, byte for byte, and stop at the same place.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/Codecs.h"
#include "decode/Yenc.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

void SameAsPortable(const char* in, const char* end) {
  const size_t n = static_cast<size_t>(end - in);
  std::vector<char> expected(n + 1), out(n + 1);
  const TYencStop want = YencDecodeWith(TYencKernel::kPortable, in, end, expected.data());
  fuzz::Check(want.stop >= in && want.stop <= end, "the portable kernel stops outside the data");
  fuzz::Check(want.outEnd >= expected.data() && want.outEnd <= expected.data() + n, "more output than input");
  const size_t wantLen = static_cast<size_t>(want.outEnd - expected.data());
  for (TYencKernel k : {TYencKernel::kSsse3, TYencKernel::kAvx512}) {
    if (!YencKernelAvailable(k)) continue;
    const TYencStop got = YencDecodeWith(k, in, end, out.data());
    fuzz::Check(got.stop == want.stop && got.keyword == want.keyword, "a kernel stops elsewhere than the portable one");
    fuzz::Check(static_cast<size_t>(got.outEnd - out.data()) == wantLen &&
                    std::memcmp(out.data(), expected.data(), wantLen) == 0,
                "a kernel decodes otherwise than the portable one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The article text as the decoder holds it: writable, NUL-terminated.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char* const end = text.data() + size;
  // The data decoders on the whole text (as if it were all data lines).
  SameAsPortable(text.data(), end);
  std::vector<char> out(size + 1);
  for (char* at = FindYencHeader(text.data(), end); at != nullptr && at < end;) {
    TYencPart part;
    if (!DecodeYencPart(at, end, out.data(), part)) break;
    fuzz::Check(part.decoded >= 0 && static_cast<size_t>(part.decoded) <= size, "a block decodes to more than its text");
    fuzz::Check(part.crc == Crc32(0, out.data(), static_cast<size_t>(part.decoded)), "the block's CRC-32 is not its bytes'");
    (void)YencPartProblem(part);
    if (part.data && part.data <= end) SameAsPortable(part.data, end);
    fuzz::Check(part.blockEnd > at && part.blockEnd <= end, "a block ends outside the text");
    at = FindYencHeader(const_cast<char*>(part.blockEnd), end);
  }
  return 0;
}
