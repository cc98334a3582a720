#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DecodeHarness.h"
#include "Fixtures.h"
#include "decode/ArticleScan.h"
#include "decode/Codecs.h"

namespace skerry {
namespace {

using test::Base64Tool;
using test::RandomBytes;
using test::UUEncodeTool;

using TBuf = test::TExactText;

std::string Decoded(char* from, const TDecodeStop& r) { return std::string(from, static_cast<size_t>(r.outEnd - from)); }

// Decodes a uuencoded block (whole text from the begin line on) and returns the bytes.
std::string UUDecodeBlock(const std::string& encoded, std::string* name = nullptr, std::string* rest = nullptr) {
  TBuf b(encoded);
  char* begin = FindUUHeader(b.begin(), b.end());
  if (!begin) return "<no header>";
  std::string n;
  char* data = nullptr;
  if (!ParseBeginLine(begin, b.end(), n, data)) return "<bad begin line>";
  if (name) *name = n;
  const TDecodeStop r = UUDecode(data);
  EXPECT_LE(r.outEnd, r.stop);
  EXPECT_LE(r.stop, b.end());
  if (rest) *rest = std::string(r.stop, b.end());
  return Decoded(data, r);
}

const std::vector<size_t> kSizes = {0, 1, 2, 3, 44, 45, 46, 47, 89, 90, 91, 135, 450, 4499, 100003};

TEST(UUDecodeTest, MatchesSharutilsForManySizes) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n + 1));
    std::string name, rest;
    EXPECT_EQ(UUDecodeBlock(UUEncodeTool(data, "f.bin"), &name, &rest), data);
    EXPECT_EQ(name, "f.bin");
    EXPECT_EQ(rest.substr(0, 1), "`");  // stopped at the terminating zero-count line
  }
}

// Every line decoder the processor offers gives the portable decoder's bytes
// and stop, into a buffer of its own and in place: full lines, full lines
// with a NUL or a wrong byte in them, short lines, dots, bare line feeds.
TEST(UUDecodeTest, KernelsAgreeWithThePortableDecoder) {
  std::vector<TUUKernel> kernels;
  for (TUUKernel k : {TUUKernel::kSsse3, TUUKernel::kAvx512})
    if (UUKernelAvailable(k)) kernels.push_back(k);
  if (kernels.empty()) GTEST_SKIP() << "only the portable decoder runs on this processor";
  std::mt19937 gen(77);
  const std::string full = UUEncodeTool(RandomBytes(45 * 40, 9), "k.bin");
  const size_t first = full.find('\n') + 1;  // after the begin line
  const std::string lines = full.substr(first, full.rfind("\n`") - first + 1);
  const std::string special = std::string("\0\r\n.`M ", 8) + "\x7f\x80";
  for (int i = 0; i < 3000; ++i) {
    const size_t from = 63 * (gen() % 40);
    std::string text = lines.substr(from, gen() % (lines.size() - from + 1));
    for (int k = static_cast<int>(gen() % 4); k > 0 && !text.empty(); --k)
      text[gen() % text.size()] = special[gen() % special.size()];
    if (gen() % 8 == 0) text += "M" + std::string(gen() % 70, 'A') + "\r\n";
    TBuf want(text);
    std::vector<char> wantOut(text.size() + 1);
    const TDecodeStop w = UUDecodeToWith(TUUKernel::kPortable, want.begin(), want.end(), wantOut.data());
    const std::string wantBytes(wantOut.data(), static_cast<size_t>(w.outEnd - wantOut.data()));
    for (TUUKernel k : kernels) {
      SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(k)) + ", case " + std::to_string(i));
      TBuf got(text);
      std::vector<char> out(text.size() + 1);
      const TDecodeStop g = UUDecodeToWith(k, got.begin(), got.end(), out.data());
      ASSERT_EQ(g.stop - got.begin(), w.stop - want.begin());
      ASSERT_EQ(std::string(out.data(), static_cast<size_t>(g.outEnd - out.data())), wantBytes);
      TBuf inPlace(text);
      const TDecodeStop p = UUDecodeToWith(k, inPlace.begin(), inPlace.end(), inPlace.begin());
      ASSERT_EQ(p.stop - inPlace.begin(), w.stop - want.begin());
      ASSERT_EQ(Decoded(inPlace.begin(), p), wantBytes);
    }
  }
}

