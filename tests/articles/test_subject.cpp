// Subject parser: worked examples and the rules around them, and random bytes.

#include <gtest/gtest.h>

#include <random>

#include "articles/Article.h"
#include "articles/SubjectParser.h"

using namespace skerry;

namespace {

// The stored subject with codes written as <n>.
std::string Tokens(const TArticle& a) {
  std::string out;
  for (char c : a.FSubject.view()) {
    if (IsSubjectCode(static_cast<uint8_t>(c)))
      out += "<" + std::to_string(static_cast<int>(c)) + ">";
    else
      out += c;
  }
  return out;
}

struct TCase {
  const char* text;
  int32_t estimate;
  const char* tokens;
  const char* rendered;
  int part, parts, fileNo, fileCount;
  int32_t fileSize;
  const char* fileName;
};

// The estimate (the size from the Lines header) is set before parsing; a
// size the parser does not take leaves it as it is.
const TCase kCases[] = {
    // text, estimate, tokens, rendered, part, parts, fileNo, count, size, name
    {"My holiday [02/14] - pic02.jpg (1/1) 1234567 bytes", 1235000, "My holiday [<1>] - <3> (<4>) <5> bytes",
     "My holiday [02/14] - pic02.jpg (1/1) 1234567 bytes", 1, 1, 2, 14, 1234567, "pic02.jpg"},
    {"file.part05.rar (05/40)", 500000, "<3> (<4>)", "file.part05.rar (05/40)", 5, 40, 0, 0, 500000, "file.part05.rar"},
    {"", 500000, "[No Subject]", "[No Subject]", 0, 0, 0, 0, 500000, ""},
    {"clip.avi (0/5)", 500000, "<3> (<4>)", "clip.avi (0/5)", 0, 5, 0, 0, 500000, "clip.avi"},
    {"clip.avi (5/0)", 500000, "<3> (5/0)", "clip.avi (5/0)", 0, 0, 0, 0, 500000, "clip.avi"},
    {"clip.avi (7/5)", 500000, "<3> (7/5)", "clip.avi (7/5)", 0, 0, 0, 0, 500000, "clip.avi"},
    {"3/5 clip.avi", 500000, "3/5 <3>", "3/5 clip.avi", 0, 0, 0, 0, 500000, "clip.avi"},
    {"abc2/5) x", 500000, "abc2/5) x", "abc2/5) x", 0, 0, 0, 0, 500000, ""},
    {"x (1/10)", 500000, "x (<4>)", "x (01/10)", 1, 10, 0, 0, 500000, ""},
    {"x (001/300)", 500000, "x (<4>)", "x (001/300)", 1, 300, 0, 0, 500000, ""},
    {"song.mp3 128K", 131072, "<3> 128K", "song.mp3 128K", 0, 0, 0, 0, 131072, "song.mp3"},
    {"song.zip 128K", 131072, "<3> <6>K", "song.zip 128K", 0, 0, 0, 0, 131072, "song.zip"},
    {"song.mp3 700K", 716800, "<3> <6>K", "song.mp3 700K", 0, 0, 0, 0, 716800, "song.mp3"},
    {"pic.jpg 700 KB", 716800, "<3> <6> KB", "pic.jpg 700 KB", 0, 0, 0, 0, 716800, "pic.jpg"},
    {"pic.jpg 700Kilobytes", 716800, "<3> <6>Kilobytes", "pic.jpg 700Kilobytes", 0, 0, 0, 0, 716800, "pic.jpg"},
    {"pic.jpg 700Ki", 716800, "<3> 700Ki", "pic.jpg 700Ki", 0, 0, 0, 0, 716800, "pic.jpg"},
    {"pic.jpg 700K1", 716800, "<3> 700K1", "pic.jpg 700K1", 0, 0, 0, 0, 716800, "pic.jpg"},
    {"pic.jpg 1234.50 KB", 1264128, "<3> <6> KB", "pic.jpg 1234.50 KB", 0, 0, 0, 0, 1264128, "pic.jpg"},
    {"pic.jpg 1234,50 KB", 1264128, "<3> <6> KB", "pic.jpg 1234.50 KB", 0, 0, 0, 0, 1264128, "pic.jpg"},
    // A second size that disagrees with the first stays text.
    {"pic.jpg 1234567 bytes 2 MB", 1235000, "<3> <5> bytes 2 MB", "pic.jpg 1234567 bytes 2 MB", 0, 0, 0, 0, 1234567,
     "pic.jpg"},
    {"pic.jpg 1234567 bytes 1234567", 1235000, "<3> <5> bytes <5>", "pic.jpg 1234567 bytes 1234567", 0, 0, 0, 0,
     1234567, "pic.jpg"},
    // The estimate decides for single parts; the bytes per part for multi-part files.
    {"pic.jpg 1234567 bytes", 900000, "<3> 1234567 bytes", "pic.jpg 1234567 bytes", 0, 0, 0, 0, 900000, "pic.jpg"},
    {"big.rar (01/11) 5000000 bytes", 500000, "<3> (<4>) <5> bytes", "big.rar (01/11) 5000000 bytes", 1, 11, 0, 0,
     5000000, "big.rar"},
    {"big.rar (01/11) 50000000 bytes", 500000, "<3> (<4>) 50000000 bytes", "big.rar (01/11) 50000000 bytes", 1, 11, 0, 0,
     500000, "big.rar"},
    {"x 99999999999 bytes", 500000, "x 99999999999 bytes", "x 99999999999 bytes", 0, 0, 0, 0, 500000, ""},
    {"file 3 of 10.jpg", 500000, "file <2>.jpg", "file 03 of 10.jpg", 0, 0, 3, 10, 500000, ""},
    {"Party 4 OF 12 - img.jpg", 500000, "Party <2> - <3>", "Party 04 of 12 - img.jpg", 0, 0, 4, 12, 500000, "img.jpg"},
    {"[03/10] - my file.jpg (1/3)", 500000, "[<1>] - <3> (<4>)", "[03/10] - my file.jpg (1/3)", 1, 3, 3, 10, 500000,
     "my file.jpg"},
    {"set -3/10- name.zip", 500000, "set -<1>- <3>", "set -03/10- name.zip", 0, 0, 3, 10, 500000, "name.zip"},
    {"a   b  c.zip (1/2)  ", 500000, "a b <3> (<4>)  ", "a b c.zip (1/2)  ", 1, 2, 0, 0, 500000, "c.zip"},
    {"\"file.rar\" yEnc (1/50)", 500000, "\"<3>\" yEnc (<4>)", "\"file.rar\" yEnc (01/50)", 1, 50, 0, 0, 500000, "file.rar"},
};

// Subjects as posting tools write them for yEnc posts: a file set in brackets, the name
// quoted (it may hold blanks), the part, and the file's size as a bare byte count at the
// end. The count is taken for a multi-part file whatever its bytes per part, and for a
// single part while no Lines estimate is known or when it agrees with the estimate; a
// count elsewhere, or without the word yEnc, follows the rules above.
const TCase kYencCases[] = {
    {"Skerry holiday set [1/3] - \"holiday1.jpg\" yEnc (1/1) 11445", 0,
     "Skerry holiday set [<1>] - \"<3>\" yEnc (<4>) <5>", "Skerry holiday set [1/3] - \"holiday1.jpg\" yEnc (1/1) 11445",
     1, 1, 1, 3, 11445, "holiday1.jpg"},
    {"\"mandelbrot.png\" yEnc (3/3) 41992", 0, "\"<3>\" yEnc (<4>) <5>", "\"mandelbrot.png\" yEnc (3/3) 41992", 3, 3,
     0, 0, 41992, "mandelbrot.png"},
    {"[03/12] - \"name.part03.rar\" yEnc (07/42) 123456789", 0, "[<1>] - \"<3>\" yEnc (<4>) <5>",
     "[03/12] - \"name.part03.rar\" yEnc (07/42) 123456789", 7, 42, 3, 12, 123456789, "name.part03.rar"},
    {"\"pic.jpg\" yEnc (1/1) 1000000  ", 0, "\"<3>\" yEnc (<4>) <5>  ", "\"pic.jpg\" yEnc (1/1) 1000000  ", 1, 1, 0,
     0, 1000000, "pic.jpg"},
    {"Holiday [1/2] - \"beach hut.jpg\" yEnc (1/3) 300000", 0, "Holiday [<1>] - \"<3>\" yEnc (<4>) <5>",
     "Holiday [1/2] - \"beach hut.jpg\" yEnc (1/3) 300000", 1, 3, 1, 2, 300000, "beach hut.jpg"},
    {"\"beach photo.jpg\" yEnc (1/2)", 0, "\"<3>\" yEnc (<4>)", "\"beach photo.jpg\" yEnc (1/2)", 1, 2, 0, 0, 0,
     "beach photo.jpg"},
    // A single part whose estimate disagrees keeps the estimate (and so its suspicion).
    {"\"pic.jpg\" yEnc (1/1) 1000000", 500000, "\"<3>\" yEnc (<4>) 1000000", "\"pic.jpg\" yEnc (1/1) 1000000", 1, 1,
     0, 0, 500000, "pic.jpg"},
    // Not the convention: no word yEnc, text after the count, fewer bytes than parts.
    {"pic.jpg (1/1) 1000000", 0, "<3> (<4>) 1000000", "pic.jpg (1/1) 1000000", 1, 1, 0, 0, 0, "pic.jpg"},
    {"\"a.rar\" yEnc (1/5) 123456789 extra", 0, "\"<3>\" yEnc (<4>) 123456789 extra",
     "\"a.rar\" yEnc (1/5) 123456789 extra", 1, 5, 0, 0, 0, "a.rar"},
    {"\"a.rar\" yEnc (1/50) 7", 0, "\"<3>\" yEnc (<4>) 7", "\"a.rar\" yEnc (01/50) 7", 1, 50, 0, 0, 0, "a.rar"},
    // The numbers of a file set are no sizes, also while no estimate is known.
    {"[1/3] pic.jpg (1/1)", 0, "[<1>] <3> (<4>)", "[1/3] pic.jpg (1/1)", 1, 1, 1, 3, 0, "pic.jpg"},
    // A quoted text with a path or a leading blank gives the last word, as any other name.
    {"\"dir/beach photo.jpg\" yEnc (1/2)", 0, "\"dir/beach <3>\" yEnc (<4>)", "\"dir/beach photo.jpg\" yEnc (1/2)", 1,
     2, 0, 0, 0, "photo.jpg"},
    {"\" lead.jpg\" yEnc (1/2)", 0, "\" <3>\" yEnc (<4>)", "\" lead.jpg\" yEnc (1/2)", 1, 2, 0, 0, 0, "lead.jpg"},
};

void ExpectParsed(const TCase& c) {
  SCOPED_TRACE(c.text);
  TArticle a;
  a.FFileSize = c.estimate;
  ParseSubject(a, c.text);
  EXPECT_EQ(Tokens(a), c.tokens);
  EXPECT_EQ(a.GetSubject(), c.rendered);
  EXPECT_EQ(a.FPart, c.part);
  EXPECT_EQ(a.FParts, c.parts);
  EXPECT_EQ(a.FFileNo, c.fileNo);
  EXPECT_EQ(a.FFileCount, c.fileCount);
  EXPECT_EQ(a.FFileSize, c.fileSize);
  EXPECT_EQ((a.FFlags & afExactSize) != 0, std::string_view(c.tokens).find("<5>") != std::string_view::npos);
  EXPECT_EQ(a.FFileName.view(), c.fileName);
  EXPECT_EQ(a.IsMultiPart(), c.parts >= 2);
  EXPECT_EQ((a.FFlags & afAllParts) != 0, c.parts < 2);
}

}  // namespace

