/*
 * Tests yEnc decoding from the raw byte kernels up to the judgement of a whole part. Fixed cases
 * and encoder round trips run on each kernel the processor offers, and random texts then compare
 * those kernels with the portable one. Further tests cover finding a header, parsing the header
 * and trailer lines, and reporting why a damaged part cannot be placed. The random generators have
 * fixed seeds, so a failing round comes back the same on the next run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DecodeHarness.h"
#include "Encoders.h"
#include "Fixtures.h"
#include "decode/ArticleScan.h"
#include "decode/Yenc.h"

namespace skerry {
namespace {

using newsd::YencBlock;
using newsd::YencLines;
using test::RandomBytes;

using TText = test::TExactText;

// What one decoding gives, in a form that can be compared between runs: the stop is kept as an
// offset, because pointers into two separate buffers would differ even when the kernels agree.
struct TDecoded {
  std::string bytes;
  size_t stop;  // offset in the text
  bool keyword;
  bool operator==(const TDecoded&) const = default;
};

// Runs one kernel over the text with a separate output buffer. Decoding never lengthens the text,
// since a plain character gives one byte and an escape pair gives one byte for two, so the text's
// size is enough; the extra byte keeps the buffer from being empty for an empty text.
TDecoded Decode(TYencKernel kernel, const std::string& text) {
  TText t(text);
  std::vector<char> out(text.size() + 1);
  const TYencStop r = YencDecodeWith(kernel, t.begin(), t.end(), out.data());
  return {std::string(out.data(), static_cast<size_t>(r.outEnd - out.data())), static_cast<size_t>(r.stop - t.begin()),
          r.keyword};
}

std::vector<TYencKernel> Kernels() {
  std::vector<TYencKernel> k;
  for (TYencKernel x : {TYencKernel::kPortable, TYencKernel::kSsse3, TYencKernel::kAvx512})
    if (YencKernelAvailable(x)) k.push_back(x);
  return k;
}

// Takes ints because values such as 0xD6 do not fit a signed char, and a braced list of char would
// then reject them as narrowing.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += static_cast<char>(c);
  return s;
}

TEST(YencDecode, EscapesLineEndsAndDotStuffing) {
  struct TCase {
    const char* what;
    std::string text;
    std::string bytes;
    bool keyword;
  };
  // 'k' is 107 = 65 + 42: "A"; "=}" is 125 - 106 = 19; "=n" the escaped "." (0x2E + 64 = 0x6E) gives 4.
  const std::vector<TCase> cases = {
      {"plain", "klm\r\n", "ABC", false},
      {"critical bytes escaped", "=@=J=M=}\r\n", Bytes({0xD6, 0xE0, 0xE3, 19}), false},
      {"escape at a line's start and end", "=nk=I\r\n=`k\r\n", Bytes({4, 'A', 0xDF, 0xF6, 'A'}), false},
      {"escape split over two lines", "k=\r\nJk\r\n", Bytes({'A', 0xE0, 'A'}), false},
      {"any byte may be escaped", "=kk\r\n", Bytes({1, 'A'}), false},
      {"an escaped =", "==k\r\n", Bytes({0xD3, 'A'}), false},
      {"line feeds alone", "k\nl\n", "AB", false},
      {"a line left dot-stuffed", "k\r\n..k\r\n.k\r\n", Bytes({'A', 4, 'A', 4, 'A'}), false},
      {"the trailer ends the data", "kl\r\n=yend size=2\r\nk\r\n", "AB", true},
      {"=y inside a line is an escape", "k=yk\r\n", Bytes({'A', 15, 'A'}), false},
      {"a lone = at the very end", "k=", "A", false},
      {"empty", "", "", false},
  };
  for (TYencKernel k : Kernels()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", kernel " + std::to_string(static_cast<int>(k)));
      const TDecoded d = Decode(k, c.text);
      EXPECT_EQ(d.bytes, c.bytes);
      EXPECT_EQ(d.keyword, c.keyword);
      // The stop must be the "=" of the trailer itself, past the line end before it, so that a
      // trailer parser can start right there.
      if (c.keyword) {
        EXPECT_EQ(c.text.substr(d.stop, 5), "=yend");
      }
    }
  }
}

TEST(YencDecode, EncoderRoundTripForManySizesAndLineLengths) {
  // The sizes lie on and next to 64 and 128, where code working in blocks passes to its remainder.
  // With a line length of 1, each byte is both first and last on its line, so the rules for both
  // places apply at once.
  for (int line : {1, 2, 64, 128, 256, 2048})
    for (size_t n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 1000, 65537}) {
      SCOPED_TRACE(std::to_string(line) + " " + std::to_string(n));
      const std::string data = RandomBytes(n, static_cast<uint32_t>(n * 31 + line));
      const std::string text = YencLines(data, line);
      // What the encoder writes: no critical byte unescaped, no line that
      // starts with a dot or a blank, none longer than the line length and an escape.
      for (size_t p = 0; p < text.size();) {
        const size_t eol = text.find("\r\n", p);
        ASSERT_NE(eol, std::string::npos);
        // An escape that begins in the last column adds one character: with a line length of 128,
        // a line may hold 129.
        ASSERT_LE(eol - p, static_cast<size_t>(line) + 1);
        ASSERT_TRUE(eol > p && text[p] != '.' && text[p] != ' ' && text[p] != '\t');
        ASSERT_TRUE(text[eol - 1] != ' ' && text[eol - 1] != '\t');
        // The explicit length 3 keeps the NUL in the set, which would otherwise end the string at
        // once. The first such byte found from the line's start must be the CR of its own line
        // end, so none stands unescaped in the line.
        ASSERT_EQ(text.find_first_of(std::string("\0\r\n", 3), p), eol);
        p = eol + 2;
      }
      for (TYencKernel k : Kernels()) EXPECT_EQ(Decode(k, text + "=yend\r\n").bytes, data);
    }
}

// The processor-specific decoders give what the portable one gives, for any
// text: texts of the characters the rules are about, at any alignment, and
// real encodings with bytes changed here and there.
TEST(YencDecode, KernelsAgreeWithThePortableDecoder) {
  const std::vector<TYencKernel> kernels = Kernels();
  if (kernels.size() < 2) GTEST_SKIP() << "only the portable decoder runs on this processor";
  std::mt19937 gen(20240615);
  const std::string special = "=\r\n.yk=\r\n.\x80\xff\x00 \t";
  const std::string base = YencLines(RandomBytes(5000, 3), 128);
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // Even rounds build up to 299 characters, about three quarters of them from the special set;
    // odd rounds take a slice of a real encoding and overwrite up to five places in it.
    if (i % 2 == 0) {
      text.resize(gen() % 300);
      for (char& c : text) c = (gen() % 4 == 0) ? static_cast<char>(gen()) : special[gen() % special.size()];
    } else {
      const size_t from = gen() % base.size();
      text = base.substr(from, gen() % 700);
      for (int k = static_cast<int>(gen() % 6); k > 0 && !text.empty(); --k)
        text[gen() % text.size()] = special[gen() % special.size()];
    }
    const TDecoded want = Decode(TYencKernel::kPortable, text);
    for (TYencKernel k : kernels) {
      ASSERT_EQ(Decode(k, text), want) << "kernel " << static_cast<int>(k) << ", case " << i;
      // In place as well: the output may overwrite the text it comes from.
      std::string copy = text;
      // Source and destination are the same buffer, so a kernel that wrote ahead of what it had
      // read would spoil its own input. The copy keeps the text whole for the next kernel.
      const TYencStop r = YencDecodeWith(k, copy.data(), copy.data() + copy.size(), copy.data());
      ASSERT_EQ(std::string(copy.data(), static_cast<size_t>(r.outEnd - copy.data())), want.bytes) << i;
    }
  }
}

TEST(YencLinesTest, HeaderSearch) {
  const std::string filler(200, 'x');
  struct TCase {
    std::string text;
    int at;  // offset of the header found, -1 none
  };
  const std::vector<TCase> cases = {
      {"=ybegin line=128 size=1 name=a\r\n", 0},
      {"text =ybegin size=1 name=a\r\n", -1},
      {"=ybeginx\r\n=ybegin size=1 name=a\r\n", 10},
      {filler + "=y\r\n" + filler + "\n=ybegin size=1 name=a\r\n", 405},
      {filler + "=ybegin", -1},
  };
  for (const auto& c : cases)
    for (size_t shift : {0, 1, 31, 63}) {  // the same after text of other lengths
      SCOPED_TRACE(c.text.substr(0, 40) + " " + std::to_string(shift));
      // The line end after the filler puts the case at the start of a line. The third case has its
      // header at 10, so with a shift of 31 it is expected at 10 + 31 + 2 = 43.
      std::string text = std::string(shift, '=') + "\r\n" + c.text;
      TText t(text);
      char* hit = FindYencHeader(t.begin(), t.end());
      EXPECT_EQ(hit ? hit - t.begin() : -1, c.at < 0 ? -1 : c.at + static_cast<int>(shift) + 2);
    }
}

// The decoder finds both kinds of header in one pass: always the one the two
// separate searches give (a uuencode begin line before any yEnc header, else
// the yEnc header), wherever they and their look-alikes stand.
TEST(YencLinesTest, OnePassHeaderSearchAgreesWithBothSearches) {
  const std::vector<std::string> pieces = {"begin 644 a\r\n",
                                           "=ybegin size=1 name=a\r\n",
                                           "\n",
                                           "\r\n",
                                           "b",
                                           "=",
                                           "=y",
                                           "begin",
                                           "xbegin ",
                                           "M" + std::string(60, 'A'),
                                           std::string(40, 'x'),
                                           std::string(1, '\0')};
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(text);
    TText t(text);
    // A NUL inside ends the text.
    char* end = t.begin() + strlen(t.begin());
    char* yenc = FindYencHeader(t.begin(), end);
    // The uuencode search stops at the yEnc header, so any hit lies before it and wins.
    char* uu = FindUUHeader(t.begin(), yenc ? yenc : end);
    char* want = uu ? uu : yenc;
    // The scan gets the full size, not the shortened end, so it has to find the NUL by itself.
    const TTextScan got = ScanText(t.begin(), t.size);
    ASSERT_EQ(got.end - t.begin(), end - t.begin());
    ASSERT_EQ(got.header ? got.header - t.begin() : -1, want ? want - t.begin() : -1);
  }
}

TEST(YencLinesTest, HeaderAndTrailer) {
  struct TCase {
    const char* line;
    int64_t part, total, size;
    const char* name;
    bool partLine;
    int64_t begin, end;
  };
  // Absent part and total numbers read as 0; an absent or unreadable size and absent offsets read
  // as -1. The name takes the rest of its line without trailing blanks, so in the fourth case
  // "part=1 size=9" belongs to the name and the size stays -1.
  const std::vector<TCase> cases = {
      {"=ybegin line=128 size=123456 name=my file.rar  \r\nxx", 0, 0, 123456, "my file.rar", false, -1, -1},
      {"=ybegin part=7 total=42 line=128 size=5000000 name=a.part07.rar\r\n=ypart begin=600001 end=700000\r\nx",
       7, 42, 5000000, "a.part07.rar", true, 600001, 700000},
      {"=ybegin size=12 line=128 name=\r\nx", 0, 0, 12, "", false, -1, -1},
      {"=ybegin name=x=y.bin part=1 size=9\nx", 0, 0, -1, "x=y.bin part=1 size=9", false, -1, -1},
      {"=ybegin part=1 size=zz name=n\r\n=ypart begin=1\r\n", 1, 0, -1, "n", true, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TText t(c.line);
    TYencBegin h;
    const char* data = ParseYencHeader(t.begin(), t.end(), h);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(h.part, c.part);
    EXPECT_EQ(h.total, c.total);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.name, c.name);
    EXPECT_EQ(h.hasPartLine, c.partLine);
    EXPECT_EQ(h.begin, c.begin);
    EXPECT_EQ(h.end, c.end);
  }
  TText noEnd("=ybegin size=1 name=a");
  TYencBegin h;
  EXPECT_EQ(ParseYencHeader(noEnd.begin(), noEnd.end(), h), nullptr);

  TYencEnd e;
  // Hex digits of either case are accepted, and of the sixteen digits in crc32 the low eight
  // count.
  TText tail("=yend size=100 part=3 pcrc32=0a0B0c0D crc32=00000000FFFFFFFF\r\n");
  ASSERT_TRUE(ParseYencTrailer(tail.begin(), tail.end(), e));
  EXPECT_EQ(e.size, 100);
  EXPECT_EQ(e.part, 3);
  EXPECT_TRUE(e.hasPcrc && e.hasCrc);
  EXPECT_EQ(e.pcrc32, 0x0A0B0C0Du);
  EXPECT_EQ(e.crc32, 0xFFFFFFFFu);
  // e is used again on purpose: hasPcrc was true after the trailer before, so parsing has to clear
  // what this line does not give.
  TText shortCrc("=yend size=1 crc32=1f\r\n");
  ASSERT_TRUE(ParseYencTrailer(shortCrc.begin(), shortCrc.end(), e));
  EXPECT_EQ(e.crc32, 0x1Fu);
  EXPECT_FALSE(e.hasPcrc);
  TText other("=yendx size=1\r\n");
  EXPECT_FALSE(ParseYencTrailer(other.begin(), other.end(), e));
}

// A part is placeable only when its sizes, offsets and CRC-32 agree.
TEST(YencLinesTest, DamagedParts) {
  const std::string file = RandomBytes(3000, 9);
  // Decodes a part and returns the complaint about it, empty when it can be placed. Decoding
  // itself must succeed even for damaged text; the damage shows only in the answer of
  // YencPartProblem.
  auto problem = [&](std::string text) {
    TText t(text);
    std::vector<char> out(text.size() + 1);
    TYencPart p;
    EXPECT_TRUE(DecodeYencPart(t.begin(), t.end(), out.data(), p));
    return YencPartProblem(p);
  };
  // A pattern that is not in the encoded text fails the test, so a case cannot quietly run on an
  // undamaged part.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Offset 1000 counts from 0, while the "=ypart" line counts from 1 and includes its end: this
  // part says begin=1001 end=2000.
  const std::string part2 = YencBlock(file, "f.bin", 1000, 1000, 2, 3);
  const std::string single = YencBlock(file, "f.bin", 0, 3000, 1, 1);
  EXPECT_EQ(problem(part2), "");
  EXPECT_EQ(problem(single), "");
  EXPECT_EQ(problem(YencBlock(file, "f.bin", 2000, 1000, 3, 3)), "");

  struct TCase {
    const char* what;
    std::string text;
    const char* says;
  };
  std::string flipped = part2;  // a letter of the data becomes the next one
  // Starts eight characters into the data, after the two of the line end. A letter from a to y
  // that is not the second half of an escape can go up by one and stay an ordinary character, so
  // one decoded byte changes while the length stays right, and only the CRC-32 can notice.
  size_t at = flipped.find("\r\n", flipped.find("=ypart")) + 10;
  while (!(flipped[at] >= 'a' && flipped[at] < 'z' && flipped[at - 1] != '=')) ++at;
  ++flipped[at];
  // Each case breaks one agreement and expects a piece of the message for it. With begin=1002 the
  // offsets cover 2000 - 1002 + 1 = 999 bytes, while the part holds 1000.
  const std::vector<TCase> cases = {
      {"cut short", part2.substr(0, part2.find("=yend")), "=yend\" line (it is cut short)"},
      {"a byte changed", flipped, "its CRC-32 is "},
      {"trailer size", replace(part2, "=yend size=1000", "=yend size=999"), "holds 1000 bytes where its \"=yend\" line gives 999"},
      {"offsets beyond the file", replace(part2, "end=2000", "end=3001"), "offsets 1001 to 3001 do not fit a file of 3000"},
      {"offsets of another size", replace(part2, "begin=1001", "begin=1002"), "offsets 1002 to 2000 give 999"},
      {"no size", replace(part2, "size=3000", "size=x"), "gives no file size"},
      {"no part line", replace(part2, "=ypart begin=1001 end=2000\r\n", ""), "\"=ypart\" line is missing"},
      {"single of another size", replace(single, "size=3000 name", "size=2999 name"), "holds 3000 bytes where the file size is 2999"},
      {"single with a wrong CRC", single.substr(0, single.find("crc32=") + 6) + "deadbeef\r\n", "for the file"},
      {"last part short of the end", YencBlock(file, "f.bin", 2000, 999, 3, 3), "ends at byte 2999 of a file of 3000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(problem(c.text).find(c.says), std::string::npos) << problem(c.text);
  }
}

}  // namespace
}  // namespace skerry