TEST(UUDecodeTest, LineFeedOnlyLineEnds) {
  const std::string data = RandomBytes(4500, 7);  // every line a multiple of 3
  std::string lf = UUEncodeTool(data, "x");
  std::string plain;
  for (char c : lf)
    if (c != '\r') plain += c;
  EXPECT_EQ(UUDecodeBlock(plain), data);
}

// One full line of 45 bytes, as sharutils encodes it, without the line end.
std::string FullLine(const std::string& data45) {
  const std::string enc = UUEncodeTool(data45, "x");
  const size_t s = enc.find("\r\n") + 2;
  return enc.substr(s, 61);
}

TEST(UUDecodeTest, TransportTolerances) {
  const std::string d45 = RandomBytes(45, 3);
  const std::string line = FullLine(d45);
  ASSERT_EQ(line[0], 'M');

  struct TCase {
    const char* what;
    std::string text;
    std::string expect;
  };
  std::string lost1 = line.substr(0, 60) + "\r\n`\r\n";  // last group lacks one character
  std::string lost2 = line.substr(0, 59) + "\r\n`\r\n";  // ... or two
  std::string want1 = d45, want2 = d45;
  {  // the lost characters count as 0 (the encoding of a zero value)
    std::string l1 = line.substr(0, 60) + "`", l2 = line.substr(0, 59) + "``";
    TBuf b1(l1 + "\r\n"), b2(l2 + "\r\n");
    want1 = Decoded(b1.begin(), UUDecode(b1.begin()));
    want2 = Decoded(b2.begin(), UUDecode(b2.begin()));
  }
  // A 14-byte line (count '.') arrives with its dot doubled.
  const std::string d14 = "fourteen bytes";
  std::string l14 = UUEncodeTool(d14, "x");
  l14 = l14.substr(l14.find("\r\n") + 2);
  ASSERT_EQ(l14[0], '.');
  const std::vector<TCase> cases = {
      {"two full lines", line + "\r\n" + line + "\r\n`\r\n", d45 + d45},
      {"one char lost", lost1, want1},
      {"two chars lost", lost2, want2},
      {"doubled dot", "." + l14, d14},
      {"short line without CR LF ends decoding", "." + l14.substr(0, 21) + "\n" + line + "\r\n", d14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBuf b(c.text);
    EXPECT_EQ(Decoded(b.begin(), UUDecode(b.begin())), c.expect);
  }
  EXPECT_EQ(want1.size(), 45u);
  EXPECT_EQ(want1.substr(0, 44), d45.substr(0, 44));
  EXPECT_EQ(want2.substr(0, 43), d45.substr(0, 43));
}

// Encoders that write blanks for zero values lose them at the end of the
// line in transport: the line ends inside its last group, whatever its count.
TEST(UUDecodeTest, BlanksLostFromTheLastGroupCountAsZero) {
  for (size_t n : {44, 43, 45, 2}) {
    SCOPED_TRACE(n);
    std::string d = RandomBytes(n, static_cast<uint32_t>(n));
    // Bytes whose last characters encode zero values, which sharutils writes as "`".
    if (n % 3 == 2) d[n - 1] = static_cast<char>(d[n - 1] & 0xF0);
    if (n % 3 == 1) d[n - 1] = static_cast<char>(d[n - 1] & 0xFC);
    if (n % 3 == 0) d[n - 1] = static_cast<char>(d[n - 1] & 0xC0);
    const std::string enc = UUEncodeTool(d, "x");
    std::string line = enc.substr(enc.find("\r\n") + 2);
    line = line.substr(0, line.find("\r\n"));
    while (line.back() == '`') line.pop_back();
    ASSERT_LT(line.size(), 1 + 4 * ((n + 2) / 3));
    for (const char* end : {"\r\n", "\n"}) {
      TBuf b(line + end + line + end + "`" + end);
      const TDecodeStop r = UUDecode(b.begin(), b.end());
      EXPECT_EQ(Decoded(b.begin(), r), d + d);
      EXPECT_EQ(*r.stop, '`');
    }
  }
}

TEST(UUDecodeTest, NulInsideAFullLineEndsDecodingThere) {
  const std::string d45 = RandomBytes(45, 5);
  const std::string line = FullLine(d45) + "\r\n";
  for (size_t at : {1, 2, 30, 59, 60}) {
    SCOPED_TRACE(at);
    std::string broken = line;
    broken[at] = '\0';
    const std::string text = line + broken + line;
    TBuf b(text);
    const TDecodeStop r = UUDecode(b.begin(), b.end());
    // The groups wholly before the NUL are decoded, as many bytes as the line's count still asks for.
    const size_t groups = (at - 1) / 4;
    EXPECT_EQ(Decoded(b.begin(), r), d45 + d45.substr(0, 3 * groups));
    EXPECT_EQ(r.stop, b.begin() + line.size() + at);
  }
}

TEST(Crc32Test, MatchesZlibForAnyLengthAndAlignment) {
  const std::string data = RandomBytes(300000, 11);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::mt19937 gen(2);
  for (size_t n = 0; n < 400; ++n) {
    const size_t off = gen() % 64;
    const uint32_t start = n % 2 ? static_cast<uint32_t>(gen()) : 0;
    ASSERT_EQ(Crc32(start, p + off, n), static_cast<uint32_t>(crc32(start, p + off, static_cast<uInt>(n)))) << n;
  }
  // In pieces of any size: the running value carries over.
  uint32_t whole = 0;
  for (size_t at = 0; at < data.size();) {
    const size_t n = std::min<size_t>(gen() % 70000, data.size() - at);
    whole = Crc32(whole, p + at, n);
    at += n;
  }
  EXPECT_EQ(whole, static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(data.size()))));
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(UUDecodeTest, StopsAtCountCharactersOutsideTheAlphabet) {
  for (const char* s : {"", " abc", "`\r\nend", "\x80M", "\r\nM"}) {
    TBuf b(s);
    const TDecodeStop r = UUDecode(b.begin());
    EXPECT_EQ(r.outEnd, b.begin());
    EXPECT_EQ(r.stop, b.begin());
  }
}

