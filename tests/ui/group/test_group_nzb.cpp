// NZB files with group windows in the program's frame: File, "Import NZB..." opens a
// window on a group that has none and shows the imported articles marked; "Export
// NZB..." writes the threads of the rows selected in the active group window.

#include <QFileDialog>
#include <algorithm>

#include "articles/Nzb.h"
#include "ui/group/GroupWinFixture.h"

namespace skerry::test {
namespace {

using GroupNzbTest = GroupInMainTest;

TEST_F(GroupNzbTest, ImportOpensAWindowOnTheGroupWithTheArticlesMarked) {
  home.Write("in.nzb",
             "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
             "<file poster=\"p\" date=\"1717236000\" subject=\"&quot;two.bin&quot; yEnc (1/2)\"><groups>"
             "<group>alt.binaries.test</group></groups><segments><segment bytes=\"9000\" number=\"1\">t1@x</segment>"
             "<segment bytes=\"9000\" number=\"2\">t2@x</segment></segments></file>\n</nzb>\n");
  ASSERT_TRUE(main->GroupWindows().isEmpty());
  main->ImportNzbFiles({QString::fromStdString(home.Path("in.nzb"))});
  ASSERT_EQ(main->GroupWindows().size(), 1);
  auto* w = static_cast<TfrmGroupWin*>(main->GroupWindows().front());
  EXPECT_EQ(w->Group(), group);
  ASSERT_TRUE(Pump([&] { return w->List()->Ready() && w->List()->ThreadCount() == 0 && w->RowCount() > 0; }))
      << w->RowCount();
  EXPECT_EQ(w->List()->Count(), 2);
  EXPECT_EQ(w->List()->MarkedCount(), 2);
  ASSERT_EQ(home.dialogs.Texts().size(), 1u);
  EXPECT_NE(home.dialogs.Texts()[0].find("1 file into \"alt.binaries.test\" (2 new articles)"), std::string::npos)
      << home.dialogs.Texts()[0];
}

TEST_F(GroupNzbTest, ExportWritesTheThreadsOfTheSelectedRows) {
  WriteCache({
      {"Walk - \"a.jpg\" yEnc (1/1)"},                     // 1
      {"Trip - \"b.rar\" yEnc (1/2)"},                     // 2
      {"Trip - \"b.rar\" yEnc (2/2)"},                     // 3
      {"Walk - \"c.jpg\" yEnc (1/1)"},                     // 4
  });
  TfrmGroupWin* w = Open(group);
  ASSERT_TRUE(w);
  ASSERT_TRUE(Action("mniExportNzb")->isEnabled());
  // The rows from article 1 to article 3, whatever the sort order puts between them; the
  // threads written are those of the rows selected, each once (2 and 3 are one file).
  int from = -1, to = -1;
  std::vector<std::string> want;
  {
    TReadLock l(w->List()->ArtLock());
    for (int r = 0; r < w->RowCount(); ++r) {
      const std::string_view id = w->Rows()[static_cast<size_t>(r)]->FMessageID.view();
      if (id == "<1@test.invalid>") from = r;
      if (id == "<3@test.invalid>" || (id == "<2@test.invalid>" && to < 0)) to = r;
    }
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    for (int r = std::min(from, to); r <= std::max(from, to); ++r) {
      std::string id(w->Rows()[static_cast<size_t>(r)]->FMessageID.view().substr(1));
      id.pop_back();
      if (id == "3@test.invalid") id = "2@test.invalid";
      if (std::find(want.begin(), want.end(), id) == want.end()) want.push_back(id);
    }
  }
  std::sort(want.begin(), want.end());
  w->Grid()->SelectRange(std::min(from, to), std::max(from, to));
  main->SetFileDialogRunner([&](QFileDialog& d) {
    d.selectFile(QString::fromStdString(home.Path("out.nzb")));
    return int(QDialog::Accepted);
  });
  Action("mniExportNzb")->trigger();
  TNzbDocument doc;
  std::string error;
  ASSERT_TRUE(ParseNzb(home.Read("out.nzb"), doc, error)) << error;
  std::vector<std::string> firsts;
  for (const auto& f : doc.files) {
    firsts.push_back(f.segments.front().id);
    EXPECT_EQ(f.groups, std::vector<std::string>{"alt.binaries.test"});
    if (f.segments.front().id == "2@test.invalid") {
      ASSERT_EQ(f.segments.size(), 2u) << "the whole thread";
      EXPECT_EQ(f.segments[1].id, "3@test.invalid");
      EXPECT_EQ(f.subject, "Trip - \"b.rar\" yEnc (1/2)");
    }
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, want);
}

}  // namespace
}  // namespace skerry::test
