/*
 * Checks the decoder's file helpers against real files in a temporary program directory:
 * checksums, content comparison, the choice of unused names, saved text and writes at an offset.
 * The tests set up files under one download directory, call a helper, then look at its result, the
 * bytes on disk or the error log. Entries stay in the log for the rest of a test, so the order of
 * calls matters where the log is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "Fixtures.h"
#include "decode/FileOps.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

using test::ReadFileText;
using test::WriteFileText;

class FileOpsTest : public test::ProgramDirTest {
 protected:
  std::string dir = home.Path("dl/");
  void SetUp() override { ::mkdir(dir.c_str(), 0755); }
};

TEST_F(FileOpsTest, Crc32OfFiles) {
  WriteFileText(dir + "check", "123456789");
  uint32_t crc = 0;
  ASSERT_TRUE(CalcFileCRC32(dir + "check", crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  // Three blocks of 4096 bytes and 17 more, so a reader working in blocks of that size must handle
  // a short last one.
  const std::string big = test::RandomBytes(3 * 4096 + 17, 1);
  WriteFileText(dir + "big", big);
  ASSERT_TRUE(CalcFileCRC32(dir + "big", crc));
  EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
  // crc still holds the checksum of the big file here, so a zero shows that an empty file sets the
  // result too.
  WriteFileText(dir + "empty", "");
  ASSERT_TRUE(CalcFileCRC32(dir + "empty", crc));
  EXPECT_EQ(crc, 0u);

  EXPECT_FALSE(CalcFileCRC32(dir + "missing", crc));
  const std::string log = home.ErrorLog();
  EXPECT_NE(log.find("I/O Error File not found in CalcFileCRC32, filename = \"" + dir + "missing\"\r\n"),
            std::string::npos);
}

TEST_F(FileOpsTest, ContentsCheckAndFileComparison) {
  const std::string data = test::RandomBytes(10000, 2);
  WriteFileText(dir + "whole", data);
  WriteFileText(dir + "head", data.substr(0, 5000));
  WriteFileText(dir + "empty", "");
  std::string other = data;
  // Same length as "whole" and equal up to byte 9000, so only comparing contents past that point
  // tells them apart.
  other[9000] ^= 1;
  WriteFileText(dir + "other", other);

  EXPECT_TRUE(FileContentsEqual(dir + "whole", data.data(), data.size()));
  EXPECT_TRUE(FileContentsEqual(dir + "whole", data.data(), 100));       // first bytes only
  EXPECT_TRUE(FileContentsEqual(dir + "head", data.data(), data.size()));  // shorter, agrees
  EXPECT_FALSE(FileContentsEqual(dir + "empty", data.data(), data.size()));
  EXPECT_FALSE(FileContentsEqual(dir + "other", data.data(), data.size()));

  EXPECT_TRUE(lCheckFiles(dir + "whole", dir + "whole"));
  EXPECT_FALSE(lCheckFiles(dir + "whole", dir + "other"));
  EXPECT_FALSE(lCheckFiles(dir + "whole", dir + "head"));
  // Empty files do not count as equal, even when both paths name the same one.
  EXPECT_FALSE(lCheckFiles(dir + "empty", dir + "empty"));
  // A plain mismatch logs nothing. This check must stay ahead of the calls on a missing file,
  // which add entries.
  EXPECT_TRUE(home.ErrorLog().empty());

  EXPECT_FALSE(lCheckFiles(dir + "whole", dir + "nope"));
  EXPECT_FALSE(FileContentsEqual(dir + "nope", data.data(), 1));
  const std::string log = home.ErrorLog();
  EXPECT_NE(log.find(" in Decode.lCheckFiles, filenames = \"" + dir + "whole\" and \"" + dir + "nope\"!"),
            std::string::npos);
  EXPECT_NE(log.find("I/O Error File not found in Decode file contents check, filename = \"" + dir + "nope\""),
            std::string::npos);
}

TEST_F(FileOpsTest, FreeNames) {
  EXPECT_EQ(FreeName(dir, "pic.jpg", false), "pic_0.jpg");
  WriteFileText(dir + "pic_0.jpg", "x");
  EXPECT_EQ(FreeName(dir, "pic.jpg", false), "pic_1.jpg");
  EXPECT_EQ(FreeName(dir, "pic.jpg", true), "pic_0.jpg");  // only pic_0.jpg.skr would block it
  WriteFileText(dir + "pic_0.jpg.skr", "x");
  EXPECT_EQ(FreeName(dir, "pic.jpg", true), "pic_1.jpg");
  // The number goes before the first dot, not the last, and at the end when the name has no dot.
  EXPECT_EQ(FreeName(dir, "a.b.zip", false), "a_0.b.zip");
  EXPECT_EQ(FreeName(dir, "README", false), "README_0");

  WriteFileText(dir + "f_0.bin", "other");
  WriteFileText(dir + "f_1.bin", "same bytes");
  // f_0.bin is passed over because its bytes differ; f_1.bin is returned although it exists, since
  // it already holds these ten bytes.
  EXPECT_EQ(FreeOrSameName(dir, "f.bin", "same bytes", 10), "f_1.bin");
  EXPECT_EQ(FreeOrSameName(dir, "f.bin", "new", 3), "f_2.bin");
}

TEST_F(FileOpsTest, TextPortions) {
  lSaveTextPortion(dir, "pic.jpg", "hello");
  EXPECT_EQ(ReadFileText(dir + "pic.jpg.txt"), "hello");
  lSaveTextPortion(dir, "pic.jpg", "hello");  // the same text again: rewritten in place
  EXPECT_FALSE(FileExists(dir + "pic_0.jpg.txt"));
  lSaveTextPortion(dir, "pic.jpg", "other");
  EXPECT_EQ(ReadFileText(dir + "pic_0.jpg.txt"), "other");
  lSaveTextPortion(dir + "missing/", "pic.jpg", "x");
  EXPECT_NE(home.ErrorLog().find("I/O Error File not found in lSaveTextPortion!"), std::string::npos);
}

TEST_F(FileOpsTest, WritesAtOffsets) {
  ASSERT_EQ(WriteFileAt(dir + "p", 0, "abc", 3), 0);
  ASSERT_EQ(WriteFileAt(dir + "p", 3, "def", 3), 0);
  ASSERT_EQ(WriteFileAt(dir + "p", 0, "X", 1), 0);  // position 0 creates afresh
  EXPECT_EQ(ReadFileText(dir + "p"), "X");
  // A failure comes back as the errno value itself; 0 means success.
  EXPECT_EQ(WriteFileAt(dir + "nodir/p", 0, "a", 1), ENOENT);
  EXPECT_EQ(FileSizeOrZero(dir + "none"), 0);
}

}  // namespace
}  // namespace skerry
