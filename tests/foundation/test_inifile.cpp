/*
 * Exercises TSKRIniFile on real files in a temporary directory made for each fixture test. Some
 * tests write raw text and read it through the class; others write values, call UpdateFile and
 * reopen the file with a second object. Writes stay in memory until UpdateFile, so a reload check
 * needs that call first. The last test covers the comma-list functions, which need no file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/IniFile.h"
#include "support/TestFiles.h"

using namespace skerry;

namespace {
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::MakeTempDir(); }
  void TearDown() override { test::RemoveTree(dir); }
  // The name is appended without a separator, so dir has to end in a slash. The file does not
  // exist until a test writes it.
  std::string Path() const { return dir + "SKR.ini"; }
  std::string dir;
};
}  // namespace

TEST_F(IniFileTest, ReadsValuesAsSpecified) {
  test::WriteFileText(Path(),
                      "[SKR]\r\nFlags=02\r\n  Left = 17 \r\nName=\"  quoted  \"\r\n; comment\r\n"
                      "[s\\News]\nHost=news.example\nPort=abc\nPort=99\n");
  TSKRIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("skr", "FLAGS", "x"), "02");
  EXPECT_EQ(ini.ReadInteger("SKR", "left", 0), 17);
  EXPECT_EQ(ini.ReadString("SKR", "Name", ""), "  quoted  ");
  EXPECT_EQ(ini.ReadString("S\\news", "Host", ""), "news.example");
  EXPECT_EQ(ini.ReadInteger("S\\News", "Port", 119), 119) << "first of duplicate keys wins, and it is no number";
  EXPECT_EQ(ini.ReadInteger("SKR", "Missing", -3), -3);
  EXPECT_TRUE(ini.ValueExists("SKR", "flags"));
  EXPECT_FALSE(ini.ValueExists("SKR", "nope"));
  EXPECT_TRUE(ini.SectionExists("s\\NEWS"));
  // Sections are listed in file order and in the case they were written, although lookups ignore
  // case.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"SKR", "s\\News"}));
}

// An editor's byte-order mark does not hide the first section, and the next write keeps it.
TEST_F(IniFileTest, ByteOrderMarkIsSkipped) {
  test::WriteFileText(Path(), "\xEF\xBB\xBF[SKR]\r\nFlags=02\r\n[S\\News]\r\nHost=h\r\n");
  {
    TSKRIniFile ini(Path());
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"SKR", "S\\News"}));
    EXPECT_EQ(ini.ReadString("SKR", "Flags", ""), "02");
    ini.WriteString("S\\News", "Port", "120");
    ASSERT_EQ(ini.UpdateFile(), 0);
  }
  TSKRIniFile again(Path());
  // Flags sits in the first section, right behind the mark, so finding it again shows that the
  // rewritten start of the file still parses.
  EXPECT_EQ(again.ReadString("SKR", "Flags", ""), "02");
}

TEST_F(IniFileTest, IntegersOutsideSixtyFourBitsGiveTheDefault) {
  test::WriteFileText(Path(),
                      "[N]\nMin=-9223372036854775808\nMax=9223372036854775807\nBelow=-9223372036854775809\n"
                      "Above=9223372036854775808\nHuge=18446744073709551615\nHex=$7F\nNegHex=-0x10\n");
  TSKRIniFile ini(Path());
  EXPECT_EQ(ini.ReadInteger("N", "Min", 1), INT64_MIN);
  EXPECT_EQ(ini.ReadInteger("N", "Max", 1), INT64_MAX);
  EXPECT_EQ(ini.ReadInteger("N", "Below", 1), 1);
  EXPECT_EQ(ini.ReadInteger("N", "Above", 1), 1);
  // This is 2^64 - 1, which would come out as -1 if it were wrapped into a signed 64-bit value.
  EXPECT_EQ(ini.ReadInteger("N", "Huge", 1), 1);
  // Both hexadecimal prefixes are accepted, with a sign in front: $7F is 7 * 16 + 15 = 127, and
  // -0x10 is -16.
  EXPECT_EQ(ini.ReadInteger("N", "Hex", 1), 127);
  EXPECT_EQ(ini.ReadInteger("N", "NegHex", 1), -16);
}

// List values keep the quotes of their items: a value that begins and ends with a quoted
// item is not one quoted text.
TEST_F(IniFileTest, ListValuesKeepTheQuotesOfTheirItems) {
  TSKRIniFile ini(Path());
  const std::vector<std::string> items{"my file.jpg", "*.gif", "say \"hi\""};
  ini.WriteString("SKR", "List", TSKRIniFile::JoinList(items));
  // The stored text both begins and ends with a quote. ReadString strips such an outer pair, as
  // the Name value above shows, so ReadList has to work on the text before that.
  EXPECT_EQ(ini.ReadList("SKR", "List"), items);
  ini.WriteString("SKR", "One", "\"a b\"");
  // Had the quotes been stripped before splitting, the bare blank would be dropped and the item
  // would read "ab".
  EXPECT_EQ(ini.ReadList("SKR", "One"), std::vector<std::string>{"a b"});
  // The default is list text too and is split by the same rules as a stored value.
  EXPECT_EQ(ini.ReadList("SKR", "Missing", "x,\"y z\""), (std::vector<std::string>{"x", "y z"}));
  EXPECT_TRUE(ini.ReadList("SKR", "Missing").empty());
}

TEST_F(IniFileTest, BinaryValues) {
  TSKRIniFile ini(Path());
  const uint8_t two[2] = {15, 160};
  ini.WriteBinary("SKR", "B", 2, two);
  // Each byte becomes two upper-case hex digits in memory order: 15 is 0F, 160 is A0.
  EXPECT_EQ(ini.ReadString("SKR", "B", ""), "0FA0");
  uint8_t four[4] = {9, 9, 9, 9};
  ini.ReadBinary("SKR", "B", 4, four);
  // The stored value has two bytes for a buffer of four. The rest is filled with zeros, so no old
  // 9 survives.
  EXPECT_EQ((std::vector<int>(four, four + 4)), (std::vector<int>{15, 160, 0, 0}));
  uint32_t set = 5519;
  ini.WriteBinary("SKR", "Set", 4, &set);
  // 5519 is 0x158F. Its bytes are written as they lie in memory, lowest first on a little-endian
  // machine: 8F 15 00 00.
  EXPECT_EQ(ini.ReadString("SKR", "Set", ""), "8F150000");
  uint8_t missing[3] = {1, 2, 3};
  ini.ReadBinary("SKR", "Missing", 3, missing);
  EXPECT_EQ((std::vector<int>(missing, missing + 3)), (std::vector<int>{0, 0, 0}));
  ini.WriteString("SKR", "Lower", "ff0a");
  uint8_t lower[2];
  ini.ReadBinary("SKR", "Lower", 2, lower);
  EXPECT_EQ(lower[0], 0xFF);
  EXPECT_EQ(lower[1], 0x0A);
}

TEST_F(IniFileTest, WritesAreBufferedUntilUpdateFileAndSurviveReload) {
  {
    TSKRIniFile ini(Path());
    ini.WriteString("SKR", "Flags", "00");
    ini.WriteInteger("SetupWin", "Left", -20);
    ini.WriteString("N\\alt.test", "Dirs", "a,b");
    EXPECT_FALSE(test::ReadFileText(Path()).size()) << "nothing written before UpdateFile";
    EXPECT_EQ(ini.UpdateFile(), 0);
    // Removing the only key leaves its section in place but empty, whereas EraseSection removes
    // the section with its keys. The checks after the reload tell the two apart.
    ini.DeleteKey("N\\alt.test", "Dirs");
    ini.EraseSection("SetupWin");
    ini.WriteString("skr", "FLAGS", "01");
    EXPECT_EQ(ini.UpdateFile(), 0);
  }
  TSKRIniFile again(Path());
  EXPECT_EQ(again.ReadString("SKR", "Flags", ""), "01");
  EXPECT_FALSE(again.SectionExists("SetupWin"));
  EXPECT_TRUE(again.SectionExists("N\\alt.test"));
  EXPECT_FALSE(again.ValueExists("N\\alt.test", "Dirs"));
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(IniFileTest, UpdateFileCreatesAnEmptyFileAndReportsFailure) {
  TSKRIniFile ini(Path());
  EXPECT_EQ(ini.UpdateFile(), 0);
  EXPECT_TRUE(test::ReadFileText(Path()).empty());
  // UpdateFile does not create missing parent directories; it reports the failure as a non-zero
  // result.
  TSKRIniFile bad(dir + "no/such/dir/SKR.ini");
  bad.WriteString("SKR", "Flags", "00");
  EXPECT_NE(bad.UpdateFile(), 0);
}

TEST_F(IniFileTest, ValueWithLineBreakStaysOneLine) {
  {
    TSKRIniFile ini(Path());
    ini.WriteString("SKR", "Text", "one\r\n[Evil]\nKey=1");
    ini.UpdateFile();
  }
  TSKRIniFile again(Path());
  EXPECT_FALSE(again.SectionExists("Evil"));
  // CR and LF each turn into one blank, hence two blanks after "one" and one before "Key".
  // Otherwise the text would open a section of its own on reload.
  EXPECT_EQ(again.ReadString("SKR", "Text", ""), "one  [Evil] Key=1");
}

TEST(CommaList, JoinAndSplit) {
  std::vector<std::string> items = {"*.jpg", "with blank", "a,b", "say \"hi\"", ""};
  std::string text = TSKRIniFile::JoinList(items);
  // The empty last item shows only as the trailing comma, and SplitList turns that comma back into
  // a fifth, empty item.
  EXPECT_EQ(text, "*.jpg,\"with blank\",\"a,b\",\"say \"\"hi\"\"\",");
  EXPECT_EQ(TSKRIniFile::SplitList(text), items);

  // Blanks outside quotes are dropped, even inside an item, so "a b,c" gives "ab" and "c". Empty
  // text has no items, yet a trailing comma adds an empty one. An unclosed quote runs to the end
  // of the text.
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a , b ", {"a", "b"}},
      {"a b,c", {"ab", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b", ""}},
      {"\"x, y\" , z", {"x, y", "z"}},
      {"\"unterminated", {"unterminated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TSKRIniFile::SplitList(c.text), c.items) << c.text;
}
