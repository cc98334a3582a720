/*
 * Exercises the article decoder end to end: each test builds article text with an encoder, passes
 * it with a TArticle to site.Decode, and compares the files on disk, the result code, lastError,
 * the collected records and the article flags. In these tests 0 means the article was handled, 1
 * that its content or its part file was missing or unusable, 2 that it was skipped or must come
 * again, and 3 that writing failed. Multi-part tests depend on call order, because parts gather in
 * a ".skr" file that takes its final name with the last part. Two tests run the command line
 * program instead, and the last one checks the subject parser alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <random>

#include "DecodeHarness.h"
#include "Encoders.h"
#include "Fixtures.h"
#include "decode/FileOps.h"
#include "articles/SubjectParser.h"
#include "filecheck/CsvReader.h"
#include "foundation/Globals.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

using test::Base64Tool;
using test::MimeArticle;
using test::RandomBytes;
using test::ReadFileText;
using test::SplitUU;
using test::UUEncodeTool;
using test::WriteFileText;
using newsd::YencBlock;

// Gives each test its own download directory, a site set up to decode into it, and short helpers
// to look at what arrived there.
class DecodeTest : public test::ProgramDirTest {
 protected:
  // The global flags outlive a test, so they are cleared here and again in TearDown; a strict-size
  // setting left behind would change how later multi-part tests come out.
  void SetUp() override {
    site.group.Name = "alt.binaries.test";
    site.group.Abbrev = "ABT";
    site.group.DecodeDir = dir;
    site.group.Flags = 0;
    gGlobalFlags = 0;
    MakeDirectories(dir);
  }
  void TearDown() override { gGlobalFlags = 0; }
  // The group constants are bit numbers and are shifted here, while kGfStrictMultipartSize is
  // assigned to gGlobalFlags as it is. Flags add up within a test; nothing here takes one away
  // again.
  void SetGroupFlag(int bit) { site.group.Flags |= 1u << bit; }
  std::string File(const std::string& name) { return ReadFileText(dir + name); }
  bool Exists(const std::string& name) { return FileExists(dir + name); }

  // Ends with the delimiter, so File and Exists can append a bare name. It is built from the base
  // fixture's home, which is constructed before the members of this class.
  std::string dir = home.Path("dl/");
  test::TDecodeTestSite site;
};

// The CRC-32 of the whole string in one zlib call, starting from 0. The length goes through uInt,
// so strings must stay below 4 GB.
uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Eight upper-case digits with leading zeros, the form in which SKR.csv holds the CRC. A yEnc
// trailer in the tests below has it in lower case, so this helper does not serve there.
std::string CrcHex(const std::string& s) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08X", Crc(s));
  return hex;
}

TEST_F(DecodeTest, SingleUuencodedFilesOfManySizes) {
  // A full uuencoded line carries 45 bytes, so 44, 45 and 46 lie around one line and 90 and 4500
  // end exactly on a line. 70001 is 1555 full lines and a last one of 26 bytes.
  for (size_t n : {1, 44, 45, 46, 90, 4500, 70001}) {
    SCOPED_TRACE(n);
    // The size is also the seed, so each size has its own data and a failing size can be repeated.
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n));
    const std::string name = "f" + std::to_string(n) + ".bin";
    TArticle* a = site.MakeParts(1, "subject.name", 0)[0];
    // The words "begin 644 wrong" stand in the middle of a line and must not be taken for the
    // start of the data. The name has to come from the real begin line, not from the article's
    // "subject.name".
    EXPECT_EQ(site.Decode(*a, "Path: x\r\n\r\nHere it is: begin 644 wrong\r\n" + UUEncodeTool(data, name)), 0);
    EXPECT_EQ(site.lastError, "");
    EXPECT_TRUE(test::SameBytes(File(name), data));
    EXPECT_TRUE(a->FFlags & afUuencoded);
    ASSERT_FALSE(site.records.empty());
    EXPECT_EQ(site.records.back().name, name);
    EXPECT_EQ(site.records.back().sizeSoFar, static_cast<int64_t>(n));
  }
}

// Backslash and slash both count as directory delimiters, and what is left of the last one is
// dropped. In "a:b?c.jpg" the part up to the colon goes as well and the question mark becomes "_",
// which leaves "b_c.jpg". A name of dots alone is replaced by "noname".
TEST_F(DecodeTest, NamesFromTheArticleStayInsideTheDownloadDirectory) {
  struct TCase {
    const char* posted;
    const char* stored;
  };
  for (const TCase& c : {TCase{"dir\\sub\\pic.jpg", "pic.jpg"}, TCase{"a:b?c.jpg", "b_c.jpg"},
                         TCase{"../../escape.bin", "escape.bin"}, TCase{"..", "noname"}}) {
    SCOPED_TRACE(c.posted);
    TArticle* a = site.MakeParts(1, "x", 0)[0];
    const std::string data = RandomBytes(100, 1);
    ASSERT_EQ(site.Decode(*a, UUEncodeTool(data, c.posted)), 0) << site.lastError;
    EXPECT_TRUE(test::SameBytes(File(c.stored), data));
    ::unlink((dir + c.stored).c_str());
  }
  // A download subdirectory from a subject or a CSV list is made relative.
  TArticle* a = site.MakeParts(1, "x", 0)[0];
  // The leading ".." steps are removed and the backslashes turned round, so "..\..\outside\"
  // becomes "outside/" below the download directory.
  a->SetSubDir("..\\..\\outside\\");
  ASSERT_EQ(site.Decode(*a, UUEncodeTool("abc", "in.bin")), 0);
  EXPECT_EQ(File("outside/in.bin"), "abc");
  EXPECT_EQ(site.records.back().dir, dir + "outside/");
}

TEST_F(DecodeTest, MimeAttachments) {
  const std::string data = RandomBytes(30000, 4);
  // Each option string gives another article layout around the same data. The file is removed
  // after each round, because a second copy with equal content would give result 2, as
  // ExistingSingleTargets shows.
  for (const char* options : {"", "--body", "--nextpart", "--nextpart --body", "--no-text"}) {
    SCOPED_TRACE(options);
    TArticle* a = site.MakeParts(1, "x", 0)[0];
    ASSERT_EQ(site.Decode(*a, MimeArticle(data, "photo 1.jpg", options)), 0) << site.lastError;
    EXPECT_TRUE(test::SameBytes(File("photo 1.jpg"), data));
    EXPECT_TRUE(site.records.back().base64);
    ::unlink((dir + "photo 1.jpg").c_str());
  }
}

TEST_F(DecodeTest, BareBase64UsesTheArticleName) {
  // No header or begin line names a file here, so the name can come only from the article. The
  // first four bytes are those of a JPEG file, followed by random data.
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + RandomBytes(5000, 9);
  TArticle* a = site.MakeParts(1, "image.jpg", 0)[0];
  // The text begins with an empty line, which leaves the header empty and makes the rest the body.
  ASSERT_EQ(site.Decode(*a, "\r\n" + Base64Tool(jpeg)), 0) << site.lastError;
  EXPECT_TRUE(test::SameBytes(File("image.jpg"), jpeg));
}

// Every article here has an empty name, so the decoder has nothing to fall back on when the text
// names no file. The cases differ in how far the search gets: no text at all, a name that is
// absent or has no end, a name without the empty line that starts the data, and text without any
// name.
TEST_F(DecodeTest, FailuresAndTheirTexts) {
  struct TCase {
    const char* what;
    std::string text;
    uint8_t result;
    const char* error;
  };
  const std::vector<TCase> cases = {
      {"empty", "", 1, "No data to decode!"},
      {"begin without name", "begin 644\r\nM\r\n", 1, "Invalid or missing filename to decode to!"},
      {"MIME name unquoted without CR", "name=abc", 1, "Invalid or missing filename to decode to!"},
      {"MIME name quote not closed", "name=\"abc\r\n", 1, "Invalid or missing filename to decode to!"},
      {"MIME name without empty line", "name=\"a.jpg\"\r\nQUJD\r\n", 1, "Unable to find start of encoded data!"},
      {"blanks only after the header", "Content-Type: text/plain\r\n  \r\n", 1, "Invalid or missing filename!"},
      {"plain text", "Just some text.\r\n", 1, "Invalid or missing filename!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TArticle* a = site.MakeParts(1, "", 0)[0];
    EXPECT_EQ(site.Decode(*a, c.text), c.result);
    EXPECT_EQ(site.lastError, c.error);
  }
  // A failed decode must not report a file, so seven failures leave the list empty.
  EXPECT_TRUE(site.records.empty());
  TArticle* a = site.MakeParts(1, "", 0)[0];

  // The blocker is a regular file, so no directory can be made below it, whatever rights the test
  // runs with. That gives result 3, not 1, since the article itself is in order.
  WriteFileText(home.Path("blocker"), "");
  site.group.DecodeDir = home.Path("blocker/sub/");
  EXPECT_EQ(site.Decode(*a, UUEncodeTool("x", "x")), 3);
  EXPECT_EQ(site.lastError, "Unable to create decoding directory \"" + home.Path("blocker/sub/") + "\"!");
}

TEST_F(DecodeTest, UndecodableArticleIsSavedAsText) {
  // With this flag a text that cannot be decoded is stored under the article's subject and the
  // result is 0 instead of 1.
  SetGroupFlag(kGfTextSaveTxt);
  TArticle* a = site.MakeParts(1, "", 0)[0];
  a->FFrom = "poster@example.invalid";
  a->FSubject = "Just a question";
  EXPECT_EQ(site.Decode(*a, "Is this the right group?\r\n"), 0);
  const std::string saved = File("Just a question.txt");
  // Comparing rfind from position 0 with 0 asks whether the text starts with these words: the
  // reason for the failure comes first, then the summary of the header.
  EXPECT_EQ(saved.rfind("\r\nDECODING ERROR: Invalid or missing filename!\r\n\r\nNewsgroup: ", 0), 0u);
  EXPECT_NE(saved.find("alt.binaries.test\r\nFrom: poster@example.invalid\r\nSubject: Just a question\r\n"),
            std::string::npos);
  // 26 is the length of the posted line, 24 characters and CR LF, so the body must stand unchanged
  // at the very end.
  EXPECT_EQ(saved.substr(saved.size() - 26), "Is this the right group?\r\n");
  ASSERT_EQ(site.records.size(), 1u);
  // A size of -1 marks the record of a saved text, as opposed to decoded data.
  EXPECT_EQ(site.records[0].partSize, -1);
  // An ARTICLE answer carries its own header: no header summary, and a free name.
  EXPECT_EQ(site.Decode(*a, "Message-ID: <x@y>\r\n\r\nbody\r\n"), 0);
  // The first file keeps its name and the second gets "_0" before the extension.
  const std::string second = File("Just a question_0.txt");
  EXPECT_EQ(second.find("From: "), std::string::npos);
}

TEST_F(DecodeTest, LogsOfDecodedFiles) {
  SetGroupFlag(kGfSkrCsv);
  SetGroupFlag(kGfDecodeLog);
  SetGroupFlag(kGfDescriptIon);
  const std::string data = RandomBytes(1000, 5);
  // One name holds a space and one a comma, the characters that matter to descript.ion and to a
  // comma-separated list.
  for (const char* name : {"a b.jpg", "c,d.jpg"}) {
    TArticle* a = site.MakeParts(1, name, 0)[0];
    ASSERT_EQ(site.Decode(*a, UUEncodeTool(data, name)), 0);
  }
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", Crc(data));
  // There is no line for "c,d.jpg": a name with the delimiter in it is left out of the list, while
  // SKR.log below still has it.
  EXPECT_EQ(home.Read("SKR.csv"), "a b.jpg,1000," + std::string(crc) + "," + dir + ",\r\n");
  EXPECT_EQ(File("SKR.log"),
            "a b.jpg\tpost - a b.jpg (1/1)\tABT\r\nc,d.jpg\tpost - c,d.jpg (1/1)\tABT\r\n");
  // Here the blank separates name and description, so the name with a space is quoted and the one
  // with a comma is not.
  EXPECT_EQ(File("descript.ion"), "\"a b.jpg\" post - a b.jpg (1/1)\r\nc,d.jpg post - c,d.jpg (1/1)\r\n");
}

// SKR.csv names the directory as its reader expects it: with the delimiter at
// the end, also when the decode directory is set without one.
TEST_F(DecodeTest, SkrCsvIsReadBackByTheCsvReader) {
  SetGroupFlag(kGfSkrCsv);
  // Drops the final delimiter; the expected line below still holds dir with it.
  site.group.DecodeDir = dir.substr(0, dir.size() - 1);
  const std::string data = RandomBytes(500, 2);
  TArticle* a = site.MakeParts(1, "x", 0)[0];
  ASSERT_EQ(site.Decode(*a, UUEncodeTool(data, "pic.jpg")), 0);
  EXPECT_EQ(home.Read("SKR.csv"), "pic.jpg,500," + CrcHex(data) + "," + dir + ",\r\n");
  TCsvReader reader;
  ASSERT_TRUE(reader.Open(home.Path("SKR.csv")));
  TCsvLine line;
  // The line goes through the real reader, so a change in the column order or in the number format
  // of the writer shows here even if the text above is adapted to it.
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line.name, "pic.jpg");
  EXPECT_EQ(line.size, 500);
  EXPECT_EQ(line.crc, Crc(data));
  EXPECT_EQ(line.dir, dir);
}

// A write that fails (here: beyond the process's file size limit, as on a
// full disk) takes back what it wrote, so that the next download of the same
// file finds things as they were and does not go to a numbered name.
TEST_F(DecodeTest, FailedWriteLeavesNothingBehind) {
  // Going beyond the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write returns an error instead, and the decoder can react to it.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is moved; the hard limit stays as it was, so the process may raise the
  // soft one again without special rights.
  auto limit = [&](rlim_t n) {
    rlimit r = saved;
    r.rlim_cur = n;
    setrlimit(RLIMIT_FSIZE, &r);
  };

  const std::string data = RandomBytes(20000, 8);
  const std::string text = UUEncodeTool(data, "big.bin");
  // 100 lines of 45 bytes make 4500 bytes a part, so 20000 bytes give four full parts and a last
  // one of 2000.
  const std::vector<std::string> texts = SplitUU(UUEncodeTool(data, "multi.bin"), 100);  // 4500 bytes a part
  TArticle* single = site.MakeParts(1, "x", 0)[0];
  // Until the limit is restored the checks are EXPECT and not ASSERT: an early return would leave
  // the small limit and the ignored signal in force for the tests that follow.
  limit(10000);
  EXPECT_EQ(site.Decode(*single, text), 3);
  EXPECT_FALSE(Exists("big.bin"));
  // A multi-part file: the part that does not fit is cut off again.
  auto parts = site.MakeParts(static_cast<int>(texts.size()), "multi.bin", 4500);
  // Part 1 ends at 4500 and fits, part 2 would end at 9000 and does not. The part file must go
  // back to 4500 bytes, or part 2 would later be found at the wrong position.
  limit(7000);
  EXPECT_EQ(site.Decode(*parts[0], texts[0]), 0);
  EXPECT_EQ(site.Decode(*parts[1], texts[1]), 3);
  EXPECT_EQ(FileSizeOrZero(dir + "multi.bin.skr"), 4500);
  limit(saved.rlim_cur);
  sigaction(SIGXFSZ, &old, nullptr);

  // The same article again, now with room enough. Remains of the first try would be an existing
  // file of other content and would push the new one to "big_0.bin".
  EXPECT_EQ(site.Decode(*single, text), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data));
  EXPECT_FALSE(Exists("big_0.bin"));
  // Starts with index 1, since part 1 was stored before the failure and is still in the part file.
  for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(site.Decode(*parts[i], texts[i]), 0) << i;
  EXPECT_TRUE(test::SameBytes(File("multi.bin"), data));
}

TEST_F(DecodeTest, YencSingleParts) {
  SetGroupFlag(kGfSkrCsv);
  // Pairs the name in the yEnc header with the name on disk. Besides directories, a control byte
  // matters here: the name ends before it, extension included.
  struct TCase {
    const char* posted;
    const char* stored;
  };
  // Names from "name=" are cleaned as every other name; text before and after
  // the block (a yEnc post with a trailer is no MIME post) stays out of the file.
  for (const TCase& c : {TCase{"two words.rar", "two words.rar"}, TCase{"..\\..\\evil.exe", "evil.exe"},
                         TCase{"/etc/passwd", "passwd"}, TCase{"a\x01b.bin", "a"}, TCase{"..", "noname"}}) {
    SCOPED_TRACE(c.posted);
    // The length 7 is given because the added bytes begin with a NUL, at which a plain C string
    // would end. With them the file has 5007 bytes, the size expected in SKR.csv.
    const std::string data = RandomBytes(5000, 3) + std::string("\0\r\n=.\t ", 7);
    TArticle* a = site.MakeParts(1, "subject name", 0)[0];
    // The block starts at offset 0 and covers all the data as part 1 of 1. The trailer holds a
    // name="x.jpg" that a search for MIME names would find, so the yEnc block must win over it.
    const std::string text = "Some words before it\r\n\r\n" + YencBlock(data, c.posted, 0, data.size(), 1, 1) +
                             "\r\n-- \r\nposted with a tool, name=\"x.jpg\"\r\n";
    ASSERT_EQ(site.Decode(*a, text), 0) << site.lastError;
    EXPECT_TRUE(test::SameBytes(File(c.stored), data));
    EXPECT_EQ(site.records.back().name, c.stored);
    EXPECT_EQ(site.records.back().sizeSoFar, static_cast<int64_t>(data.size()));
    // Looks for the line anywhere in the file, because SKR.csv keeps growing from case to case.
    EXPECT_NE(home.Read("SKR.csv").find(std::string(c.stored) + ",5007," + CrcHex(data) + ","), std::string::npos);
    ::unlink((dir + c.stored).c_str());
  }
}

TEST_F(DecodeTest, MimeMessagesOfOtherMailers) {
  const std::string pic = "\xFF\xD8" + RandomBytes(3000, 21);
  const std::string b64 = Base64Tool(pic);
  // The content imitates the markup around it: a line of dashes begins like a boundary delimiter,
  // and "name=" looks like a header field. Both must pass through as data.
  const std::string nfo = "Release notes\r\n-------------\r\nname=ignored\r\n";
  // A 7bit text attachment before a base64 picture, on a boundary of any name.
  const std::string mixed =
      "From: a@b.invalid\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"b1_x\"\r\n"
      "Subject: pics\r\n\r\nPreamble.\r\n--b1_x\r\nContent-Type: text/plain; name=\"info.nfo\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\nContent-Disposition: attachment; filename=\"info.nfo\"\r\n\r\n" + nfo +
      "\r\n--b1_x\r\nContent-Type: image/jpeg; name=\"pic.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64 +
      "\r\n--b1_x--\r\nEpilogue\r\n";
  // The same as a BODY answer: no header declares the boundary.
  const std::string body = mixed.substr(mixed.find("\r\n\r\n") + 4);
  // Nested: a multipart/alternative text first, then a quoted-printable file.
  const std::string nested =
      "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\nContent-Type: text/plain\r\n\r\n"
      "Hello\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>Hello</p>\r\n--inner--\r\n--outer\r\n"
      "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=notes.txt\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=C3=A9 =3D soft=\r\n break  \r\nend\r\n--outer--\r\n";
  // The field base64 tells which transfer encoding the record must report, beside the expected
  // name and bytes. In the first two cases the picture is expected, although the text attachment
  // stands before it.
  struct TCase {
    const char* what;
    std::string text, name, data;
    bool base64;
  };
  // In the quoted-printable case "=C3=A9" becomes two bytes and "=3D" an equals sign; "soft="
  // joins with the next line, and the blanks after "break" are dropped. The line end before a
  // delimiter belongs to the delimiter, so the data ends with "end", while nfo keeps the CR LF of
  // its own.
  const std::vector<TCase> cases = {
      {"declared boundary", mixed, "pic.jpg", pic, true},
      {"delimiter lines only", body, "pic.jpg", pic, true},
      {"nested, quoted-printable", nested, "notes.txt", "Caf\xC3\xA9 = soft break\r\nend", false},
      {"a 7bit attachment alone", "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: text/plain; "
                                  "name=info.nfo\r\n\r\n" + nfo + "\r\n--q--\r\n", "info.nfo", nfo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TArticle* a = site.MakeParts(1, "x", 0)[0];
    ASSERT_EQ(site.Decode(*a, c.text), 0) << site.lastError;
    EXPECT_TRUE(test::SameBytes(File(c.name), c.data));
    EXPECT_EQ(site.records.back().base64, c.base64);
    ::unlink((dir + c.name).c_str());
  }
  // A multipart message without any file in it is no download.
  TArticle* a = site.MakeParts(1, "", 0)[0];
  EXPECT_EQ(site.Decode(*a, "Content-Type: multipart/alternative; boundary=z\r\n\r\n--z\r\nContent-Type: "
                            "text/plain\r\n\r\nHi\r\n--z--\r\n"),
            1);
  EXPECT_EQ(site.lastError, "Invalid or missing filename!");
}

TEST_F(DecodeTest, ExistingSingleTargets) {
  const std::string data = RandomBytes(2000, 6);
  WriteFileText(dir + "same.bin", data);
  TArticle* a = site.MakeParts(1, "same.bin", 0)[0];
  // Equal content under the same name counts as already there: result 2, and no numbered copy.
  EXPECT_EQ(site.Decode(*a, UUEncodeTool(data, "same.bin")), 2);
  EXPECT_FALSE(Exists("same_0.bin"));
  WriteFileText(dir + "other.bin", "different");
  // Other content under the same name is kept, and the new file goes to the next free name; the
  // record must give that name and not the posted one.
  EXPECT_EQ(site.Decode(*a, UUEncodeTool(data, "other.bin")), 0);
  EXPECT_TRUE(test::SameBytes(File("other_0.bin"), data));
  EXPECT_EQ(File("other.bin"), "different");
  EXPECT_EQ(site.records.back().name, "other_0.bin");
}

TEST_F(DecodeTest, TextPortionsOfBinaryArticles) {
  SetGroupFlag(kGfTextPortions);
  // A line of 60 characters is long enough to be worth a text file, while "short" further down is
  // not.
  const std::string text = std::string(60, 'x') + "\r\n";
  TArticle* a = site.MakeParts(1, "pic.jpg", 0)[0];
  ASSERT_EQ(site.Decode(*a, text + UUEncodeTool("data", "pic.jpg") + "bye\r\n"), 0);
  // The text before and the text after the data are both kept, with an empty line between them
  // where the data stood.
  EXPECT_EQ(File("pic.jpg.txt"), text + "\r\nbye\r\n");
  ASSERT_EQ(site.Decode(*a, "short\r\n" + UUEncodeTool("data", "q.jpg")), 0);
  EXPECT_FALSE(Exists("q.jpg.txt"));
}

// Adds a file split into uuencoded parts. Make must run before Part, and each test chooses the
// order in which the parts arrive.
class MultiPartTest : public DecodeTest {
 protected:
  // A file of `n` parts of 20 lines (900 bytes) each but the last.
  void Make(int n, size_t size = 0) {
    // Without a size the last part is 300 bytes short: three parts give 900 + 900 + 600 = 2400.
    // The seed is fixed, so a second Make with the same count yields the same bytes, which tests
    // with an existing target rely on.
    data = RandomBytes(size ? size : 900 * static_cast<size_t>(n) - 300, 12);
    texts = SplitUU(UUEncodeTool(data, "big.bin"), 20);
    ASSERT_EQ(texts.size(), static_cast<size_t>(n));
    // 900 is the size the article list gives for each part. Uuencoded parts carry no offsets, so
    // positions such as 900 for part 2 and 1800 for part 3 rest on it.
    parts = site.MakeParts(n, "big.bin", 900);
  }
  // Takes the part number from 1 on, as in a subject, while the vectors count from 0.
  uint8_t Part(int i) { return site.Decode(*parts[static_cast<size_t>(i - 1)], texts[static_cast<size_t>(i - 1)]); }

  std::string data;
  std::vector<std::string> texts;
  std::vector<TArticle*> parts;
};

// The part file grows by 900 bytes with each part, and the last part renames it. SKR.csv gets its
// single line then, for the whole file.
TEST_F(MultiPartTest, PartsInOrder) {
  SetGroupFlag(kGfSkrCsv);
  Make(3);
  EXPECT_EQ(Part(1), 0);
  EXPECT_EQ(FileSizeOrZero(dir + "big.bin.skr"), 900);
  EXPECT_EQ(Part(2), 0);
  EXPECT_EQ(FileSizeOrZero(dir + "big.bin.skr"), 1800);
  EXPECT_TRUE(parts[1]->FFlags & afUuencoded);  // from part 1's record
  EXPECT_EQ(Part(3), 0) << site.lastError;
  EXPECT_FALSE(Exists("big.bin.skr"));
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data));
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", Crc(data));
  EXPECT_EQ(home.Read("SKR.csv"), "big.bin,2400," + std::string(crc) + "," + dir + ",\r\n");
  EXPECT_EQ(site.records.back().sizeSoFar, 2400);
}

// The CRC-32 in SKR.csv is carried on from part to part; a part file that
// changed in between (another program wrote it) is read again instead.
TEST_F(MultiPartTest, FileCrcOfAPartFileChangedInBetween) {
  SetGroupFlag(kGfSkrCsv);
  Make(3);
  ASSERT_EQ(Part(1), 0);
  ASSERT_EQ(Part(2), 0);
  // One byte differs but the length stays 1800, so the size of the part file alone cannot reveal
  // the change.
  std::string changed = data.substr(0, 1800);
  changed[7] ^= 0x55;
  WriteFileText(dir + "big.bin.skr", changed);
  ASSERT_EQ(Part(3), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), changed + data.substr(1800)));
  // The CRC must describe what is on disk now. A sum carried on from parts 1 and 2 would still be
  // that of the original data.
  EXPECT_EQ(home.Read("SKR.csv"), "big.bin,2400," + CrcHex(changed + data.substr(1800)) + "," + dir + ",\r\n");
}

TEST_F(MultiPartTest, MiddlePartWithTextAndSignature) {
  Make(3);
  ASSERT_EQ(Part(1), 0);
  // "M" is also the length character of a full uuencoded line, so the added lines that begin with
  // it look like data at first sight. They must be told apart by the rest of the line, or the part
  // would grow and shift everything after it.
  texts[1] = "Many thanks to all.\r\nMore to come tomorrow\r\n" + texts[1] + "-- \r\nMy signature line\r\n";
  ASSERT_EQ(Part(2), 0);
  ASSERT_EQ(Part(3), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data));
}

TEST_F(MultiPartTest, ContinuationPartThatIsNotUuencodedIsTakenAsBase64) {
  Make(5);
  // Clears both encodings, so the decoder has to judge part 3 from its text alone.
  parts[2]->FFlags &= ~(afUuencoded | afBase64);
  // A line takes 63 bytes: the length character, 60 characters of data and CR LF. The false line
  // therefore goes in after three whole lines; it begins with "M" but is far too short for one.
  texts[2] = texts[2].substr(0, 63 * 3) + "Mshort line\r\n" + texts[2].substr(63 * 3);
  site.Decode(*parts[2], texts[2]);
  EXPECT_TRUE(parts[2]->FFlags & afBase64);
  parts[3]->FFlags &= ~(afUuencoded | afBase64);
  site.Decode(*parts[3], texts[3]);  // passes the check: the flags stay as they were
  EXPECT_FALSE(parts[3]->FFlags & (afBase64 | afUuencoded));
}

// Follows one file through the positions a part can have: the next one is appended, one that ends
// within the part file is a repeat, and one that starts beyond its end shows a gap.
TEST_F(MultiPartTest, PartTwiceAndLostPartAndMissingPartFile) {
  Make(4);
  ASSERT_EQ(Part(1), 0);
  ASSERT_EQ(Part(2), 0);
  EXPECT_EQ(Part(2), 2);  // again: already stored
  EXPECT_NE(home.ErrorLog().find("File \"" + dir + "big.bin.skr\" part already downloaded (File size=1800, "
                                 "attempted to write 900 bytes at position 900). Part skipped."),
            std::string::npos);
  EXPECT_EQ(FileSizeOrZero(dir + "big.bin.skr"), 1800);
  ASSERT_EQ(Part(3), 0);
  ASSERT_EQ(Part(4), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data));

  // Part 2 lost: part 3 re-marks parts 2 and 3.
  ::unlink((dir + "big.bin").c_str());
  site.records.clear();
  Make(4);
  ASSERT_EQ(Part(1), 0);
  // The part file has 900 bytes and part 3 belongs at 1800, so part 2 is missing. Part 3 is not
  // written and must come again with it; part 4 has not been tried and stays unmarked.
  EXPECT_EQ(Part(3), 2);
  EXPECT_TRUE(parts[1]->FFlags & afMarked);
  EXPECT_TRUE(parts[2]->FFlags & afMarked);
  EXPECT_FALSE(parts[3]->FFlags & afMarked);
  EXPECT_NE(home.ErrorLog().find("missing previous parts (File size=900, attempted to write 900 bytes at "
                                 "position 1800). Re-marked missing parts."),
            std::string::npos);
  ASSERT_EQ(Part(2), 0);
  ASSERT_EQ(Part(3), 0);
  ASSERT_EQ(Part(4), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data));

  // The part file is gone but the final file exists: nothing to do.
  parts[3]->FFlags |= afMarked;
  EXPECT_EQ(Part(2), 2);
  EXPECT_EQ(site.lastError, "");
  EXPECT_FALSE(parts[3]->FFlags & afMarked);  // later parts unmarked
  ::unlink((dir + "big.bin").c_str());
  SetGroupFlag(kGfTextSaveTxt);
  // Now neither the part file nor the final file exists. The text is saved because of the flag,
  // yet the result stays 1, unlike for a single article that holds just text.
  EXPECT_EQ(Part(2), 1);
  EXPECT_EQ(site.lastError, "File \"" + dir + "big.bin.skr\" is missing! Unable to append part 2.");
  EXPECT_TRUE(Exists("big.bin.txt"));
}

// The target is compared when the last part arrives. With equal content the part file is dropped,
// and all parts still return 0; with other content the finished file takes a numbered name.
TEST_F(MultiPartTest, FinishedFileMeetsAnExistingTarget) {
  Make(3);
  WriteFileText(dir + "big.bin", data);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Part(i), 0);
  EXPECT_FALSE(Exists("big.bin.skr"));
  EXPECT_FALSE(Exists("big_0.bin"));
  WriteFileText(dir + "big.bin", "other");
  Make(3);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Part(i), 0);
  EXPECT_TRUE(test::SameBytes(File("big_0.bin"), data));
  EXPECT_EQ(site.records.back().name, "big_0.bin");
}

// The begin line shows that the articles were not one file after all. The file begun by part 1 is
// closed with its 900 bytes, and its article loses the multi-part flag.
TEST_F(MultiPartTest, LaterPartWithItsOwnBeginLineStartsANewFile) {
  Make(3);
  ASSERT_EQ(Part(1), 0);
  const std::string other = RandomBytes(30, 13);  // one short line: no realignment may touch it
  EXPECT_EQ(site.Decode(*parts[1], UUEncodeTool(other, "second.bin")), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data.substr(0, 900)));
  EXPECT_TRUE(test::SameBytes(File("second.bin"), other));
  EXPECT_FALSE(parts[0]->FFlags & afMultiPart);
  // The second record belongs to the closing of the first file and so points to part 1's article,
  // although part 2 was being decoded.
  EXPECT_EQ(site.records[1].article, parts[0]);
}

TEST_F(MultiPartTest, StrictSizeCheck) {
  gGlobalFlags = kGfStrictMultipartSize;
  // 3600 bytes fill all four parts, so part 3 is a full middle part and its size can be held
  // against the one before.
  Make(4, 900 * 4);
  ASSERT_EQ(Part(1), 0);
  // Part 2 may carry one more line than part 1.
  std::string extra = UUEncodeTool(RandomBytes(45, 1), "x");
  // Skips the begin line and takes one full line of 63 characters, which decodes to 45 bytes. Part
  // 2 thus has 945 bytes and is still accepted.
  extra = extra.substr(extra.find("\r\n") + 2, 63);
  EXPECT_EQ(site.Decode(*parts[1], texts[1] + extra), 0);
  // A middle part of another size is rejected and marked again.
  EXPECT_EQ(site.Decode(*parts[2], texts[2].substr(0, 63 * 19)), 2);
  EXPECT_NE(home.ErrorLog().find("Warning! MultiPart article part (from news.example) has invalid size: "
                                 "PrevPart=945 bytes, CurPart(3)=855 bytes!"),
            std::string::npos);
  // The list holds one entry with the value 3. That is not the part number: tests with a damaged
  // part 2 expect the same value.
  EXPECT_EQ(site.forgotten, std::vector<int>{3});
  // Checks two things at once: the article is marked again, and it no longer counts as downloaded.
  EXPECT_EQ(parts[2]->FFlags & (afMarked | afDownloaded), afMarked);
}

// An empty text as the last part is no error: the file is finished with the 1800 bytes it has. A
// single article without text fails, as FailuresAndTheirTexts shows.
TEST_F(MultiPartTest, EmptyLastPartFinishesTheFile) {
  Make(3);
  ASSERT_EQ(Part(1), 0);
  ASSERT_EQ(Part(2), 0);
  EXPECT_EQ(site.Decode(*parts[2], ""), 0);
  EXPECT_TRUE(test::SameBytes(File("big.bin"), data.substr(0, 1800)));
}

TEST_F(MultiPartTest, MimeParts) {
  // Base64 continuation parts: part 1 a MIME article, the later ones bare base64 text.
  const std::string d = RandomBytes(57 * 40, 14);
  const std::string b64 = Base64Tool(d);
  const size_t cut = 77 * 20;  // 20 lines of 76 characters and CR LF... with CR LF 78
  (void)cut;
  std::vector<std::string> lines;
  // Cuts the text into lines that keep their line end. The text must end with a line feed: without
  // one find returns npos, and npos + 1 is 0.
  for (size_t p = 0; p < b64.size();) {
    size_t e = b64.find('\n', p) + 1;
    lines.push_back(b64.substr(p, e - p));
    p = e;
  }
  std::string second;
  for (size_t i = 20; i < lines.size(); ++i) second += lines[i];
  std::string firstData;
  for (size_t i = 0; i < 20; ++i) firstData += lines[i];
  const std::string first = "Content-Type: application/octet-stream; name=\"m.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" + firstData + "\r\n";
  parts = site.MakeParts(2, "m.bin", 1140);
  EXPECT_EQ(site.Decode(*parts[0], first), 0) << site.lastError;
  // The second text has no header and no name. Its encoding and its target have to come from what
  // part 1 left behind.
  EXPECT_EQ(site.Decode(*parts[1], second), 0) << site.lastError;
  EXPECT_TRUE(test::SameBytes(File("m.bin"), d));
}

// A part whose text is no encoded data (a takedown notice in its place) is a
// damaged part: nothing of it goes into the file, and the file is not
// finished without it.
TEST_F(MultiPartTest, TextInPlaceOfAPartIsAnError) {
  const std::string notice =
      "This article has been removed following a complaint.\r\nPlease contact abuse@example.invalid.\r\n";
  // The outcome must not depend on the strict size check, so both settings run. The part file of
  // the first round is removed, so that part 1 starts afresh.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    gGlobalFlags = strict ? kGfStrictMultipartSize : 0;
    ::unlink((dir + "big.bin.skr").c_str());
    site.forgotten.clear();
    Make(3);
    ASSERT_EQ(Part(1), 0);
    EXPECT_EQ(site.Decode(*parts[1], notice), 1);
    EXPECT_EQ(site.lastError, "Part 2 of \"big.bin\" from server \"news.example\" is damaged: it holds no uuencoded "
                              "data. Marked for download again.");
    EXPECT_EQ(parts[1]->FFlags & (afMarked | afDownloaded), afMarked);
    EXPECT_EQ(site.forgotten, std::vector<int>{3});
    // Part 3 belongs at 1800 while the file still ends at 900, so it must not complete the file.
    EXPECT_NE(Part(3), 0);
    EXPECT_FALSE(Exists("big.bin"));
    EXPECT_EQ(FileSizeOrZero(dir + "big.bin.skr"), 900);
  }
  // The same in base64 parts; and a part holding a lone "." is read within its bounds.
  parts = site.MakeParts(3, "b.bin", 1140);
  // Part 1 of this file was never stored, yet the damage is what gets reported, so the text is
  // judged before the part file is looked for. The flag decides which encoding the message names.
  parts[1]->FFlags |= afBase64;
  EXPECT_EQ(site.Decode(*parts[1], notice), 1);
  EXPECT_NE(site.lastError.find("it holds no base64 data"), std::string::npos);
  // Texts of one character, with no encoding known beforehand: checks that look at the next
  // characters of a line have nothing to look at here.
  for (const char* text : {"x", "."}) {
    parts = site.MakeParts(2, "c.bin", 100);
    parts[1]->FFlags &= ~(afUuencoded | afBase64);
    EXPECT_EQ(site.Decode(*parts[1], text), 1);
  }
}

// Runs skr decode with the program directory `home` into `out`; its output lines.
std::string SkrDecode(const std::string& home, const std::string& out, const std::string& options,
                      const std::vector<std::string>& files) {
  // Paths are put in single quotes and so may hold blanks but no single quote. The options stand
  // outside the quotes and must bring their own leading blank, as in " --strict".
  std::string cmd = "SKERRY_HOME='" + home + "' '" SKERRY_SKR_PROGRAM "' decode --dir '" + out + "'" + options;
  for (const auto& f : files) cmd += " '" + f + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // The failure is returned as text, so the caller's checks fail and print it.
  if (p == nullptr) return "cannot run " + cmd;
  std::string lines;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) lines.append(buf, n);
  // A bad exit status is added to the output, where callers look for the words "exit status".
  if (::pclose(p) != 0) lines += "(exit status not 0)";
  return lines;
}

// skr decode estimates each part's size from its lines, as an article list
// does from the Lines header: a part that is not the file's shows in the offsets.
TEST_F(MultiPartTest, SkrDecodeDoesNotFinishAFileWithoutItsPart) {
  Make(3);
  // Part 2 keeps its place among the files but holds a header and a notice instead of data.
  texts[1] = "From: x@y.invalid\r\nSubject: removed\r\n\r\nThis article was removed.\r\n";
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(home.Path("p" + std::to_string(i + 1)));
    WriteFileText(files.back(), texts[static_cast<size_t>(i)]);
  }
  for (const char* strict : {"", " --strict"}) {
    SCOPED_TRACE(strict);
    // Each setting has its own directory; otherwise the second run would meet the part file left
    // by the first.
    const std::string out = home.Path(*strict ? "strict/" : "out/");
    const std::string lines = SkrDecode(home.Dir(), out, strict, files);
    EXPECT_NE(lines.find("\"part\": 1, \"result\": 0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"part\": 2, \"result\": 1"), std::string::npos) << lines;
    // Part 3 may fail in any way, but it must not be reported as stored. The program itself still
    // ends with status 0, since a bad part is a result and not a failure of the run.
    EXPECT_EQ(lines.find("\"part\": 3, \"result\": 0"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("exit status"), std::string::npos) << lines;
    EXPECT_FALSE(FileExists(out + "big.bin"));
  }
}

// yEnc parts of one file (4000 bytes each but the last), with the part sizes an
// article list estimates from the Lines header (far too small for yEnc lines).
class YencPartsTest : public DecodeTest {
 protected:
  void Make(int n, const std::string& name = "movie.mkv") {
    name_ = name;
    // The last part is 1234 bytes short: three parts give 10766 bytes with a last part of 2766,
    // and four give 14766.
    data = RandomBytes(4000 * static_cast<size_t>(n) - 1234, 31);
    texts.clear();
    for (int i = 0; i < n; ++i) {
      const size_t at = 4000 * static_cast<size_t>(i);
      // Offsets count from 0 and part numbers from 1. The minimum cuts the last part at the end of
      // the data.
      texts.push_back(YencBlock(data, name, at, std::min<size_t>(4000, data.size() - at), i + 1, n));
    }
    parts = site.MakeParts(n, name, 1400);
  }
  uint8_t Part(int i) { return site.Decode(*parts[static_cast<size_t>(i - 1)], texts[static_cast<size_t>(i - 1)]); }
  // Returns part i with the first occurrence of a piece of its text replaced; the stored text
  // stays intact for the later good copy. The piece must occur in the part, since replace throws
  // on a position of npos.
  std::string Damaged(int i, const std::string& from, const std::string& to) {
    std::string t = texts[static_cast<size_t>(i - 1)];
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos);
    return t.replace(at, from.size(), to);
  }

  std::string name_, data;
  std::vector<std::string> texts;
  std::vector<TArticle*> parts;
};

TEST_F(YencPartsTest, PartsGoWhereTheirOffsetsSay) {
  SetGroupFlag(kGfSkrCsv);
  Make(3);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Part(i), 0) << i << " " << site.lastError;
  EXPECT_TRUE(test::SameBytes(File("movie.mkv"), data));
  EXPECT_NE(home.Read("SKR.csv").find("movie.mkv," + std::to_string(data.size()) + "," + CrcHex(data) + ","),
            std::string::npos);
  // The part file is gone by now, so the finished file alone must show that this part is not
  // needed.
  EXPECT_EQ(Part(2), 2);  // the file is finished already

  // Part 2 lost on the way: part 3 re-marks parts 2 and 3.
  Make(4, "second.mkv");
  ASSERT_EQ(Part(1), 0);
  // The position 8000 comes from the part's own header. By the list's estimate of 1400 bytes a
  // part it would be 2800, which lies inside the 4000 bytes already stored, and the gap would pass
  // for a repeat.
  EXPECT_EQ(Part(3), 2);
  EXPECT_EQ(parts[1]->FFlags & afMarked, afMarked);
  EXPECT_EQ(parts[2]->FFlags & afMarked, afMarked);
  EXPECT_NE(home.ErrorLog().find("\"" + dir + "second.mkv.skr\" missing previous parts (File size=4000, attempted "
                                 "to write 4000 bytes at position 8000). Re-marked missing parts."),
            std::string::npos);
  ASSERT_EQ(Part(2), 0);
  EXPECT_EQ(Part(2), 2);  // again: its bytes are in the part file
  for (int i = 3; i <= 4; ++i) ASSERT_EQ(Part(i), 0) << i;
  EXPECT_TRUE(test::SameBytes(File("second.mkv"), data));
}

// skr decode with yEnc parts: a missing part is noticed at the offsets.
TEST_F(YencPartsTest, SkrDecode) {
  Make(3);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(home.Path("y" + std::to_string(i + 1)));
    WriteFileText(files.back(), "Subject: x\r\n\r\n" + texts[static_cast<size_t>(i)]);
  }
  // Parts 1 and 3 only. The last part has 2766 bytes and belongs at 8000, where a file of 4000
  // bytes does not reach yet.
  std::string lines = SkrDecode(home.Dir(), home.Path("gap/"), "", {files[0], files[2]});
  EXPECT_EQ(lines.find("\"part\": 2, \"result\": 0"), std::string::npos) << lines;
  EXPECT_NE(lines.find("attempted to write 2766 bytes at position 8000"), std::string::npos) << lines;
  EXPECT_FALSE(FileExists(home.Path("gap/movie.mkv")));
  lines = SkrDecode(home.Dir(), home.Path("all/"), "", files);
  EXPECT_NE(lines.find("\"part\": 3, \"result\": 0, \"error\": \"\", \"file\": \"" + home.Path("all/movie.mkv")),
            std::string::npos)
      << lines;
  EXPECT_TRUE(test::SameBytes(ReadFileText(home.Path("all/movie.mkv")), data));
}

// A damaged part is not written; it is marked again and forgotten on the
// server that sent it, and the file stays partial until an intact copy comes.
TEST_F(YencPartsTest, DamagedPartWaitsForAnIntactCopy) {
  Make(3);
  ASSERT_EQ(Part(1), 0);
  std::string flipped = texts[1];
  // Starts well inside the encoded data, past the =ypart line, and then looks for a letter from a
  // to y that does not follow an escape sign. Raising it by one gives another plain letter, so the
  // length and the lines stay right and the CRC alone can show the change.
  size_t at = flipped.find("\r\n", flipped.find("=ypart")) + 100;
  while (!(flipped[at] >= 'a' && flipped[at] < 'z' && flipped[at - 1] != '=')) ++at;
  ++flipped[at];
  struct TCase {
    const char* what;
    std::string text;
    const char* why;
  };
  // yEnc offsets count from 1 and include the end, so part 2 is 4001 to 8000. Moved to 8001 to
  // 12000 it would go past the file's 10766 bytes.
  const std::vector<TCase> cases = {
      {"a byte changed", flipped, "its CRC-32 is "},
      {"cut short", texts[1].substr(0, texts[1].size() / 2), "without its \"=yend\" line"},
      {"outside the file", Damaged(2, "begin=4001 end=8000", "begin=8001 end=12000"), "do not fit a file of 10766 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the article back to downloaded and unmarked, so that each case proves that the decoder
    // itself changes both flags.
    parts[1]->FFlags = (parts[1]->FFlags & ~afMarked) | afDownloaded;
    site.forgotten.clear();
    EXPECT_EQ(site.Decode(*parts[1], c.text), 1);
    EXPECT_EQ(site.lastError.rfind("Part 2 of \"movie.mkv\" from server \"news.example\" is damaged: ", 0), 0u)
        << site.lastError;
    EXPECT_NE(site.lastError.find(c.why), std::string::npos) << site.lastError;
    EXPECT_NE(home.ErrorLog().find(site.lastError), std::string::npos);
    EXPECT_EQ(parts[1]->FFlags & (afMarked | afDownloaded), afMarked);
    EXPECT_EQ(site.forgotten, std::vector<int>{3});
    // Nothing of the damaged part has been written: the part file still ends after part 1.
    EXPECT_EQ(FileSizeOrZero(dir + "movie.mkv.skr"), 4000);
  }
  ASSERT_EQ(Part(2), 0);
  // The whole file's CRC-32 on the last part: a wrong one takes the part out again.
  char crc[9];
  snprintf(crc, sizeof crc, "%08x", Crc(data));
  // The blank before "crc32=" matters, since "pcrc32=" ends in the same letters. The part itself
  // is intact here, so the error can appear only when the whole file is summed up.
  EXPECT_EQ(site.Decode(*parts[2], Damaged(3, std::string(" crc32=") + crc, " crc32=12345678")), 1);
  EXPECT_NE(site.lastError.find("the whole file's CRC-32 is " + CrcHex(data)), std::string::npos) << site.lastError;
  // The last part's 2766 bytes are taken out again, so an intact copy can be appended at 8000
  // afterwards.
  EXPECT_EQ(FileSizeOrZero(dir + "movie.mkv.skr"), 8000);
  EXPECT_FALSE(Exists("movie.mkv"));
  ASSERT_EQ(Part(3), 0);
  EXPECT_TRUE(test::SameBytes(File("movie.mkv"), data));
}

// Articles of every kind with bytes changed, cut or put in at random go
// through the whole decoder, part after part, each text in a buffer of its
// exact size: nothing reads or writes outside it (the sanitizer build), and
// every call ends with one of the results.
TEST_F(DecodeTest, MangledArticlesOfEveryKind) {
  const std::string data = RandomBytes(6000, 17);
  std::vector<std::string> bases;
  // Three yEnc parts of 2000 bytes. The uuencoded text below is cut every 40 lines, that is 1800
  // bytes, which gives four parts.
  for (int p = 0; p < 3; ++p) bases.push_back(YencBlock(data, "y.bin", 2000 * static_cast<size_t>(p), 2000, p + 1, 3));
  for (const std::string& t : SplitUU(UUEncodeTool(data, "u.bin"), 40)) bases.push_back(t);
  bases.push_back(MimeArticle(data, "m.bin", ""));
  bases.push_back(MimeArticle(data, "m.bin", "--body --nextpart"));
  // Pieces of the markup the decoders search for. Put in at a random place they contradict the
  // real header or end the data early, which random bytes alone would rarely do.
  const std::vector<std::string> inserts = {"=ybegin part=2 size=9 name=x\r\n", "=ypart begin=1 end=99\r\n",
                                            "=yend size=1 pcrc32=0\r\n", "\r\n--", "\r\n\r\n", "name=\"",
                                            "begin 644 ", "\r\nend", "boundary=", "Content-Type: multipart/mixed; ",
                                            "=", ".", "\r\n.", "\r\n"};
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so the number
  // printed for a failing round leads to the same article again.
  std::mt19937 gen(99);
  for (int i = 0; i < 600; ++i) {
    std::string t = bases[gen() % bases.size()];
    // Makes one to four changes, as k starts between 0 and 3 and the loop includes 0. It stops
    // once the text is empty, because the position is taken modulo its size.
    for (int k = static_cast<int>(gen() % 4); k >= 0 && !t.empty(); --k) {
      const size_t at = gen() % t.size();
      switch (gen() % 4) {
        case 0: t[at] = static_cast<char>(gen()); break;
        case 1: t.resize(at); break;
        case 2: t.insert(at, inserts[gen() % inserts.size()]); break;
        default: t.erase(at, gen() % 200); break;
      }
    }
    // New articles each round, but always for "m.bin" in the same directory, so part files and
    // finished files of earlier rounds are met as well. Text and part number are drawn
    // independently and need not match.
    auto parts = site.MakeParts(3, "m.bin", 2000);
    const uint8_t r = site.Decode(*parts[gen() % 3], t);
    ASSERT_LE(r, 3) << i;
  }
}

// The subject parser reads the subjects of yEnc postings: the part from the
// "(07/42)", the quoted name without the word "yEnc".
TEST(YencSubjects, NameAndPartsOfTheSubject) {
  // The bracketed pair counts files and the one in round brackets counts parts: "[03/12]" is file
  // 3 of 12, "(07/42)" part 7 of 42. Without the bracketed pair both file numbers are 0. The
  // number after the parts belongs to neither.
  struct TCase {
    const char* subject;
    const char* name;
    int part, parts, fileNo, fileCount;
  };
  for (const TCase& c : {TCase{"[03/12] - \"name.part03.rar\" yEnc (07/42) 123456789", "name.part03.rar", 7, 42, 3, 12},
                         TCase{"\"movie.mkv\" yEnc (1/15)", "movie.mkv", 1, 15, 0, 0},
                         TCase{"Holiday - \"beach.jpg\" yEnc (1/1) 104857", "beach.jpg", 1, 1, 0, 0}}) {
    SCOPED_TRACE(c.subject);
    TArticle a;
    ParseSubject(a, c.subject);
    EXPECT_EQ(std::string(a.FFileName.view()), c.name);
    EXPECT_EQ(a.FPart, c.part);
    EXPECT_EQ(a.FParts, c.parts);
    EXPECT_EQ(a.FFileNo, c.fileNo);
    EXPECT_EQ(a.FFileCount, c.fileCount);
    // "(1/1)" names a part but makes no multi-part file.
    EXPECT_EQ(a.IsMultiPart(), c.parts > 1);
  }
}

}  // namespace
}  // namespace skerry
