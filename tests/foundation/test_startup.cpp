/*
 * Checks what happens at program start: command-line switches, the choice of the program
 * directory, and loading and saving the global flags. The directory tests change environment
 * variables of the whole process, so they save and restore them. The settings tests pair
 * CreateGlobalObjects with FreeGlobalObjects, and it is the latter that writes the flags to
 * SKR.ini.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "foundation/Synchronizer.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

using namespace skerry;
using test::ProgramDirTest;

TEST(Switches, RecognisedWithMinusOrSlashInAnyCase) {
  // A switch is exactly one prefix character followed by the whole name, so a second minus or an
  // extra letter at the end makes it unknown.
  struct Case {
    const char* arg;
    bool isTdbg;
  } cases[] = {{"-tdbg", true}, {"/tdbg", true}, {"-TDBG", true}, {"/TdBg", true},
               {"tdbg", false}, {"--tdbg", false}, {"-tdbgx", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSwitch(c.arg, "tdbg"), c.isTdbg) << c.arg;
}

TEST_F(ProgramDirTest, SwitchesSetTheirGlobals) {
  const char* argv[] = {"skerry", "/DEBUG", "other", "tdbg"};
  EvaluateSwitches(4, argv);
  EXPECT_TRUE(gDebug);
  EXPECT_FALSE(gThreadDebug) << "the bare word is no switch";
  const char* argv2[] = {"skerry", "-TDBG"};
  EvaluateSwitches(2, argv2);
  EXPECT_TRUE(gThreadDebug);
  // A lock created now traces: a nested read is reported with its location.
  TSynchronizer sync;
  sync.BeginRead();
  // Both reads come from the same thread. The second is let in and only reported, so each still
  // needs its own EndRead.
  sync.BeginRead();
  sync.EndRead();
  sync.EndRead();
  EXPECT_NE(home.ErrorLog().find("BeginRead within BeginRead called from"), std::string::npos);
}

TEST(ProgramDir, FromEnvironmentWithTrailingSlash) {
  const char* old = std::getenv("SKERRY_HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  std::string saved = old ? old : "";
  ::setenv("SKERRY_HOME", "/some/where", 1);
  EXPECT_EQ(DetermineProgramDir(), "/some/where/");
  ::setenv("SKERRY_HOME", "/some/where/", 1);
  EXPECT_EQ(DetermineProgramDir(), "/some/where/");
  if (old)
    ::setenv("SKERRY_HOME", saved.c_str(), 1);
  else
    ::unsetenv("SKERRY_HOME");
}

// The executable's directory is the program directory only for a portable installation,
// never because it happens to be writable (as ~/.local/bin is).
TEST(ProgramDir, ExecutableDirectoryOnlyForAPortableInstall) {
  const std::string dir = test::MakeTempDir();
  EXPECT_FALSE(IsPortableInstall(dir)) << "writable alone is not enough";
  test::WriteFileText(dir + "portable", "");
  EXPECT_TRUE(IsPortableInstall(dir));
  ::unlink((dir + "portable").c_str());
  // The other marker is gone by now, so this shows that a settings file is enough by itself.
  test::WriteFileText(dir + "SKR.ini", "");
  EXPECT_TRUE(IsPortableInstall(dir));
  EXPECT_FALSE(IsPortableInstall(dir + "missing/"));
  EXPECT_FALSE(IsPortableInstall(""));

  // This test program's directory is writable and holds no settings: the XDG place is taken.
  const char* oldHome = std::getenv("SKERRY_HOME");
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string savedHome = oldHome ? oldHome : "", savedData = oldData ? oldData : "";
  ::unsetenv("SKERRY_HOME");
  ::setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
  // SKERRY_HOME is cleared beforehand because it decides the directory when set, as the test above
  // shows. dir already ends in a slash, and the result gets one too.
  EXPECT_EQ(DetermineProgramDir(), dir + "data/skerry/");
  if (oldHome) ::setenv("SKERRY_HOME", savedHome.c_str(), 1);
  if (oldData)
    ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  test::RemoveTree(dir);
}

TEST_F(ProgramDirTest, FirstStartCreatesSettingsWithFlagsAtTeardown) {
  CreateGlobalObjects();
  EXPECT_EQ(gGlobalFlags, 0);
  // Creating the objects writes nothing yet; the file gets its content at teardown.
  EXPECT_FALSE(test::ReadFileText(home.Path("SKR.ini")).size());
  FreeGlobalObjects();
  TSKRIniFile ini(home.Path("SKR.ini"));
  EXPECT_EQ(ini.ReadString("SKR", "Flags", ""), "00");
}

TEST_F(ProgramDirTest, GlobalFlagsRoundTrip) {
  home.Write("SKR.ini", "[SKR]\nFlags=03\n");
  // The settings file is put in place before initialisation, so that the global objects start from
  // Flags=03.
  ModuleInitAt(home.Dir());
  CreateGlobalObjects();
  EXPECT_EQ(gGlobalFlags, 3);
  // Replaces both loaded bits with this single one, so the saved value has to change from 03 to
  // 02.
  gGlobalFlags = kGfNoConfirmations;
  FreeGlobalObjects();
  EXPECT_NE(home.Read("SKR.ini").find("Flags=02"), std::string::npos);
}