TEST(ParseSubject, YencSubjectsOfPostingTools) {
  for (const TCase& c : kYencCases) ExpectParsed(c);
}

TEST(ParseSubject, WorkedExamples) {
  for (const TCase& c : kCases) ExpectParsed(c);
}

TEST(ParseSubject, FlagsOfTheWorkedExample) {
  TArticle a;
  a.FFileSize = 1235000;
  ParseSubject(a, "My holiday [02/14] - pic02.jpg (1/1) 1234567 bytes");
  EXPECT_EQ(a.FFlags, afExactSize | afAllParts | afTokenized);
  TArticle k;
  k.FFileSize = 716800;
  ParseSubject(k, "pic.jpg 700K");
  EXPECT_EQ(k.FFlags, afApproxSize | afAllParts | afTokenized);
}

// A single part whose size so far is an estimate from yEnc lines takes a stated size a few
// per cent away from it (how many bytes a yEnc line carries varies); an estimate from
// uuencoded lines must stay within the fixed margins.
TEST(ParseSubject, StatedSizeOfAYencPostAgainstItsEstimate) {
  struct TCase {
    const char* subject;
    int32_t estimate;
    bool taken;
  } cases[] = {
      {"\"pic.jpg\" yEnc (1/1) 1000000", 984000, true},
      {"\"pic.jpg\" yEnc (1/1) 1000000", 1016000, true},
      {"\"pic.jpg\" yEnc (1/1) 1000000", 950000, false},
      {"\"pic.jpg\" (1/1) 1000000", 984000, false},
      {"\"pic.jpg\" (1/1) 1000000", 1001000, true},
  };
  for (const TCase& c : cases) {
    TArticle a;
    a.FFileSize = c.estimate;
    ParseSubject(a, c.subject);
    EXPECT_EQ((a.FFlags & afExactSize) != 0, c.taken) << c.subject << " " << c.estimate;
    EXPECT_EQ(a.FFileSize, c.taken ? 1000000 : c.estimate) << c.subject << " " << c.estimate;
  }
}

