#pragma once

// The posting side of the demo: uuencode, base64 and yEnc encoders, and small
// PNG and JPEG writers for pictures made in code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry::newsd {

// Uuencoded lines (CR LF) of `data`: 45 bytes a line ("M" count character),
// the last line shorter; "`" stands for a zero value. No begin/end lines.
std::string UuencodeLines(std::string_view data);
// Base64 in lines of 76 characters (CR LF), "=" padded.
std::string Base64Lines(std::string_view data);

// yEnc data lines (CR LF) of `data`, as posting tools write them: every byte
// plus 42, the critical ones (NUL, LF, CR, "=") escaped, and also TAB and
// SPACE at a line's start or end and "." at its start; `line` characters a
// line (an escape at the end makes a line one longer).
std::string YencLines(std::string_view data, int line = 128);
// The yEnc block of bytes [begin, begin + n) of `file`, part `part` of
// `total`: "=ybegin" (with part=, total= and a "=ypart" line when total > 1),
// the data, and "=yend" with size=, part= and pcrc32= (multi-part) and the
// whole file's crc32= (single part, and the last of several).
std::string YencBlock(std::string_view file, std::string_view name, size_t begin, size_t n, int part, int total,
                      int line = 128);

// An RGB picture, three bytes a pixel, rows top to bottom.
struct TImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// PNG file bytes (8-bit RGB, zlib-compressed, no interlace), with a tEXt
// "Comment" chunk when `comment` is not empty.
std::string EncodePng(const TImage& image, std::string_view comment = {});
// Baseline JPEG file bytes; throws std::runtime_error when libjpeg fails.
std::string EncodeJpeg(const TImage& image, int quality = 85);

// Deterministic pseudo-random bytes (splitmix64 of the seed).
std::string PseudoRandomBytes(uint64_t seed, size_t n);

}  // namespace skerry::newsd
