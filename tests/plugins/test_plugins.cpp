// Plug-in loading and the plug-in run, with the sample plug-in of the project.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "articles/Article.h"
#include "pipeline/FakeList.h"
#include "plugins/Plugin.h"
#include "plugins/PluginRun.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

class PluginTest : public test::ProgramDirTest {
 protected:
  void SetUp() override { ::setenv("SKERRY_SAMPLE_PLUGIN_LOG", home.Path("calls.log").c_str(), 1); }
  void TearDown() override { ::unsetenv("SKERRY_SAMPLE_PLUGIN_LOG"); }
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFileText(home.Path("calls.log")));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
};

TEST_F(PluginTest, LoadedOncePerFileWithStartUpAndShutDown) {
  const std::string path = SAMPLE_PLUGIN;
  {
    TPlugList plugs;
    TPlugin* a = plugs.Get(path);
    ASSERT_NE(a, nullptr);
    // Another spelling of the same file, as a second group might list it.
    EXPECT_EQ(plugs.Get(Dir(path) + "./" + path.substr(path.rfind('/') + 1)), a);
    EXPECT_EQ(plugs.Count(), 1u);
    EXPECT_EQ(a->Directory(), Dir(path));
    EXPECT_EQ(plugs.Get(home.Path("missing.so")), nullptr);
    home.Write("garbage.so", "not a library");
    EXPECT_EQ(plugs.Get(home.Path("garbage.so")), nullptr);

    plugs.Setup(path, "");           // no group selected
    plugs.Setup(path, "fail.setup");  // "Setup" answers 0
    plugs.Setup(home.Path("missing.so"), "g");
    plugs.Setup(SAMPLE_PLUGIN_ITEM_ONLY, "g");  // no "Setup" at all
    EXPECT_EQ(home.dialogs.Texts(),
              (std::vector<std::string>{"Unable to setup plugin " + path + "!",
                                        "Unable to load plugin " + home.Path("missing.so") + "!",
                                        std::string("Unable to setup plugin ") + SAMPLE_PLUGIN_ITEM_ONLY + "!"}));
    plugs.FileDelete({path, home.Path("missing.so")}, "alt.test", "/data/pics", "a.jpg");
    // Loading again shuts the old instance down first.
    EXPECT_TRUE(a->Load(path));
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StartUp " + Dir(path), "Setup ???", "Setup fail.setup",
                                               "FileDelete alt.test /data/pics/ a.jpg", "ShutDown",
                                               "StartUp " + Dir(path), "ShutDown"}));
}

TEST_F(PluginTest, RunChangesFlagsAndMarks) {
  TPlugList plugs;
  TPlugin* p = plugs.Get(SAMPLE_PLUGIN);
  ASSERT_NE(p, nullptr);
  test::TFakeList list;
  TArticle& unmark = list.Add("please unmark me", "a.bin", "ann", afAllParts | afMarked);
  TArticle& getme = list.Add("getme hot", "pic.jpg", "bob");
  TArticle& seen = list.Add("seen it");
  list.Add("gone", "", "", afExpired);
  // The plug-in in position 2 owns bit 2 of the marks; nothing is loaded at 0 and 1.
  const TGroupPlugins plugins{{"/nowhere/a.so", nullptr}, {"/nowhere/b.so", nullptr}, {SAMPLE_PLUGIN, p}};
  std::atomic<bool> stop{false};
  RunPlugins(list, "alt.test", "/dl/", plugins, stop);

  EXPECT_EQ(unmark.FFlags & afMarked, 0u);
  EXPECT_EQ(getme.FFlags & afMarked, afMarked);
  EXPECT_EQ(seen.FFlags & afRead, afRead);
  EXPECT_EQ(getme.FSubjMarks, 4);
  EXPECT_EQ(getme.FNameMarks, 4);
  EXPECT_EQ(unmark.FSubjMarks | unmark.FNameMarks, 0);
  const std::string head = std::string("Running plugin \"") + SAMPLE_PLUGIN + "\"";
  EXPECT_EQ(list.Status(), (std::vector<std::string>{head + "...", head + " (0% done)...", head + " (100% done)...",
                                                     "", "<notify>"}));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 6u);  // StartUp, Open, three articles (not the expired one), Close
  EXPECT_EQ(calls[1], "Open alt.test " + Dir(SAMPLE_PLUGIN) + " /dl/");
  EXPECT_EQ(calls[2], "Item please unmark me|a.bin|ann|(null)(null)|00000104|0|0|0|0/0|0");
  EXPECT_EQ(calls[5], "Close alt.test");

  // A later run in which the plug-in leaves the mark off clears its bit again.
  getme.FSubject = "getme cold";
  getme.FFileName = "pic.png";
  getme.FSubjMarks |= 1;  // another plug-in's bit stays
  RunPlugins(list, "alt.test", "/dl/", plugins, stop);
  EXPECT_EQ(getme.FSubjMarks, 1);
  EXPECT_EQ(getme.FNameMarks, 0);
}

