#pragma once

// yEnc: the keyword lines of a posted block and the decoder of its data.
//
// A block is "=ybegin" (with "=ypart" on the next line in a multi-part post),
// lines of data, and "=yend". A data byte is the file's byte plus 42 (mod 256);
// "=" escapes the next byte, which then carries 64 more; carriage returns and
// line feeds are no data.

#include <cstddef>
#include <cstdint>
#include <string>

namespace skerry {

// The "=ybegin" line and the "=ypart" line after it.
struct TYencBegin {
  int64_t part = 0;   // 0: the line has no part= (a single-part post)
  int64_t total = 0;  // 0: no total=
  int64_t line = 0;
  int64_t size = -1;  // the whole file's size; -1: missing or not a number
  std::string name;   // the rest of the line after "name=", trailing blanks removed; may be empty
  bool hasPartLine = false;
  int64_t begin = -1, end = -1;  // offsets of the "=ypart" line (1-based, inclusive); -1: missing
};

// The "=yend" line.
struct TYencEnd {
  int64_t size = -1;  // this part's decoded size; -1: missing
  int64_t part = 0;
  bool hasPcrc = false, hasCrc = false;
  uint32_t pcrc32 = 0, crc32 = 0;
};

// The first "=ybegin " at the start of the text or right after a line feed.
char* FindYencHeader(char* text, char* end);

// Reads the "=ybegin" line at `at`, and the "=ypart" line when it follows.
// Returns the start of the line after them (the data), or null when the
// "=ybegin" line has no line end.
const char* ParseYencHeader(const char* at, const char* end, TYencBegin& head);

// Reads the "=yend" line at `at`. False when it is not one.
bool ParseYencTrailer(const char* at, const char* end, TYencEnd& tail);

// Where the decoder stopped, and where its output ends.
struct TYencStop {
  const char* stop;  // at the "=" of a keyword line ("=y" at a line's start), or at end
  char* outEnd;
  bool keyword;      // a keyword line was reached
};

// Decodes the data lines from `in` (the start of a line) up to the next
// keyword line or `end`, into `out`, which has room for end - in bytes (it
// may be `in` itself). Carriage returns and line feeds are passed over
// wherever they stand (an escape may stand at a line's end and its byte at
// the start of the next); a line beginning with two dots was left
// dot-stuffed and loses the first.
TYencStop YencDecode(const char* in, const char* end, char* out);

// The decoders behind YencDecode: the portable one and the processor-specific
// ones, which give the same output as the portable one for any input.
enum class TYencKernel { kPortable, kSsse3, kAvx512 };
bool YencKernelAvailable(TYencKernel kernel);
// The kernel must be available.
TYencStop YencDecodeWith(TYencKernel kernel, const char* in, const char* end, char* out);

// One decoded yEnc block as the article carries it.
struct TYencPart {
  TYencBegin head;
  TYencEnd tail;
  bool hasTrailer = false;   // "=yend" was found
  const char* data = nullptr;  // first data line
  const char* blockEnd = nullptr;  // after the "=yend" line (or the end of the text)
  int64_t decoded = 0;       // bytes written to the output
  uint32_t crc = 0;          // CRC-32 of those bytes
};

// Decodes the block whose "=ybegin" line is at `at` into `out` (room for
// end - at bytes). False when the header line has no line end.
bool DecodeYencPart(const char* at, const char* end, char* out, TYencPart& part);

// Why the part cannot go into its file as it is, or empty when it can: no
// trailer, sizes that disagree with each other, offsets outside the file, a
// CRC-32 that differs from the trailer's.
std::string YencPartProblem(const TYencPart& part);

}  // namespace skerry
