// The kill and want filter: lists by import-file name, fields, compiled files, import.

#include <gtest/gtest.h>

#include "filters/Killer.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"

namespace skerry {
namespace {

using test::ProgramDirTest;

// Patterns go into a TKiller under an import-file name and a field, and come back out through
// Matcher, whose first argument is true for the want list and false for the kill list. Add, Delete
// and Import return whether they changed anything, and the tests check that result along with the
// matching. Two tests build a second TKiller on the same program directory, so the compiled files
// there are the only state passed between the objects; the first must be gone before the second
// loads.
class KillerTest : public ProgramDirTest {};

TEST_F(KillerTest, ListsAndFieldsSelectTheirMatcher) {
  TKiller k;
  EXPECT_TRUE(k.Add("KillFile.ini", "FileName", "*.exe"));
  // Duplicates are found without regard to case, so *.EXE counts as the *.exe added above.
  EXPECT_FALSE(k.Add("KillFile.ini", "FileName", "*.EXE"));  // present already
  EXPECT_TRUE(k.Add("WantFile.ini", "Subject", "*holiday*"));
  EXPECT_TRUE(k.Add("anything else", "From", "bob@*"));  // any other name is the want list
  EXPECT_FALSE(k.Add("KillFile.ini", "Author", "x"));    // unknown field
  // An empty pattern is refused: it would kill every name that ends in "-" or "_".
  EXPECT_FALSE(k.Add("KillFile.ini", "FileName", ""));
  EXPECT_FALSE(k.Matcher(false, kKillFileName).Match("anything-"));
  EXPECT_TRUE(k.Matcher(false, kKillFileName).Match("setup.exe"));
  EXPECT_FALSE(k.Matcher(true, kKillFileName).Match("setup.exe"));
  EXPECT_TRUE(k.Matcher(true, kKillSubject).Match("my holiday pics"));
  EXPECT_TRUE(k.Matcher(true, kKillFrom).Match("bob@example.org"));

  // The old entry shows that Enumerate empties the vector even when the field is unknown.
  std::vector<std::string> list{"stale"};
  EXPECT_EQ(k.Enumerate("KillFile.ini", "Nope", list), 0u);
  EXPECT_TRUE(list.empty());
  k.Enumerate("KillFile.ini", "FileName", list);
  EXPECT_EQ(list, std::vector<std::string>{"*.exe"});
  // The right pattern under the wrong field removes nothing; the next call still finds it under
  // FileName.
  EXPECT_FALSE(k.Delete("KillFile.ini", "Subject", "*.exe"));
  EXPECT_TRUE(k.Delete("KillFile.ini", "FileName", "*.exe"));
  EXPECT_FALSE(k.Matcher(false, kKillFileName).Match("setup.exe"));
}

TEST_F(KillerTest, ChangedListsAreSavedAndLoadedAgain) {
  {
    // The block ends this object's life with no explicit save, and the files must exist by then.
    TKiller k;
    k.Add("KillFile.ini", "Subject", "*spam*");
    k.Add("WantFile.ini", "From", "*@friends.example");
  }
  EXPECT_TRUE(FileExists(home.Path("KillSubj.skr")));
  EXPECT_TRUE(FileExists(home.Path("WantFrom.skr")));
  // Unchanged lists are not written.
  EXPECT_FALSE(FileExists(home.Path("KillFile.skr")));
  TKiller k;
  EXPECT_TRUE(k.Matcher(false, kKillSubject).Match("buy spam now"));
  EXPECT_TRUE(k.Matcher(true, kKillFrom).Match("ann@friends.example"));
  // Lists that have no compiled file load as empty without a message.
  EXPECT_TRUE(home.dialogs.Texts().empty());
}

TEST_F(KillerTest, DamagedCompiledFileGivesMessageAndEmptyList) {
  {
    TKiller k;
    for (int i = 0; i < 20; ++i) k.Add("WantFile.ini", "FileName", "pattern" + std::to_string(i) + ".jpg");
  }
  const std::string good = home.Read("WantFile.skr");
  // Keeps half the bytes plus one, for example 101 of 200, so the file starts well but breaks off.
  home.Write("WantFile.skr", good.substr(0, good.size() / 2 + 1));
  TKiller k;
  const auto texts = home.dialogs.Texts();
  // Stops the test here on a wrong count, since the next line reads texts[0].
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Error reading \"" + home.Path("WantFile.skr") + "\", file is corrupt!"), std::string::npos);
  std::vector<std::string> list;
  k.Enumerate("WantFile.ini", "FileName", list);
  // Patterns stored ahead of the cut are dropped too: a damaged file yields nothing, not a partial
  // list.
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(k.Matcher(true, kKillFileName).Match("pattern1.jpg"));
}

TEST_F(KillerTest, ImportReadsTheSectionOfTheField) {
  home.Write("KillFile.ini",
             "; kill list\r\n[Subject]\r\n1=*spam*\r\n1=*advert*\r\n\r\n[filename]\r\nx = *.exe \r\n"
             "# comment\r\ny=*.scr\r\n[From]\r\n");
  TKiller k;
  // Both lines use the key 1, so a reader that kept one value per key would lose *spam* or
  // *advert*.
  EXPECT_TRUE(k.Import("KillFile.ini", "Subject"));  // repeated keys each give a pattern
  EXPECT_TRUE(k.Matcher(false, kKillSubject).Match("advert"));
  EXPECT_TRUE(k.Matcher(false, kKillSubject).Match("spam"));
  EXPECT_TRUE(k.Import("KillFile.ini", "FileName"));  // section names without regard to case
  EXPECT_TRUE(k.Matcher(false, kKillFileName).Match("a.scr"));
  EXPECT_FALSE(k.Import("KillFile.ini", "FileName"));  // nothing new
  EXPECT_FALSE(k.Import("KillFile.ini", "From"));      // empty section
  EXPECT_FALSE(k.Import("WantFile.ini", "Subject"));   // no such file
  // The kill list holds *spam* by now, and the failed import must not have brought it into the
  // want list.
  EXPECT_FALSE(k.Matcher(true, kKillSubject).Match("spam"));
}

}  // namespace
}  // namespace skerry