TEST(Base64DecodeTest, EndRules) {
  struct TCase {
    const char* in;
    const char* out;
  };
  const std::vector<TCase> cases = {
      {"QUJD", "ABC"},         {"QUI=", "AB"},          {"QQ==", "A"},           {"QUJDRA", "ABCD"},
      {"QU\r\nJD\r\n", "ABC"}, {"Q-U J\tD", "ABC"},     {"QUJ", "AB"},           {"Q", ""},
      {"", ""},                {"QQ==QUJD", "A"},       {"QUI=QUJD", "AB"},      {"QUJDQQ", "ABCA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    TBuf b(c.in);
    const TDecodeStop r = Base64Decode(b.begin());
    EXPECT_EQ(Decoded(b.begin(), r), c.out);
    EXPECT_LE(r.stop, b.end());
  }
  TBuf b("QQ==\r\nrest");
  EXPECT_EQ(std::string(Base64Decode(b.begin()).stop), "\r\nrest");  // just after the pad group
}

// Long runs of the alphabet are decoded sixteen characters at a time: any
// byte outside the alphabet, wherever it stands in a run, gives what the
// group-by-group rules give (passed over, a pad in third or fourth place
// ending the data, a NUL the end of the text).
TEST(Base64DecodeTest, AnyByteInsideALongRunFollowsTheGroupRules) {
  const std::string run = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn";  // 44 characters
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg";           // its 33 bytes
  for (size_t at = 0; at <= run.size(); ++at) {
    for (char c : {'\r', '-', '=', '\0'}) {
      if (c == '=' && at % 4 < 2) continue;  // a pad in first or second place is only a value
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(c));
      std::string text = run.substr(0, at) + c + run.substr(at) + "\r\n";
      TBuf b(text);
      const TDecodeStop r = Base64Decode(b.begin(), b.end());
      std::string want = plain;
      const size_t whole = at / 4 * 3;  // bytes of the groups before the byte
      if (c == '\0') {
        want = plain.substr(0, whole);
        if (at % 4 >= 2) want += plain.substr(whole, at % 4 - 1);  // the group cut short by the end
      } else if (c == '=') {
        want = plain.substr(0, whole) + plain.substr(whole, at % 4 - 1);  // a pad in third or fourth place ends it
      }
      EXPECT_EQ(Decoded(b.begin(), r), want);
    }
  }
}