TEST(SaysYenc, TheWordInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"[03/12] - \"name.part03.rar\" yEnc (07/42) 123456789", true},
      {"name.rar (1/5) YENC", true},
      {"yEnc", true},
      {"\"yenc.rar\" - yEnc(1/2)", true},
      {"myenc.txt (1/2)", false},
      {"yencode.zip", false},
      {"2yEnc", false},
      {"yEn", false},
      {"", false},
  };
  for (const auto& [subject, yenc] : cases) EXPECT_EQ(SaysYenc(subject), yenc) << subject;
}

TEST(ParseSubject, KeepsAConfirmedFileName) {
  TArticle a;
  a.FFileSize = 500000;
  a.FFileName = "PIC02.JPG";
  ParseSubject(a, "holiday [02/14] - pic02.jpg (1/1)");
  EXPECT_EQ(Tokens(a), "holiday [<1>] - <3> (<4>)");
  EXPECT_EQ(a.GetSubject(), "holiday [02/14] - PIC02.JPG (1/1)");
}

TEST(ParseSubject, LeavesATokenizedOrUnchangedSubjectAlone) {
  TArticle a;
  a.FFileSize = 500000;
  ParseSubject(a, "clip.avi (1/5)");
  TSharedString before = a.FSubject;
  ParseSubject(a, "other.avi (2/5)");  // tokenized already
  EXPECT_TRUE(a.FSubject.Identity() == before.Identity());
  EXPECT_EQ(a.FPart, 1);

  TArticle b;
  ParseSubject(b, "plain text");
  TSharedString plain = b.FSubject;
  ParseSubject(b, "plain text");
  ParseSubject(b, "");
  EXPECT_TRUE(b.FSubject.Identity() == plain.Identity());

  // The decoder's rename: remember the rendered text, set the name, clear the
  // token flag and parse the remembered text again.
  std::string shown = a.GetSubject();
  a.FFileName = "clip2.avi";
  a.FFlags &= ~afTokenized;
  ParseSubject(a, shown);
  EXPECT_EQ(Tokens(a), "clip.avi (<4>)");  // the new name is not in the text
}

