/*
 * Tests newsgroup names, the settings of a TGroup and the TSubList that owns the groups. Most
 * tests write a settings file, build a TSubList that loads the DEFAULT group and the "N\" sections
 * from it, change a group, and then look at the fields, at the keys in gTIni or at the text of the
 * file. The three can differ: a field reaches gTIni on a save, and the file is certain to hold it
 * after a flush. Tests of a reload therefore end the list's scope first and call ModuleInitAt
 * before they build the next list.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "nntp/NntpDate.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

using namespace skerry;

namespace {

// Every test gets its own program directory through the base class, so a settings file written by
// one test is not seen by the next.
class GroupTest : public test::ProgramDirTest {
 protected:
  // Replaces the settings file and opens it again.
  void Settings(const std::string& text) {
    // Call this before building a TSubList: the list reads its groups while it is constructed, so
    // a later change of the file would not reach it.
    home.Write("SKR.ini", text);
    ModuleInitAt(home.Dir());
  }
  std::vector<std::string> Keys(const std::string& section) { return gTIni->ReadSectionKeys(section); }
  std::string Value(const std::string& section, const std::string& key) {
    // The marker tells a missing key from one stored with an empty value, which FontName can have.
    return gTIni->ReadString(section, key, "<absent>");
  }
  std::unique_ptr<TGroup> LoadGroup(const std::string& name, const TGroup* parent) {
    auto g = std::make_unique<TGroup>();
    g->Load("N\\" + name, parent);
    return g;
  }
};

// In these cases each part between dots gives its first letter in upper case, and an empty part
// gives nothing. A leading run of digits is kept whole ("2600"), while digits after a letter are
// dropped ("mp3" gives M). A hyphen stays together with the letter after it, so "ms-windows"
// becomes "M-W".
TEST(GroupNames, Abbreviation) {
  const std::pair<const char*, const char*> cases[] = {
      {"alt.binaries.pictures", "ABP"}, {"alt.binaries.mp3", "ABM"}, {"alt.2600", "A2600"},
      {"comp.os.ms-windows", "COM-W"},  {"DEFAULT", "D"},           {"a.b-", "AB-"},
      {"x.-y", "X-Y"},                  {"", ""},                    {"alt..x.9a", "AX9"}};
  for (const auto& [name, abbrev] : cases) EXPECT_EQ(GroupAbbreviation(name), abbrev) << name;
}

// Slashes and backslashes become "_", and so do the dots of a name that is just "." or "..".
// Inside "a/../b" the dots may stay, because without separators they no longer name a parent
// directory. The name ends at a line break.
TEST(GroupNames, FileComponentNeverLeavesTheDirectory) {
  EXPECT_EQ(GroupFileComponent("alt.binaries.x"), "alt.binaries.x");
  EXPECT_EQ(GroupFileComponent(".."), "__");
  EXPECT_EQ(GroupFileComponent("."), "_");
  EXPECT_EQ(GroupFileComponent("a/../b"), "a_.._b");
  EXPECT_EQ(GroupFileComponent("a\\b"), "a_b");
  EXPECT_EQ(GroupFileComponent(std::string("ab\ncd")), "ab");
}

// A subscribed name becomes part of a section header "[N\name]", which a "]" or a line break would
// end early. The limit of 255 is also the largest length that fits in the one-byte name length of
// the newsgroup list file.
TEST(GroupNames, Subscribable) {
  EXPECT_TRUE(IsSubscribableName("alt.binaries.x"));
  EXPECT_FALSE(IsSubscribableName(""));
  EXPECT_FALSE(IsSubscribableName("a b"));
  EXPECT_FALSE(IsSubscribableName("a]b"));
  EXPECT_FALSE(IsSubscribableName("a\nb"));
  EXPECT_FALSE(IsSubscribableName(std::string(256, 'a')));
  EXPECT_TRUE(IsSubscribableName(std::string(255, 'a')));
}

// A colour entry is one byte: the high hex digit picks the background and the low digit the text
// colour. Bold and Italic hold one bit per entry; 296 is 8 + 32 + 256, so entries 3, 5 and 8 are
// bold.
TEST_F(GroupTest, ConstructorDefaultsAndTheirColours) {
  TGroup g;
  EXPECT_EQ(g.Flags, 5519u);
  EXPECT_EQ(g.DecodeDir, gProgramDir);
  EXPECT_EQ(g.RemDBName, "RemDrvDB.skr");
  EXPECT_EQ(g.Columns, "ISNBP");
  EXPECT_EQ(g.Sort, 83);
  EXPECT_EQ(g.Right, -1);
  EXPECT_EQ(g.HideFlags, 262144u);
  EXPECT_EQ(g.Bold, 296u);
  EXPECT_EQ(g.SizeDiff, 100);
  // Entry 0 is 63: white text (15) on olive (3); entry 11 is 32: black on green.
  EXPECT_EQ(g.Foreground(0), 0xFFFFFFu);
  EXPECT_EQ(g.Background(0), 0x808000u);
  EXPECT_EQ(g.Foreground(11), 0x000000u);
  EXPECT_EQ(g.Background(11), 0x008000u);
  EXPECT_TRUE(g.IsBold(3) && g.IsBold(5) && g.IsBold(8));
  EXPECT_FALSE(g.IsBold(0) || g.IsItalic(3));
  g.SetColor(2, 0x9C);  // blue text (low digit 12) on red (high digit 9)
  EXPECT_EQ(g.Foreground(2), 0x0000FFu);
  EXPECT_EQ(g.Background(2), 0xFF0000u);
  g.SetFontStyle(2, true, true);
  EXPECT_TRUE(g.IsBold(2) && g.IsItalic(2));
}

// The inner scope matters, because destroying the list is what saves the DEFAULT group.
TEST_F(GroupTest, DefaultGroupSaveWritesItsKeys) {
  {
    TSubList subs;
    subs.Default()->FCCSV = {"/data/have.csv", "with blank.csv"};
  }
  const std::string s = "Newsgroups";
  // Flag words are stored as hex bytes with the lowest byte first: 5519 is 0x158F and becomes 8F
  // 15 00 00. In the same way HideFlags 0x40000 becomes 00000400.
  EXPECT_EQ(Value(s, "Flags"), "8F150000");
  EXPECT_EQ(Value(s, "ShowFlags"), "00000000");
  EXPECT_EQ(Value(s, "HideFlags"), "00000400");
  EXPECT_EQ(Value(s, "FontName"), "");
  EXPECT_EQ(Value(s, "FontSize"), "0");
  EXPECT_EQ(Value(s, "SizeDiff"), "100");
  // Two hex digits for each of the 22 colour entries; the first, 3F, is the 63 of entry 0.
  EXPECT_EQ(Value(s, "Colors"), "3FB0F0CF4F0B0F074B4F47207090" "0B0B0B0B0B0B0B0B");
  EXPECT_EQ(Value(s, "Bold"), "28010000");
  EXPECT_EQ(Value(s, "Italic"), "00000000");
  // Each list item is followed by a comma, the last one too, and an item with a blank is put in
  // quotes.
  EXPECT_EQ(gTIni->ReadString(s, "FCCSV", ""), "/data/have.csv,\"with blank.csv\",");
  // These still have their built-in values and are left out, whereas an empty FontName and a
  // FontSize of 0 are written all the same.
  for (const char* absent : {"DecodeDir", "ExtraDirs", "Plugins", "WCSV", "KCSV", "RemDBName", "Columns", "Sort",
                             "Left", "Right"})
    EXPECT_FALSE(gTIni->ValueExists(s, absent)) << absent;
  EXPECT_NE(home.Read("SKR.ini").find("[Newsgroups]"), std::string::npos) << "flushed at destruction";
}

// Follows one group through load, save, change and save again. A key missing in the group's
// section takes the DEFAULT group's value, and saving leaves out a key whose inherited value would
// be the same. Bit 0 is clear in this group's flags (0E), so inheriting absent keys does not
// depend on that bit.
TEST_F(GroupTest, SubscribedGroupInheritsAbsentKeysAndWritesOnlyWhatDiffers) {
  Settings(
      "[Newsgroups]\nFlags=0F000000\nFontName=Mono\nFontSize=11\nDecodeDir=C:\\dl\\\nExtraDirs=/a, ,/b,\n"
      "Plugins=p.so,\nWCSV=w.csv,\nKCSV=k.csv,\nRemDBName=db.skr\nSizeDiff=50\nColors=01020304\n"
      "Bold=01000000\nItalic=02000000\nSort=44\nShowFlags=01000000\nRight=900\n"
      "[N\\alt.test]\nFlags=0E000000\n");
  TSubList subs;
  ASSERT_EQ(subs.Count(), 1);
  TGroup& g = *subs[0];
  const TGroup& d = *subs.Default();
  EXPECT_EQ(g.Name, "alt.test");
  EXPECT_EQ(g.Abbrev, "AT");
  EXPECT_EQ(g.Flags, 0x0Eu);
  EXPECT_EQ(d.DecodeDir, "C:/dl/") << "either delimiter is read";
  EXPECT_EQ(g.FontName, "Mono");
  EXPECT_EQ(g.FontSize, 11);
  EXPECT_EQ(g.DecodeDir, d.DecodeDir);
  // The blank item between the commas of "/a, ,/b," is dropped, and the closing comma adds no
  // empty one.
  EXPECT_EQ(g.ExtraDirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(g.Plugins, std::vector<std::string>{"p.so"});
  EXPECT_EQ(g.WCSV, std::vector<std::string>{"w.csv"});
  EXPECT_EQ(g.KCSV, std::vector<std::string>{"k.csv"});
  EXPECT_EQ(g.RemDBName, "db.skr");
  EXPECT_EQ(g.SizeDiff, 50);
  EXPECT_EQ(g.Color(2), 3);
  EXPECT_EQ(g.Color(5), 0) << "bytes beyond the stored text are 0";
  // Entry 0 is 01: low digit 1 gives this text colour.
  EXPECT_EQ(g.Foreground(0), 0x800000u);
  EXPECT_EQ(g.Bold, 1u);
  EXPECT_EQ(g.Italic, 2u);
  // Not inherited: sort, view filters, window rectangle.
  EXPECT_EQ(g.Sort, 83);
  EXPECT_EQ(g.ShowFlags, 0u);
  EXPECT_EQ(g.Right, -1);
  EXPECT_EQ(g.Columns, "ISNB") << "P removed: bit 10 is clear";

  g.Columns = "ISNBD";
  g.Save();
  std::vector<std::string> keys = Keys("N\\alt.test");
  std::sort(keys.begin(), keys.end());
  // Columns and Flags are here because they differ from the DEFAULT group (ISNB and 0F). ShowFlags
  // and HideFlags are not inherited and are written in any case.
  EXPECT_EQ(keys, (std::vector<std::string>{"Columns", "Flags", "HideFlags", "ShowFlags"}));
  EXPECT_EQ(Value("N\\alt.test", "Columns"), "ISNBD");

  // Values of its own are written (an unset font size too: the DEFAULT group has one); equal ones are
  // deleted again.
  g.FontSize = 0;
  g.SizeDiff = 70;
  g.ExtraDirs = {"/c"};
  g.SetColor(21, 0x77);
  g.Sort = 'D';
  // Flags and Columns now equal the DEFAULT group's, so the save has to remove the keys that the
  // first save wrote.
  g.Flags = d.Flags.load();
  g.Columns = "ISNB";
  g.Left = 1, g.Top = 2, g.Right = 300, g.Bottom = 400;
  g.Save();
  keys = Keys("N\\alt.test");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Bottom", "Colors", "ExtraDirs", "FontSize", "HideFlags", "Left",
                                            "Right", "ShowFlags", "SizeDiff", "Sort", "Top"}));
  EXPECT_EQ(Value("N\\alt.test", "ExtraDirs"), "/c,");
  // 'D' is 0x44. The DEFAULT section has Sort=44 as well, yet the group needs its own key: without
  // one it would load the built-in 83, as seen above.
  EXPECT_EQ(Value("N\\alt.test", "Sort"), "44");
}

// A value that equals what the DEFAULT group falls back to (no font, the program directory)
// is still the group's own when the DEFAULT group has another: it survives a reload.
TEST_F(GroupTest, ValuesThatDifferFromTheDefaultGroupSurviveAReload) {
  // Each value set below equals a built-in one but differs from this DEFAULT section. If a save
  // compared with the built-in values it would drop the keys, and the reload would bring back
  // Mono, 11, /dl/ and p.so.
  Settings("[Newsgroups]\nFontName=Mono\nFontSize=11\nDecodeDir=/dl/\nPlugins=p.so,\n[N\\alt.test]\nFlags=0E000000\n");
  {
    TSubList subs;
    TGroup& g = *subs[0];
    g.FontName = "";
    g.FontSize = 0;
    g.DecodeDir = gProgramDir;
    g.Plugins = {};
    g.Save();
  }
  // Opens the settings file afresh, so the second list sees what reached the disk and not the
  // values held in memory.
  ModuleInitAt(home.Dir());
  TSubList subs;
  const TGroup& g = *subs[0];
  EXPECT_EQ(g.FontName, "");
  EXPECT_EQ(g.FontSize, 0);
  EXPECT_EQ(g.DecodeDir, gProgramDir);
  EXPECT_TRUE(g.Plugins.empty());
  EXPECT_EQ(subs.Default()->DecodeDir, "/dl/");
}

// A window narrower than 200 or lower than 100 is enlarged from its left and top edges: in group
// a, 250 + 200 gives Right 450 and 10 + 100 gives Bottom 110. Group c is 800 by 700 and stays as
// it is. Right is the key that decides whether a rectangle is read at all, and the DEFAULT group's
// 5000 reaches none of the three.
TEST_F(GroupTest, WindowRectangleIsEnlargedAndNotInherited) {
  Settings(
      "[Newsgroups]\nRight=5000\n"
      "[N\\a]\nRight=300\nLeft=250\nTop=10\nBottom=20\n"
      "[N\\b]\nLeft=5\n"
      "[N\\c]\nRight=900\nLeft=100\nTop=0\nBottom=700\n");
  TSubList subs;
  ASSERT_EQ(subs.Count(), 3);
  EXPECT_EQ(subs[0]->Right, 450);
  EXPECT_EQ(subs[0]->Bottom, 110);
  EXPECT_EQ(subs[1]->Right, -1) << "without Right nothing is read";
  EXPECT_EQ(subs[1]->Left, 0);
  EXPECT_EQ(subs[2]->Right, 900);
  EXPECT_EQ(subs[2]->Bottom, 700);
}

// The flags decide whether F, D and P are shown, and the column text decides where. A letter whose
// flag is clear is taken out wherever it stands, one already present keeps its place, and missing
// ones are added at the end in the order F, D, P.
TEST_F(GroupTest, ColumnsFollowTheColumnFlags) {
  struct Case {
    const char* columns;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {"ISNBP", 1u << kGfPartColumn | 1u << kGfFromColumn, "ISNBPF"},
      {"ISNBP", 1u << kGfDateColumn, "ISNBD"},
      {"IFSDNBP", 1u << kGfPartColumn, "ISNBP"},
      {"ISNB", 1u << kGfPartColumn | 1u << kGfDateColumn | 1u << kGfFromColumn, "ISNBFDP"},
  };
  for (const Case& c : cases) {
    TGroup g;
    g.Columns = c.columns;
    g.Flags = c.flags;
    EXPECT_EQ(g.ColumnsText(), c.expected) << c.columns;
  }

  // Setting bit 13 saves at once; loaded again the columns have the F.
  {
    TSubList subs;
    TGroup* g = subs.Subscribe("alt.x");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Columns, "ISNBP");
    g->SetFlag(kGfFromColumn);
    EXPECT_TRUE(g->HasFlag(kGfFromColumn));
  }
  ModuleInitAt(home.Dir());
  TSubList again;
  EXPECT_EQ(again.Find("alt.x")->Columns, "ISNBPF");
}

// ShowFlags is written by each save, so deleting the key first turns it into a probe: if it is
// still missing after SetFlag, no save took place.
TEST_F(GroupTest, SetAndClearFlagSaveOnlyOnChange) {
  TSubList subs;
  TGroup* g = subs.Subscribe("alt.x");
  gTIni->DeleteKey("N\\alt.x", "ShowFlags");
  g->SetFlag(kGfUseDefaults);  // already set: nothing saved
  EXPECT_FALSE(gTIni->ValueExists("N\\alt.x", "ShowFlags"));
  g->ClearFlag(kGfUseDefaults);
  // 0x158F without bit 0 is 0x158E, stored with the low byte first.
  EXPECT_EQ(Value("N\\alt.x", "Flags"), "8E150000");
  EXPECT_NE(home.Read("SKR.ini").find("Flags=8E150000"), std::string::npos) << "flushed at once";
  // Bit numbers run from 0 to 31; shifting a 32-bit value by 32 or by a negative count would be
  // undefined, so such numbers have to be turned away before the shift.
  g->SetFlag(32);  // no such bit
  g->SetFlag(-1);
  EXPECT_EQ(g->Flags, 5518u);
}

// A number that cannot be read gives a fixed fallback, here 8 for the font size and 100 for the
// size difference. The older key FileCheckCSV holds a single path; it moves into the FCCSV list
// and is then deleted, unless FCCSV already exists.
TEST_F(GroupTest, UnreadableNumbersAndTheOlderFileCheckKey) {
  Settings(
      "[N\\a]\nFontSize=big\nSizeDiff=\nFileCheckCSV=D:\\lists\\have.csv\nSort=53\nHideFlags=01000400\n"
      "[N\\b]\nFCCSV=new.csv,\nFileCheckCSV=old.csv\n");
  {
    TSubList subs;
    TGroup& a = *subs.Find("a");
    EXPECT_EQ(a.FontSize, 8);
    EXPECT_EQ(a.SizeDiff, 100);
    EXPECT_EQ(a.FCCSV, std::vector<std::string>{"D:/lists/have.csv"});
    EXPECT_FALSE(gTIni->ValueExists("N\\a", "FileCheckCSV"));
    EXPECT_EQ(a.Sort, 0x53);
    // The bytes 01 00 04 00 read as 0x00040001. Bit 0 stays set in memory, though the file checked
    // below no longer has it.
    EXPECT_EQ(a.HideFlags, 0x00040001u);
    EXPECT_EQ(subs.Find("b")->FCCSV, std::vector<std::string>{"new.csv"});
    EXPECT_TRUE(gTIni->ValueExists("N\\b", "FileCheckCSV")) << "only migrated when FCCSV is absent";
  }
  // Read after the scope above has closed, so that the list has written its groups.
  const std::string file = home.Read("SKR.ini");
  const size_t a = file.find("[N\\a]");
  const size_t b = file.find("[N\\b]");
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(file.substr(a, b - a).find("FileCheckCSV"), std::string::npos);
  EXPECT_NE(file.substr(a, b - a).find("FCCSV=D:/lists/have.csv,"), std::string::npos);
  EXPECT_NE(file.substr(a, b - a).find("HideFlags=00000400"), std::string::npos) << "bit 0 cleared when written";
}

TEST_F(GroupTest, SubListLoadsSortedAndFinds) {
  Settings("[N\\b.two]\n[SKR]\n[N\\A.one]\n[n\\lower]\n[N\\c.three]\nFlags=00000000\n");
  TSubList subs;
  ASSERT_EQ(subs.Count(), 3) << "the prefix compares with regard to case";
  EXPECT_EQ(subs[0]->Name, "A.one");
  EXPECT_EQ(subs[1]->Name, "b.two");
  EXPECT_EQ(subs[2]->Name, "c.three");
  // The DEFAULT group can be found by name but is not among the groups that Count() and the index
  // cover.
  EXPECT_EQ(subs.Find("DEFAULT"), subs.Default());
  EXPECT_EQ(subs.Find("b.two"), subs[1]);
  EXPECT_EQ(subs.Find("B.TWO"), nullptr);
  EXPECT_EQ(subs.Default()->Abbrev, "D");
  EXPECT_EQ(subs[1]->Flags, 5519u) << "inherits the DEFAULT group's defaults";
}

// Subscribing copies more than loading inherits: ShowFlags, HideFlags and ShowServers also come
// from the DEFAULT group, although a group loaded from the file does not take the view filters
// from it.
TEST_F(GroupTest, SubscribeCopiesTheDefaultGroup) {
  Settings("[Newsgroups]\nFlags=8A610000\nFontName=Sans\nPlugins=x.so,\nShowFlags=04000000\nHideFlags=08000000\n");
  TSubList subs;
  subs.Default()->ShowServers = 5;
  TGroup* g = subs.Subscribe("alt.binaries.mp3");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Abbrev, "ABM");
  // 8A 61 read with the low byte first is 0x618A, which has bits 13 and 14 set and bit 10 clear.
  EXPECT_EQ(g->Flags, 0x618Au);
  EXPECT_EQ(g->FontName, "Sans");
  EXPECT_EQ(g->Plugins, std::vector<std::string>{"x.so"});
  EXPECT_EQ(g->Columns, "ISNBFD") << "the DEFAULT group's columns agree with its flags (13 and 14 set, 10 clear)";
  EXPECT_EQ(g->ShowFlags, 4u);
  EXPECT_EQ(g->HideFlags, 8u);
  EXPECT_EQ(g->ShowServers, 5u);
  EXPECT_EQ(g->Parent(), subs.Default());
  EXPECT_TRUE(gTIni->SectionExists("N\\alt.binaries.mp3"));
  EXPECT_FALSE(gTIni->ValueExists("N\\alt.binaries.mp3", "Plugins")) << "same as DEFAULT";
  EXPECT_EQ(subs.Subscribe("alt.binaries.mp3"), g) << "a second subscription is the same group";
  EXPECT_EQ(subs.Count(), 1);

  // The explicit length keeps the zero byte inside the last name. Written as a section header, the
  // name before it would close its own section and open "S\evil".
  for (const std::string& bad : std::vector<std::string>{"", "DEFAULT", "a b", "x]\n[S\\evil", std::string("a\0b", 3)})
    EXPECT_EQ(subs.Subscribe(bad), nullptr) << bad;
  EXPECT_EQ(subs.Count(), 1);
  // Settings sections ignore case: "Alt.Binaries.MP3" would take over the section of the group above.
  g->FontName = "Own";
  g->Save();
  EXPECT_EQ(subs.Subscribe("Alt.Binaries.MP3"), nullptr);
  EXPECT_EQ(subs.Count(), 1);
  EXPECT_EQ(Value("N\\alt.binaries.mp3", "FontName"), "Own");
  EXPECT_FALSE(gTIni->SectionExists("S\\evil"));
}

// Bit 0 marks a group that follows the DEFAULT group. It is left out when the flags are copied;
// otherwise this DEFAULT group, whose bit 0 is clear, would stop its followers from following
// after one call. Sort order and window position remain the group's own as well.
TEST_F(GroupTest, ApplyDefaultsToAllOnlyTouchesFollowers) {
  TSubList subs;
  TGroup* follower = subs.Subscribe("a.follow");
  TGroup* own = subs.Subscribe("a.own");
  own->ClearFlag(kGfUseDefaults);
  follower->Sort = 'N';
  follower->Right = 777;
  TGroup& d = *subs.Default();
  d.Flags = 0x0000F000;  // bit 0 clear in DEFAULT
  d.FontName = "Big";
  d.SizeDiff = 5;
  d.SetColor(0, 0x21);
  d.DecodeDir = "/downloads/";
  subs.ApplyDefaultsToAll();
  EXPECT_EQ(follower->Flags, 0x0000F001u) << "bit 0 stays as it was";
  EXPECT_EQ(follower->FontName, "Big");
  EXPECT_EQ(follower->SizeDiff, 5);
  EXPECT_EQ(follower->DecodeDir, "/downloads/");
  // The high digit 2 of 0x21 is the green background.
  EXPECT_EQ(follower->Background(0), 0x008000u);
  EXPECT_EQ(follower->Sort, 'N');
  EXPECT_EQ(follower->Right, 777);
  EXPECT_EQ(own->FontName, "");
  EXPECT_EQ(own->SizeDiff, 100);
}

TEST_F(GroupTest, UnsubscribeLeavesAnOpenGroup) {
  TSubList subs;
  TGroup* g = subs.Subscribe("alt.open");
  // Static, so that the lambda can use it without a capture.
  static const TGroup* open;
  open = g;
  gGroupIsOpenHook = [](const TGroup* x) { return x == open; };
  EXPECT_FALSE(subs.Unsubscribe(g));
  EXPECT_EQ(subs.Count(), 1);
  // With the hook still set, the group would count as open and the next call would be refused too.
  gGroupIsOpenHook = nullptr;
  EXPECT_TRUE(subs.Unsubscribe(g));
  EXPECT_EQ(subs.Count(), 0);
  EXPECT_FALSE(gTIni->SectionExists("N\\alt.open"));
  EXPECT_EQ(home.Read("SKR.ini").find("alt.open"), std::string::npos);
  EXPECT_FALSE(subs.Unsubscribe(subs.Default()));
}

// Without an append flag the directory is returned as it stands, even without a closing slash.
// With one, the missing slash is added and the result ends in "/". The DEFAULT group ignores the
// flags, and the name ".." is changed by the rule for file components, so the result stays below
// /dl.
TEST_F(GroupTest, DecodeDirectory) {
  TSubList subs;
  TGroup* g = subs.Subscribe("alt.binaries.pictures");
  g->DecodeDir = "/dl";
  g->Flags = 0;
  EXPECT_EQ(g->DecodeDirectory(), "/dl");
  g->Flags = 1u << kGfAppendName;
  EXPECT_EQ(g->DecodeDirectory(), "/dl/alt.binaries.pictures/");
  g->Flags = 1u << kGfAppendName | 1u << kGfAppendAbbrev;
  EXPECT_EQ(g->DecodeDirectory(), "/dl/ABP/") << "the abbreviation wins";
  subs.Default()->Flags = 1u << kGfAppendAbbrev;
  EXPECT_EQ(subs.Default()->DecodeDirectory(), gProgramDir);
  TGroup* dots = subs.Subscribe("..");
  ASSERT_TRUE(dots);
  dots->DecodeDir = "/dl/";
  dots->Flags = 1u << kGfAppendName;
  EXPECT_EQ(dots->DecodeDirectory(), "/dl/__/");
}

// Writes a cache file header of the given version.
void WriteCacheHeader(const std::string& path, uint8_t version, int32_t n, int32_t marked, int32_t unread,
                      double date, size_t cut = 0) {
  // The count lies at offset 0 and the version in the last of the 284 bytes. Version 4 adds two
  // counts and a date, 16 bytes, for 300 in all. Cutting one byte leaves 299 bytes, or for version
  // 2 takes away the version byte itself.
  std::string h(284, '\0');
  std::memcpy(h.data(), &n, 4);
  h[283] = static_cast<char>(version);
  if (version == 4) {
    h.append(reinterpret_cast<const char*>(&marked), 4);
    h.append(reinterpret_cast<const char*>(&unread), 4);
    h.append(reinterpret_cast<const char*>(&date), 8);
  }
  h.resize(h.size() - cut);
  test::WriteFileText(path, h);
}

// The text is marked/unread/total with the date from a version 4 header; a version 2 header gives
// just the total with the file's modification time. Description() keeps its first result, even an
// empty one, so each new header below needs ResetDescription() before it shows.
TEST_F(GroupTest, DescriptionFromTheCacheHeader) {
  TSubList subs;
  TGroup* g = subs.Subscribe("alt.cached");
  EXPECT_EQ(g->Description(), "") << "no cache file";
  const std::string path = home.Path("alt.cached.skr");
  EXPECT_EQ(GroupCacheFileName("alt.cached"), path);

  const double date = EncodeDateTime({2001, 12, 21, 14, 5, 33});
  WriteCacheHeader(path, 4, 10, 3, 5, date);
  EXPECT_EQ(g->Description(), "") << "kept until reset";
  g->ResetDescription();
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 101 and 11 stand for December 2001.
  tm.tm_year = 101, tm.tm_mon = 11, tm.tm_mday = 21, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 33;
  tm.tm_isdst = -1;
  char buf[64];
  std::strftime(buf, sizeof buf, "%x %X", &tm);
  EXPECT_EQ(g->Description(), std::string("    3/5/10  [") + buf + "]");

  WriteCacheHeader(path, 2, 7, 0, 0, 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  localtime_r(&st.st_mtime, &tm);
  std::strftime(buf, sizeof buf, "%x %X", &tm);
  g->ResetDescription();
  EXPECT_EQ(g->Description(), std::string("    7  [") + buf + "]");

  // Two unknown versions and two headers that are one byte short; each gives an empty text and not
  // a partial one.
  struct Bad {
    uint8_t version;
    size_t cut;
  } bad[] = {{5, 0}, {0, 0}, {4, 1}, {2, 1}};
  for (const Bad& b : bad) {
    WriteCacheHeader(path, b.version, 7, 1, 1, date, b.cut);
    g->ResetDescription();
    EXPECT_EQ(g->Description(), "") << int(b.version) << " cut " << b.cut;
  }
  WriteCacheHeader(path, 4, 1, 1, 1, std::nan(""));
  g->ResetDescription();
  EXPECT_EQ(g->Description(), "    1/1/1  []") << "a broken date shows as none";
}

// Building and destroying the list must both work without a settings object, hence the inner
// scope. The pointer is put back afterwards, before the fixture is torn down.
TEST_F(GroupTest, NoSettingsFileObject) {
  TSKRIniFile* saved = gTIni;
  gTIni = nullptr;
  {
    TSubList subs;
    EXPECT_EQ(subs.Count(), 0);
    EXPECT_EQ(subs.Default()->Name, "DEFAULT");
  }
  gTIni = saved;
  ASSERT_FALSE(home.dialogs.Texts().empty());
  EXPECT_NE(home.dialogs.Texts().back().find("Internal error! gTIni not assigned!"), std::string::npos);
}

}  // namespace
