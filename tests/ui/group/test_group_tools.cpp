// The group window's file and article tools through the real window: Execute's messages
// and the allowed types, Delete's question, beep and plug-in entry, the properties text,
// a numbered file set made into patterns by the kill dialog that then kill the right rows,
// the download directory, editing the subject, and feeding a plug-in by its shortcut.

#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "plugins/Plugin.h"
#include "support/TestFiles.h"
#include "ui/dialogs/KillDialogScript.h"
#include "ui/group/ArticleTools.h"
#include "ui/group/CommandsFixture.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry::test {
namespace {

// Each case selects its rows, presses "e" and compares two channels: the message boxes shown and
// the last thing asked of the desktop shell. Articles get their ids in the order they are pushed,
// starting at 1, so the ids used below depend on the order of this list.
TEST_F(CommandsTest, ExecuteTellsWhyAFileCannotBeOpenedAndOpensAllowedTypes) {
  std::vector<TTestArticle> a;
  for (int p = 1; p <= 6; ++p)  // 1..6: parts 1-3 downloaded, 4-6 still marked
    a.push_back({"Holiday - \"trip.jpg\" yEnc (" + std::to_string(p) + "/6)", "poster <p@example.invalid>", 40000,
                 p <= 3 ? afDownloaded : afMarked});
  a.push_back({"Report - report.txt (1/1)", "poster <p@example.invalid>", 900, afDownloaded});  // 7
  a.push_back({"Old - old.png (1/1)", "poster <p@example.invalid>", 9000});                      // 8
  a.push_back({"Photo - PIC.JPEG (1/1)", "poster <p@example.invalid>", 9000, afDownloaded});    // 9
  a.push_back({"Tool - SETUP.EXE (1/1)", "poster <p@example.invalid>", 9000, afDownloaded});    // 10
  a.push_back({"Unknown - nothing.jpg (1/1)", "poster <p@example.invalid>", 9000});              // 11
  WriteCache(a);
  MakeExeMatcher();
  host.show();
  TfrmGroupWin* w = OpenWindow();
  // Ids 7 and 8 get the flag but never a file on disk, which leads to the two "does not exist"
  // messages: one for a downloaded article, one for an article that was not downloaded. Id 11 is
  // left out, so it is the row without a local file.
  for (int id : {6, 7, 8, 9, 10}) SetFlags(w, id, 1u << 28);  // a file is known to exist
  home.Write("PIC.JPEG", "not really a picture");
  home.Write("SETUP.EXE", "MZ");
  const std::string dir = home.Dir();
  const struct {
    int from, to;
    bool viewer;
    std::string shown, shell;
  } cases[] = {
      {6, 6, true, "Wait until all the parts have been downloaded before trying to execute the file!", ""},
      {7, 7, true,
       "This article has been downloaded, but the downloaded file does not exist (it might have been deleted or "
       "moved).",
       ""},
      {8, 8, true, "File " + dir + "old.png does not exist (it might have been deleted or moved).", ""},
      {9, 9, false, "", "open: " + dir + "PIC.JPEG"},
      {10, 10, true, "File type .exe is not in the list of allowed extensions! (See Configuration/General settings)", ""},
      // A row without a local file is passed over.
      {11, 11, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Only case 9 runs with the internal viewer off, because its JPEG has to reach the shell
    // instead of the image viewer. Shift binds tighter than | and &, and both bind tighter than
    // ?:, so each branch changes just this one bit.
    group->Flags = c.viewer ? group->Flags.load() | 1u << kGfInternalJpg : group->Flags.load() & ~(1u << kGfInternalJpg);
    home.dialogs.Clear();
    // The dialogs are cleared for each case but the shell's events pile up. Taking the count first
    // lets line-by-line growth show whether this case added an event; without it, the "open" of
    // case 9 would be read again in cases 10 and 11.
    const size_t events = home.shell.Events().size();
    Select(w, c.from, c.to);
    Type(w, "e");
    EXPECT_EQ(Texts(), c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
    const std::vector<std::string> after = home.shell.Events();
    EXPECT_EQ(after.size() > events ? after.back() : std::string(), c.shell);
  }
  // JPEG in capitals with the internal viewer: the image viewer on the article's file.
  group->Flags = group->Flags.load() | 1u << kGfInternalJpg;
  Select(w, 9);
  w->Item("mniExecute")->trigger();
  ASSERT_NE(TfrmJPEGWin::Current(), nullptr);
  EXPECT_EQ(TfrmJPEGWin::Current()->Path().toStdString(), dir + "PIC.JPEG");
  // The desktop refuses: the message names the file.
  group->Flags = group->Flags.load() & ~(1u << kGfInternalJpg);
  // Row 9 is still selected from the viewer check, so the next "e" acts on PIC.JPEG again. The
  // viewer bit has to be off by then, or the shell would not be asked and could not refuse.
  home.shell.openSucceeds = false;
  home.dialogs.Clear();
  Type(w, "e");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error executing \"" + dir + "PIC.JPEG\" !"});
  for (QMdiSubWindow* sub : host.mdi->subWindowList())
    if (qobject_cast<TfrmJPEGWin*>(sub->widget())) sub->close();
}

// One window goes through the delete command in stages that build on each other: files are created
// just before the stage that needs them, and a refused deletion leaves them for the next stage.
// The plug-in's log file shows what it was told.
TEST_F(CommandsTest, DeleteAsksAboutTheFilesThatExistAndBeepsWithoutAny) {
  std::vector<TTestArticle> a;
  for (int i = 1; i <= 4; ++i)
    a.push_back({"Del - d" + std::to_string(i) + ".bin (1/1)", "poster <p@example.invalid>", 1000, afDownloaded});
  WriteCache(a);
  ::setenv("SKERRY_SAMPLE_PLUGIN_LOG", home.Path("calls.log").c_str(), 1);
  gPlugList = new TPlugList;
  group->Plugins = std::vector<std::string>{SAMPLE_PLUGIN};
  TfrmGroupWin* w = OpenWindow();
  const std::string dir = home.Dir();
  // Article 2 starts with an existence bit set, so the later check that afExistMask is clear has
  // something to prove. The other rows have no such bit, yet their files are still found once they
  // are written to disk.
  SetFlags(w, 2, 1u << 30);

  // Nothing to delete: a beep and no question.
  Select(w, 1);
  // Row 1 is flagged as downloaded but d1.bin was never written. The flag alone therefore raises
  // no question; the file has to be there.
  Type(w, "d");
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(home.shell.Events().back(), "beep");

  // Three rows, only the second one's file exists: the question names it.
  home.Write("d2.bin", "2");
  Select(w, 1, 3);
  home.dialogs.Script({TAnswer::No});
  Type(w, "d");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Are you sure you want to delete the file \"" + dir + "d2.bin\"?"});
  EXPECT_TRUE(FileExists(dir + "d2.bin")) << "No keeps it";
  home.dialogs.Clear();
  // Rows 1 to 3 are still selected and no answer is scripted this time. The scripted dialogs then
  // let the deletion through, which is the opposite of the No above.
  Type(w, "d");
  EXPECT_FALSE(FileExists(dir + "d2.bin"));
  EXPECT_EQ(FlagsOf(w, 2) & afExistMask, 0u) << "the article forgets its file";
  EXPECT_NE(ReadFileText(home.Path("calls.log")).find("FileDelete alt.binaries.test " + dir + " d2.bin"),
            std::string::npos);

  // Read-only files are named as such.
  home.Write("d3.bin", "3");
  home.Write("d4.bin", "4");
  ::chmod((dir + "d4.bin").c_str(), 0444);
  home.dialogs.Clear();
  // One No for each of the two questions. Both files must survive this stage, because the run
  // without confirmations deletes them.
  home.dialogs.Script({TAnswer::No, TAnswer::No});
  Select(w, 4);
  Type(w, "d");
  Select(w, 3, 4);
  Type(w, "d");
  // A single file is named in the question, while several are only counted: d3.bin and d4.bin make
  // 2, and d4.bin with mode 0444 is the 1 that is read-only.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Are you sure you want to delete the read-only file \"" + dir + "d4.bin\"?",
                         "Are you sure you want to delete all the selected 2 files (of which 1 are read-only)?"}));
  // Without confirmations both go at once.
  gGlobalFlags |= kGfNoConfirmations;
  home.dialogs.Clear();
  Type(w, "d");
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(FileExists(dir + "d3.bin"));
  // Mode 0444 does not stop the removal, since unlinking a file needs write permission on its
  // directory and not on the file itself.
  EXPECT_FALSE(FileExists(dir + "d4.bin"));
  // The windows are closed while the plug-in list still exists, then the list goes and the global
  // is reset so that no later test sees a dangling pointer.
  CloseAll();
  delete gPlugList;
  gPlugList = nullptr;
  ::unsetenv("SKERRY_SAMPLE_PLUGIN_LOG");
}

