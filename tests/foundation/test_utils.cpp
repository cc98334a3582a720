/*
 * Checks the foundation helpers for text, file names, error texts, file sizes and comparison
 * against fixed expected results. The tests share no state, so they can run in any order. The size
 * and file name tests walk a table and print the input when a row fails, and only the file size
 * test touches the disk, in a temporary directory it removes at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "foundation/Utils.h"
#include "support/TestFiles.h"

using namespace skerry;

// The rows sit on both sides of each change of unit or precision. 950 stays in KB, while 951 /
// 1024 = 0.929 gives "0.93MB". Decimals are rounded, so 10239 / 1024 = 9.999 gives "10.00MB", but
// whole numbers are cut: INT32_MAX KB is just under 2048 GB and gives "2047GB".
TEST(SizeText, Table) {
  struct Case {
    int32_t kb;
    const char* text;
  } cases[] = {
      {0, "0KB"},          {950, "950KB"},          {951, "0.93MB"},          {10239, "10.00MB"},
      {10240, "10.0MB"},   {102399, "100.0MB"},     {102400, "100MB"},        {972800, "950MB"},
      {972801, "0.93GB"},  {10485759, "10.00GB"},   {10485760, "10.0GB"},     {104857600, "100GB"},
      {INT32_MAX, "2047GB"}, {-5, "-5KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.kb), c.text) << c.kb;
}

// Underscores are trimmed from both ends but kept inside, a control character ends the name, and a
// name left empty becomes "noname". The flag spares the backslash but not the slash.
TEST(SafeFileName, Table) {
  struct Case {
    const char* in;
    bool keep;
    const char* out;
  } cases[] = {
      {"a:b", false, "a_b"},
      {"_x_", false, "x"},
      {"***", false, "noname"},
      {"abc\tdef", false, "abc"},
      {"dir\\file", true, "dir\\file"},
      {"dir\\file", false, "dir_file"},
      {"a/b", true, "a_b"},
      {"\"q\"<>?|", false, "q"},
      {"", false, "noname"},
      {"\x01rest", false, "noname"},
      {"caf\xC3\xA9\x7F.jpg", false, "caf\xC3\xA9\x7F.jpg"},
      {"__a__b__", false, "a__b"},
  };
  for (const auto& c : cases) {
    // SafeFileName edits its argument in place, so each row works on a copy.
    std::string s = c.in;
    SafeFileName(s, c.keep);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(IOErrorText, CodesAndErrno) {
  EXPECT_EQ(IOErrorText(2), "File not found");
  EXPECT_EQ(IOErrorText(3), "Invalid file name");
  EXPECT_EQ(IOErrorText(4), "Too many open files");
  EXPECT_EQ(IOErrorText(5), "Access denied");
  EXPECT_EQ(IOErrorText(100), "Unexpected End Of File");
  EXPECT_EQ(IOErrorText(101), "Disk full");
  EXPECT_EQ(IOErrorText(106), "Invalid input");
  // A code without a text of its own falls back to its number.
  EXPECT_EQ(IOErrorText(32), "I/O Error 32");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(ENOENT)), "File not found");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(EACCES)), "Access denied");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(EROFS)), "Access denied");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(ENOSPC)), "Disk full");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(EMFILE)), "Too many open files");
  EXPECT_EQ(IOErrorText(IOErrorFromErrno(ENAMETOOLONG)), "Invalid file name");
}

TEST(FileSizeOf, MissingSmallAndHuge) {
  std::string dir = test::MakeTempDir();
  EXPECT_EQ(FileSizeOf(dir + "missing"), 0);
  test::WriteFileText(dir + "small", "12345");
  EXPECT_EQ(FileSizeOf(dir + "small"), 5);
  // Sparse files of exactly 4 GB and of 3 GB take no disk space.
  for (auto [name, size] : {std::pair{"four", 0x100000000LL}, std::pair{"three", 0xC0000000LL}}) {
    int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  // The low 32 bits of 4 GB are all zero, so a truncated size would look like the 0 of a missing
  // file; -1 is expected instead.
  EXPECT_EQ(FileSizeOf(dir + "four"), -1);
  // 3 GB does not fit a signed 32-bit value, so the comparison is made on the unsigned 32 bits.
  EXPECT_EQ(static_cast<uint32_t>(FileSizeOf(dir + "three")), 0xC0000000u);
  test::RemoveTree(dir);
}

TEST(TextPosAndCompare, Table) {
  // The text sought comes first, and positions count from 1, with 0 for no match.
  EXPECT_EQ(TextPos("ABC", "xxabcx"), 3u);
  EXPECT_EQ(TextPos("", "xxabcx"), 0u);
  EXPECT_EQ(TextPos("abc", ""), 0u);
  EXPECT_EQ(TextPos("abcdefg", "abc"), 0u);
  EXPECT_EQ(TextPos("abd", "xxabcx"), 0u);
  EXPECT_EQ(TextPos("x", "xxabcx"), 1u);
  EXPECT_EQ(TextPos("CX", "xxabcx"), 5u);
  // The partial match at position 1 fails on its third letter, and the search must resume at
  // position 2, inside it.
  EXPECT_EQ(TextPos("aab", "aaab"), 2u);

  EXPECT_EQ(TextCompare("abc", "ABC"), 0);
  EXPECT_LT(TextCompare("abc", "abd"), 0);
  EXPECT_EQ(TextCompare("b", "a"), 1);
  EXPECT_EQ(TextCompare("abc", "ab"), 1);
  // When one text begins the other, the result is the difference in length, here 2 - 4.
  EXPECT_EQ(TextCompare("ab", "abcd"), -2);
  // A null pointer sorts before an empty text, although both have length 0.
  EXPECT_LT(TextCompare(nullptr, 0, "", 0), 0);
  EXPECT_GT(TextCompare("", 0, nullptr, 0), 0);
  EXPECT_EQ(TextCompare(nullptr, 0, nullptr, 0), 0);
  // Bytes above 127 compare as they are.
  EXPECT_NE(TextCompare("\xC3\xA9", "\xC3\x89"), 0);
}

TEST(UIntToStrAndVersion, Text) {
  EXPECT_EQ(UIntToStr(0), "0");
  EXPECT_EQ(UIntToStr(4294967295u), "4294967295");
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex(R"(Version \d+\.\d+\.\d+\.\d+( \(PreRelease\))?)")))
      << VersionText();
}