TEST(Base64DecodeTest, MatchesCoreutilsForManySizes) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n + 99));
    TBuf b(Base64Tool(data));
    const TDecodeStop r = Base64Decode(b.begin());
    EXPECT_EQ(Decoded(b.begin(), r), data);
  }
}

TEST(DecodersTest, ArbitraryInputStaysInBounds) {
  // Random texts over a small alphabet rich in the characters that matter,
  // each in a buffer of its exact size: the sanitizer build catches any
  // read past the terminator; both decoders keep output behind input.
  const std::string alphabet = "M.`\r\n =ABZaz09+/-!\x01\x7f\x80\xff";
  std::mt19937 gen(11);
  for (int i = 0; i < 3000; ++i) {
    std::string s(gen() % 200, ' ');
    for (auto& c : s) c = alphabet[gen() % alphabet.size()];
    for (int which = 0; which < 2; ++which) {
      TBuf b(s);
      const TDecodeStop r = which ? Base64Decode(b.begin()) : UUDecode(b.begin());
      ASSERT_GE(r.outEnd, b.begin());
      ASSERT_LE(r.outEnd, r.stop);
      ASSERT_LE(r.stop, b.end());
    }
  }
}

TEST(ArticleScanTest, HeaderSearch) {
  struct TCase {
    const char* text;
    int at;  // offset of the header found, -1 none
  };
  const std::vector<TCase> cases = {
      {"begin 644 a.jpg\r\nM", 0},
      {"see: begin 644 x\r\nbegin 644 a.jpg\r\n", 18},
      {"xbegin 644 a\r\n", -1},
      {"begin644 a\r\n", -1},
      {"text\nbegin 644 a\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TBuf b(c.text);
    char* hit = FindUUHeader(b.begin(), b.end());
    EXPECT_EQ(hit ? hit - b.begin() : -1, c.at);
  }
}

TEST(ArticleScanTest, BeginLineNames) {
  struct TCase {
    const char* line;
    bool ok;
    const char* name;  // raw last component
    const char* clean;
  };
  const std::vector<TCase> cases = {
      {"begin 644 a.jpg\r\nM", true, "a.jpg", "a.jpg"},
      {"begin 644 dir\\sub\\pic.jpg\r\nM", true, "pic.jpg", "pic.jpg"},
      {"begin 644 a:b?c.jpg\r\nM", true, "b?c.jpg", "b_c.jpg"},
      {"begin 644 ../../etc/passwd\r\nM", true, "passwd", "passwd"},
      {"begin 644 ..\r\nM", true, "..", "noname"},
      {"begin 644 dir/.\r\nM", true, ".", "noname"},
      {"begin   600   two words.zip\nM", true, "two words.zip", "two words.zip"},
      {"begin 644\r\nM", false, "", ""},          // no name on the line
      {"begin 644 a.jpg", false, "", ""},        // no line feed
      {"begin 644 a.jpg\r\n", false, "", ""},    // no data after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TBuf b(c.line);
    std::string name;
    char* data = nullptr;
    ASSERT_EQ(ParseBeginLine(b.begin(), b.end(), name, data), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    CleanDecodeName(name);
    EXPECT_EQ(name, c.clean);
    EXPECT_EQ(*data, 'M');
  }
}

TEST(ArticleScanTest, SubdirectoriesStayInside) {
  struct TCase {
    const char* in;
    const char* out;
  };
  const std::vector<TCase> cases = {
      {"", ""},           {"\\pics\\", "pics/"},     {"a/b", "a/b/"},       {"../../etc/", "etc/"},
      {"/abs/x/", "abs/x/"}, {".\\..\\.", ""},     {"a:b\\c*d\\", "a_b/c_d/"}, {"_.._/x", "x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanSubDir(c.in), c.out) << c.in;
}

TEST(ArticleScanTest, ContinuationLineCheck) {
  const std::string d = RandomBytes(900, 5);
  std::string enc = UUEncodeTool(d, "x");
  std::string body = enc.substr(enc.find("\r\n") + 2);  // data lines, "`", "end"
  body = body.substr(0, body.find("\r\n`"));           // full lines only
  body += "\r\n";
  EXPECT_FALSE(FailsUULineCheck(body.data(), body.data() + body.size()));
  const std::string hello = "Hello there\r\n" + body;
  EXPECT_TRUE(FailsUULineCheck(hello.data(), hello.data() + hello.size()));
  const std::string b64 = Base64Tool(RandomBytes(600, 6));
  EXPECT_TRUE(FailsUULineCheck(b64.data(), b64.data() + b64.size()));
  std::string wrong = body.substr(0, 63 * 3) + "M" + body.substr(1, 58) + "\r\n" + body.substr(63 * 3);
  EXPECT_TRUE(FailsUULineCheck(wrong.data(), wrong.data() + wrong.size()));
  std::string late = body + body + "Mshort\r\n";  // a wrong line beyond 1000 bytes is not examined
  ASSERT_GT(body.size() * 2, 1000u);
  EXPECT_FALSE(FailsUULineCheck(late.data(), late.data() + late.size()));
  const std::string blank = "\r\n" + body;
  EXPECT_TRUE(FailsUULineCheck(blank.data(), blank.data() + blank.size()));
}

TEST(ArticleScanTest, MiddlePartRealignmentKeepsOnlyFullLines) {
  const std::string d = RandomBytes(45 * 20, 8);
  std::string enc = UUEncodeTool(d, "x");
  std::string lines = enc.substr(enc.find("\r\n") + 2);
  lines = lines.substr(0, lines.find("\r\n`") + 2);
  const std::string text = "Part 3 of 5, posted with love\r\nMore text\r\n" + lines +
                           "-- \r\nMy signature\r\n";
  TBuf b(text);
  char* pos = RealignMiddlePart(b.begin(), b.end());
  char* cut = TrailingNonDataLines(pos, b.end());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::string(cut), "-- \r\nMy signature\r\n");
  *cut = '\0';
  const TDecodeStop r = UUDecode(pos);
  EXPECT_EQ(Decoded(pos, r), d);
}

TEST(ArticleScanTest, LastPartRealignment) {
  TBuf near("x\r\n`\r\nend\r\n");
  EXPECT_EQ(RealignLastPart(near.begin(), near.end()), near.begin());
  const std::string far = std::string(80, 't') + "\r\nMabc\r\n`\r\nend\r\n";
  TBuf f(far);
  EXPECT_EQ(std::string(RealignLastPart(f.begin(), f.end())).substr(0, 4), "Mabc");
  TBuf e("x\r\nend\r\n");
  EXPECT_EQ(std::string(UUBlockEnd(e.begin(), e.end())), "\r\n");
  TBuf none("xyz");
  EXPECT_EQ(UUBlockEnd(none.begin(), none.end()), none.begin() + 1);
  EXPECT_EQ(UUBlockEnd(none.end(), none.end()), none.end());
}

}  // namespace
}  // namespace skerry