// PropertiesText is called directly on two hand-built articles, with no window. The first lacks
// sender and date and has several parts; the second has both and a single part, so between them
// the optional lines appear and disappear.
TEST(PropertiesText, NamesTheArticleItsFlagsServersAndFile) {
  TArticle a;
  a.FMessageID = "<p1@example.invalid>";
  ParseSubject(a, "Mountains - \"peak.jpg\" yEnc (2/5)");
  a.FPartSize = 45000;
  a.FFileSize = 225000;
  a.SetServerNumber(0, 17);
  // Servers 0 and 2 have article numbers and server 1 has none, so the expected text lists
  // Alpha:17 and Gamma:4711 and leaves Beta out.
  a.SetServerNumber(2, 4711);
  // With the exact-name bit cleared the name reads "(Uncertain)", and with both size bits cleared
  // the size reads "(Estimated)". The second article sets afExactName and afApproxSize to get the
  // other wording.
  a.FFlags = (a.FFlags & ~(afApproxSize | afExactSize | afExactName)) | afRead | afDownloaded | afWanted | 1u << 30 |
             afDownloading;
  a.SetSubDir(std::string("peaks/"));
  a.MakeExist() = TExistRec{"", "/dl/peaks/", "peak.jpg", 225001};
  const std::vector<TServerColumn> servers{{"Alpha", 0}, {"Beta", 1}, {"Gamma", 2}};
  EXPECT_EQ(PropertiesText(a, "alt.pics", "/dl/", servers, "01.05.2024 10:11:12"),
            "Newsgroup: alt.pics\n"
            "Subject: Mountains - \"peak.jpg\" yEnc (2/5)\n"
            "Message-ID: <p1@example.invalid>\n"
            "Article size: 62500 bytes\n"
            "File name: peak.jpg (Uncertain)\n"
            "File size: 225000 bytes (Estimated)\n"
            "Flags: Marked as read, Downloaded, Multi-part article, Wanted, Same name and size exists, Downloading\n"
            "Article#: Alpha:17 Gamma:4711 \n"
            "Exists in /dl/peaks/peak.jpg (225001 bytes)\n"
            "Part=2/5\n"
            "Download directory: /dl/peaks/");

  TArticle b;
  b.FMessageID = "<p2@example.invalid>";
  b.FFrom = "Ann <ann@example.invalid>";
  // The value 1 is enough to bring out the Date line. What is printed there is the last argument,
  // here the literal "date"; the first article passes a date text too but has no date of its own,
  // and shows no line.
  b.FDate = 1;
  ParseSubject(b, "Notes - notes.txt (1/1)");
  b.FFileSize = 12288;
  b.FFlags |= afRead | afDownloaded | afApproxSize | afExactName | 1u << 27;
  // The record's own size is 0, and the expected text shows 12288 bytes, the article's FFileSize.
  // The first article's record has a size, 225001, and that is printed instead of its 225000.
  b.MakeExist() = TExistRec{"Backup 3", "/archive/", "notes.txt", 0};
  const std::string text = PropertiesText(b, "alt.text", "/dl/", servers, "date");
  EXPECT_EQ(text.substr(0, text.find("Article size")),
            "From: Ann <ann@example.invalid>\nNewsgroup: alt.text\nSubject: Notes - notes.txt (1/1)\n"
            "Message-ID: <p2@example.invalid>\nDate: date\n");
  EXPECT_NE(text.find("\nFile size: 12288 bytes (Approximate)\n"), std::string::npos) << text;
  // No server has a number, so "Article#: " stands bare. A (1/1) article has no "Part=" text, but
  // its line stays as an empty one before the download directory.
  EXPECT_NE(text.find("\nFlags: Marked as read, Downloaded, Approximate size, Exact name, Same name exists in DB\n"
                      "Article#: \n"
                      "Possible match on \"Backup 3\" in /archive/notes.txt (12288 bytes)\n"
                      "\nDownload directory: /dl/"),
            std::string::npos)
      << text;
}