// Only the first eight positions own a mark bit; the plug-ins after them run all the same.
TEST_F(PluginTest, PluginsAfterTheEighthRunWithoutMarks) {
  TPlugList plugs;
  TPlugin* p = plugs.Get(SAMPLE_PLUGIN);
  ASSERT_NE(p, nullptr);
  test::TFakeList list;
  TArticle& getme = list.Add("getme hot", "pic.jpg", "bob");
  TGroupPlugins plugins;
  for (int k = 0; k < 9; ++k) plugins.emplace_back("/nowhere/" + std::to_string(k) + ".so", nullptr);
  plugins.emplace_back(SAMPLE_PLUGIN, p);  // position 9
  std::atomic<bool> stop{false};
  RunPlugins(list, "alt.test", "/dl/", plugins, stop);
  EXPECT_EQ(getme.FFlags & afMarked, afMarked) << "its flag change is kept";
  EXPECT_EQ(getme.FSubjMarks | getme.FNameMarks, 0) << "no bit of its own";
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);  // StartUp, Open, Item, Close
  EXPECT_EQ(calls[2].rfind("Item getme hot|", 0), 0u);
}

TEST_F(PluginTest, ItemOnlyLibraryReceivesItemsAlone) {
  TPlugList plugs;
  TPlugin* p = plugs.Get(SAMPLE_PLUGIN_ITEM_ONLY);
  ASSERT_NE(p, nullptr);
  test::TFakeList list;
  for (int i = 0; i < 300; ++i) list.Add("article " + std::to_string(i));
  list.Add("", "nosubject.bin");
  std::atomic<bool> stop{false};
  RunPlugins(list, "g", "/dl/", {{SAMPLE_PLUGIN_ITEM_ONLY, p}}, stop);
  auto calls = Calls();
  EXPECT_EQ(calls.size(), 300u);
  for (const auto& c : calls) EXPECT_EQ(c.rfind("Item article ", 0), 0u) << c;
  const std::string head = std::string("Running plugin \"") + SAMPLE_PLUGIN_ITEM_ONLY + "\"";
  EXPECT_EQ(list.Status()[2], head + " (42% done)...");  // every 128 articles
}

// Two lists run the same plug-in at once: the plug-in lock keeps the runs apart.
TEST_F(PluginTest, OnePluginAtATimeAcrossRuns) {
  TPlugList plugs;
  TPlugin* p = plugs.Get(SAMPLE_PLUGIN);
  ASSERT_NE(p, nullptr);
  test::TFakeList a, b;
  for (int i = 0; i < 200; ++i) {
    a.Add("a" + std::to_string(i));
    b.Add("b" + std::to_string(i));
  }
  std::atomic<bool> stop{false};
  std::thread ta([&] { RunPlugins(a, "ga", "/dl/", {{SAMPLE_PLUGIN, p}}, stop); });
  std::thread tb([&] { RunPlugins(b, "gb", "/dl/", {{SAMPLE_PLUGIN, p}}, stop); });
  ta.join();
  tb.join();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u + 2 * 202u);
  // Each Open is followed by its own list's items and its Close.
  for (size_t start : {size_t{1}, size_t{203}}) {
    const char who = calls[start][std::string("Open g").size()];
    for (size_t i = start + 1; i < start + 201; ++i) EXPECT_EQ(calls[i][5], who) << calls[i];
    EXPECT_EQ(calls[start + 201], std::string("Close g") + who);
  }
}

}  // namespace
}  // namespace skerry