// Parsing through a string share gives the plain parse, with the file name and
// (once one is held) the subject taken from the share.
TEST(ParseSubject, SharesThroughAStringShare) {
  TStringShare share;
  TArticle first, second, plain;
  for (TArticle* a : {&first, &second, &plain}) a->FFileSize = 500000;
  EXPECT_FALSE(ParseSubject(first, "set - clip.avi (1/5)", share));  // nothing held yet
  share.Share(first.FSubject);
  EXPECT_TRUE(ParseSubject(second, "set - clip.avi (2/5)", share));
  ParseSubject(plain, "set - clip.avi (2/5)");
  EXPECT_EQ(Tokens(second), Tokens(plain));
  EXPECT_EQ(second.FPart, 2);
  EXPECT_EQ(second.FParts, 5);
  EXPECT_EQ(second.FFileName.view(), "clip.avi");
  EXPECT_TRUE(second.FSubject.Identity() == first.FSubject.Identity());
  EXPECT_TRUE(second.FFileName.Identity() == first.FFileName.Identity());
  // An article left as it was shares nothing: the caller does.
  EXPECT_FALSE(ParseSubject(second, "other.avi (3/5)", share));
  EXPECT_EQ(second.FPart, 2);
}

// Random bytes (biased towards the characters the rules look at) never make
// the parser step outside the subject; the sanitizer build checks it.
TEST(ParseSubject, RandomBytesStayInBounds) {
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789//  ()[]-.,_KkiIlLbBoOfF\"xyz.mp3\x01\x03\x06\x7f\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    size_t len = rng() % 40;
    std::string s;
    for (size_t i = 0; i < len; ++i)
      s += rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    TArticle a;
    a.FFileSize = static_cast<int32_t>(rng() % 3000000);
    if (rng() % 4 == 0) a.FFileName = "a.mp3";
    ParseSubject(a, s);
    std::string r = a.GetSubject();
    std::string p = a.GetSubjectPattern();
    EXPECT_LE(a.FSubject.size(), std::max<size_t>(s.size(), 12));
    (void)r;
    (void)p;
  }
}