TEST_F(CommandsTest, PropertiesOfTheFirstSelectedRow) {
  WriteCache({{"Weather report for the weekend", "", 1500, afRead | afDownloaded}});
  TfrmGroupWin* w = OpenWindow();
  Select(w, 1);
  Type(w, "o");
  ASSERT_EQ(Texts().size(), 1u);
  // rfind with position 0 can only match at the very start, so this checks that the text begins
  // with the Newsgroup line.
  EXPECT_EQ(Texts()[0].rfind("Newsgroup: alt.binaries.test\n", 0), 0u) << "no sender: no From line";
  EXPECT_NE(Texts()[0].find("\nFlags: Marked as read, Downloaded\nArticle#: Alpha:1 \n"), std::string::npos)
      << Texts()[0];
}

TEST_F(CommandsTest, ANumberedSetBecomesPatternsThatKillItsRows) {
  std::vector<TTestArticle> a;
  for (int i = 0; i <= 5; ++i)  // 1..6
    a.push_back({"Pics - img0" + std::to_string(i) + ".jpg (1/1)", "Ann <ann@example.invalid>", 5000});
  // These two rows are the counter-check. img10.jpg also has a two-digit number, but its first
  // digit is 1, so a pattern starting with img0 must not reach it.
  a.push_back({"Pics - img10.jpg (1/1)", "Ann <ann@example.invalid>", 5000});   // 7
  a.push_back({"Pics - other.jpg (1/1)", "Ann <ann@example.invalid>", 5000});   // 8
  WriteCache(a);
  gKiller = new TKiller;
  CreateKillDialogs();
  TfrmGroupWin* w = OpenWindow();
  TDialogScript script;
  QString caption, first, last, pattern;
  bool set = false;
  // The step runs while the dialog is open. It copies the widgets' contents out first, because
  // they are checked after OK has ended the dialog.
  auto ok = [&](QDialog& d) {
    caption = d.findChild<QRadioButton*>("rdbSelected")->text();
    set = d.findChild<QRadioButton*>("rdbSet")->isChecked();
    first = d.findChild<QLineEdit*>("edtFirst")->text();
    last = d.findChild<QLineEdit*>("edtLast")->text();
    pattern = d.findChild<QLineEdit*>("edtFilename")->text();
    QTest::mouseClick(d.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  };
  script.steps = {ok};
  Select(w, 1, 6);
  Type(w, "k");
  EXPECT_EQ(script.shown, std::vector<std::string>{"frmKillWin"});
  EXPECT_EQ(caption, "All selected filenames (6 names selected)");
  EXPECT_TRUE(set);
  EXPECT_EQ(first, "img00.jpg");
  EXPECT_EQ(last, "img05.jpg");
  EXPECT_EQ(pattern, "img0#.jpg");
  std::vector<std::string> patterns;
  gKiller->Enumerate(TKiller::kKillImport, "FileName", patterns);
  // The names run from img00.jpg to img05.jpg: "img0" and ".jpg" are common to all, the place that
  // varies is shown as # in the dialog, and the stored pattern gives it the range 0-5.
  EXPECT_EQ(patterns, std::vector<std::string>{"img0<0-5>.jpg"});
  EXPECT_EQ(IdsWith(w, afKilled), (std::set<int>{1, 2, 3, 4, 5, 6})) << "the kill check ran";

  // Want on one row: its file name.
  script.steps.push_back([&](QDialog& d) {
    EXPECT_TRUE(d.findChild<QRadioButton*>("rdbFilename")->isChecked());
    EXPECT_EQ(d.windowTitle(), "Select the criteria to add to WANT file");
    QTest::mouseClick(d.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  Select(w, 8);
  Type(w, "w");
  EXPECT_EQ(IdsWith(w, afWanted), std::set<int>{8});
  CloseAll();
  FreeKillDialogs();
}

// The input box is replaced by a function that records what it was offered and answers with a path
// of its own. Ids 1 to 3 are "Full", 4 to 6 "Going" and 7 is the single picture.
TEST_F(CommandsTest, DownloadDirectoryStaysInsideAndSparesAThreadStillDownloading) {
  std::vector<TTestArticle> a = Thread("Full", "full.jpg", {1, 2, 3}, 3);
  Append(a, Thread("Going", "going.jpg", {1, 2, 3}, 3));
  a.push_back({"Single - single.png (1/1)", "poster <p@example.invalid>", 30000});  // 7
  WriteCache(a);
  TfrmGroupWin* w = OpenWindow();
  SetFlags(w, 6, afMarked);  // the last part of "Going" is still to come
  QString asked, prompt;
  TGroupCommands::SetInputBox([&](QWidget*, const QString& caption, const QString& p, QString& value) {
    asked = caption + "|" + value;
    prompt = p;
    // The ".." and "." steps are dropped and the backslash becomes a slash, so this is stored as
    // "outside/sub/deeper/", below the download directory.
    value = "../outside/./sub\\deeper/";
    return true;
  });
  Select(w, 7);
  w->Item("mniDownloadDir")->trigger();
  // The suggestion is the subject up to the file name with a slash added: "Single - single.png
  // (1/1)" gives "Single -/".
  EXPECT_EQ(asked, "Download directory for the selected articles|Single -/");
  EXPECT_EQ(prompt.toStdString(), home.Dir());
  Select(w, 1, 7);
  w->Item("mniDownloadDir")->trigger();
  TReadLock art(w->List()->ArtLock());
  for (int id : {1, 2, 3, 7}) EXPECT_EQ(Find(w, id)->SubDir().view(), "outside/sub/deeper/") << id;
  // Only part 6 is marked, yet 4 and 5 keep their empty directory too: the whole thread is spared,
  // so its parts do not end up in different places.
  for (int id : {4, 5, 6}) EXPECT_TRUE(Find(w, id)->SubDir().empty()) << id;
}

TEST_F(CommandsTest, EditSubjectParsesTheNewSubject) {
  WriteCache({{"Garden - rose.jpg (1/1)", "poster <p@example.invalid>", 3000},
              {"Garden - tulip.jpg (1/1)", "poster <p@example.invalid>", 3000, afMarked}});
  TfrmGroupWin* w = OpenWindow();
  int asked = 0;
  QString answer;
  TGroupCommands::SetInputBox([&](QWidget*, const QString& caption, const QString& prompt, QString& value) {
    ++asked;
    EXPECT_EQ(caption + "|" + prompt, "Edit the article subject|Subject:");
    // An empty answer hands back the offered subject unchanged, which is how the test confirms the
    // box without editing anything.
    value = answer.isEmpty() ? value : answer;
    return true;
  });
  Select(w, 2);
  w->Item("mniEditSubject")->trigger();
  EXPECT_EQ(asked, 0) << "not for a marked article";
  Select(w, 1);
  w->Item("mniEditSubject")->trigger();  // the same subject: nothing changes
  EXPECT_EQ(asked, 1);
  // The new text changes two things that parsing must pick up: the file name, and a part count
  // going from 1 to 2, which makes the article multi-part.
  answer = "Garden - \"lily.jpg\" yEnc (1/2)";
  w->Item("mniEditSubject")->trigger();
  Settle(w);
  TReadLock art(w->List()->ArtLock());
  TArticle* a = Find(w, 1);
  EXPECT_EQ(a->FFileName.view(), "lily.jpg");
  EXPECT_TRUE(a->IsMultiPart());
  EXPECT_EQ(a->GetSubject(), answer.toStdString());
}

// The command exchanges the set number in [3/10] with the part number in (1/1). Afterwards the
// article is part 3 of 10, and its subject shows the 3 padded to the two digits of 10.
TEST_F(CommandsTest, SwappingTheFileSetAndThePartNumbers) {
  WriteCache({{"Pics [3/10] - \"view.jpg\" yEnc (1/1)", "poster <p@example.invalid>", 3000},
              {"Pics - \"two.jpg\" yEnc (1/2)", "poster <p@example.invalid>", 3000, afMarked}});
  TfrmGroupWin* w = OpenWindow();
  Select(w, 1, 2);
  w->Item("mniSwapFilePart")->trigger();
  Settle(w);  // the part check ran
  TReadLock art(w->List()->ArtLock());
  const TArticle* a = Find(w, 1);
  EXPECT_TRUE(a->IsMultiPart());
  EXPECT_EQ(std::make_pair(a->FPart, a->FParts), std::make_pair(uint16_t{3}, uint16_t{10}));
  EXPECT_EQ(a->GetSubject(), "Pics [03/10] - \"view.jpg\" yEnc (1/1)") << "the set number now renders as the part";
  EXPECT_EQ(Find(w, 2)->FParts, 2) << "a marked article keeps its numbers";
}

TEST_F(CommandsTest, FeedingAPluginByItsShortcut) {
  WriteCache({{"Pics getme hot - a.jpg (1/1)", "poster <p@example.invalid>", 3000}});
  ::setenv("SKERRY_SAMPLE_PLUGIN_LOG", home.Path("calls.log").c_str(), 1);
  gPlugList = new TPlugList;
  group->Plugins = std::vector<std::string>{SAMPLE_PLUGIN};
  // The shortcuts are created after the group has its plug-in and before the window opens. With
  // one plug-in in the list, F5 feeds it and F6 finds nothing.
  CreateShortCuts();
  TfrmGroupWin* w = OpenWindow();
  Select(w, 1);
  QTest::keyClick(w->Grid(), Qt::Key_F6);  // the second plug-in: there is none
  QTest::keyClick(w->Grid(), Qt::Key_F5, Qt::ShiftModifier);
  Settle(w);
  EXPECT_TRUE(FlagsOf(w, 1) & afMarked) << "the plug-in marked it";
  {
    // The inner block lets go of the article lock before the windows are closed below.
    TReadLock art(w->List()->ArtLock());
    EXPECT_EQ(Find(w, 1)->FSubjMarks, 1);
    EXPECT_EQ(Find(w, 1)->FNameMarks, 1);
  }
  // The Shift held with F5 is passed on to the plug-in, which writes it to its log.
  EXPECT_NE(ReadFileText(home.Path("calls.log")).find(" shift=1"), std::string::npos);
  CloseAll();
  delete gPlugList;
  gPlugList = nullptr;
  ::unsetenv("SKERRY_SAMPLE_PLUGIN_LOG");
}

}  // namespace
}  // namespace skerry::test
