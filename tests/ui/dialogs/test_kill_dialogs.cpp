// The kill and want dialogs: numbered file sets recognised and written as digit-class
// patterns (checked against the pattern matcher itself), the choice the criteria dialog
// starts with, what OK adds, and the list editor's show, remove, import and add.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "filters/Killer.h"
#include "filters/Matcher.h"
#include "support/TempProgramDir.h"
#include "ui/common/KillDialog.h"
#include "ui/dialogs/KillCriteria.h"
#include "ui/dialogs/KillDialogScript.h"
#include "ui/support/UiTest.h"

namespace skerry::test {
namespace {

// Digit classes as the matcher's text form shows them.
std::string Shown(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    // Bytes 1 to 16 stand for digit classes: byte 5 comes out as "<0-5>" and byte 13 as "<5-9>".
    // Every such class starts at 0 or ends at 9. Other bytes, '#' for any digit among them, pass
    // through unchanged.
    if (c >= 1 && c <= 8)
      out += "<0-" + std::string(1, static_cast<char>('0' + c)) + ">";
    else if (c >= 9 && c <= 16)
      out += "<" + std::string(1, static_cast<char>('0' + c - 8)) + "-9>";
    else
      out += c;
  }
  return out;
}
std::vector<std::string> Shown(const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& p : patterns) out.push_back(Shown(p));
  return out;
}

std::vector<std::string> Names(const std::string& prefix, int from, int to, int width, const std::string& suffix) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    std::string digits = std::to_string(n);
    names.push_back(prefix + std::string(static_cast<size_t>(width) - digits.size(), '0') + digits + suffix);
  }
  return names;
}

// The order of the patterns counts as well as their content. For 1 to 120 they cover 001-009, 120,
// 010-099 and 100-119, which is 9 + 1 + 90 + 20 = 120 names with no overlap. The runs 3 to 7 and
// 01 to 03 neither start at 0 nor end at 9, so no single class fits and each name is expected on
// its own.
TEST(KillCriteria, RunsOfNumberedNamesBecomeRangePatterns) {
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> patterns;
  } cases[] = {
      {Names("file", 1, 120, 3, ".jpg"), {"file00<1-9>.jpg", "file120.jpg", "file0<1-9>#.jpg", "file1<0-1>#.jpg"}},
      {Names("pic", 3, 7, 1, ""), {"pic3", "pic4", "pic5", "pic6", "pic7"}},
      {Names("a", 0, 9, 1, ""), {"a#"}},
      {Names("p", 10, 29, 2, ""), {"p1#", "p2#"}},
      {Names("p", 15, 24, 2, ""), {"p1<5-9>", "p2<0-4>"}},
      {Names("img", 0, 5, 2, ".jpg"), {"img0<0-5>.jpg"}},
      {Names("img", 1, 3, 2, ".jpg"), {"img01.jpg", "img02.jpg", "img03.jpg"}},
      // Gaps and names of other forms each stand for themselves.
      {{"img01.jpg", "img03.jpg"}, {"img01.jpg", "img03.jpg"}},
      {{"a.jpg", "b.jpg", "b1.jpg", "b2.jpg"}, {"a.jpg", "b.jpg", "b1.jpg", "b2.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(NamePatterns(c.names)), c.patterns) << c.names.front();
}

TEST(KillCriteria, RangePatternsMatchExactlyTheirRange) {
  // The pairs include an interior run (3-7), carries into a new digit (99-100, 98-902), the full
  // width (0-999) and a run of a single number (5-5).
  const int ranges[][2] = {{3, 7}, {10, 29}, {15, 24}, {1, 120}, {0, 999}, {37, 512}, {99, 100}, {98, 902}, {5, 5}};
  for (const auto& r : ranges) {
    const std::string lo = Names("x", r[0], r[0], 3, ".jpg")[0], hi = Names("x", r[1], r[1], 3, ".jpg")[0];
    size_t p = 0, q = 0;
    // For 5-5 the two ends are the same name, which FormSet does not accept as a set, so the
    // expected pattern is the name itself.
    std::vector<std::string> patterns{lo};
    if (lo != hi) {
      ASSERT_TRUE(FormSet(lo, hi, p, q)) << lo << " " << hi;
      patterns = RangePatterns(lo, hi, p, q);
    }
    // The run the dialog would find among the names gives the same patterns.
    EXPECT_EQ(NamePatterns(Names("x", r[0], r[1], 3, ".jpg")), patterns) << r[0] << "-" << r[1];
    TMatcher m;
    for (const std::string& pattern : patterns) m.Add(pattern);
    // Every three-digit number is tried, so a pattern that reaches outside the range fails just as
    // a number left uncovered does.
    for (int n = 0; n <= 999; ++n)
      EXPECT_EQ(m.Match(Names("x", n, n, 3, ".jpg")[0]), n >= r[0] && n <= r[1]) << r[0] << "-" << r[1] << ": " << n;
  }
}

TEST(KillCriteria, SetsOfTwoNames) {
  // p and q are the zero-based first and last positions of the digits that vary, both inclusive. A
  // set needs names of equal length that differ in one run of digits: x9 and x12 differ in length,
  // a1x1 and a2x2 in two separate places, and a.jpg and b.jpg in a letter.
  const struct {
    const char *a, *b;
    bool set;
    size_t p, q;
  } cases[] = {
      {"img00.jpg", "img05.jpg", true, 4, 4},  // the equal leading "0" is not part of the run
      {"p10", "p29", true, 1, 2},
      {"a10b", "a20b", true, 1, 2},  // equal digits right after a differing one belong to it
      {"x9", "x12", false, 0, 0},
      {"a1x1", "a2x2", false, 0, 0},
      {"a.jpg", "b.jpg", false, 0, 0},
      {"same", "same", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from 99 makes an output that FormSet leaves unset fail the comparison below. For
    // pairs that are no set, p and q are not compared.
    size_t p = 99, q = 99;
    EXPECT_EQ(FormSet(c.a, c.b, p, q), c.set) << c.a << " " << c.b;
    if (c.set) {
      EXPECT_EQ(std::make_pair(p, q), std::make_pair(c.p, c.q)) << c.a;
    }
  }
}

TEST(KillCriteria, TheChoiceItStartsWithAndWhatOkAdds) {
  // Stands in for the pattern lists: it records what Ok wants to add, and `fresh` is the answer
  // given each time to whether the pattern was new. The function from Fn keeps a pointer to this
  // object, which must therefore outlive it.
  struct TAdded {
    std::vector<std::string> added;
    bool fresh = true;
    TKillCriteria::TAdd Fn() {
      return [this](const std::string& field, const std::string& pattern) {
        added.push_back(field + ":" + Shown(pattern));
        return fresh;
      };
    }
  };
  // Preselect runs last because it derives the choice and the proposed texts from the names,
  // subject and sender.
  auto with = [](std::vector<std::string> names, std::string subject = "", std::string from = "") {
    TKillCriteria c;
    c.names.insert(names.begin(), names.end());
    c.subject = std::move(subject);
    c.from = std::move(from);
    c.Preselect();
    return c;
  };
  std::string message;
  {
    TKillCriteria c = with(Names("IMG", 0, 5, 2, ".jpg"), "subject", "sender");
    EXPECT_EQ(c.choice, TKillCriteria::kSet);
    // The proposed file name has '#' in place of the varying digit and so covers IMG00 to IMG09.
    // The set itself adds the narrower IMG0<0-5>.jpg.
    EXPECT_EQ(c.first + " " + c.last + " " + c.fileName, "IMG00.jpg IMG05.jpg IMG0#.jpg");
    EXPECT_EQ(c.SelectedCaption(), "All selected filenames (6 names selected)");
    TAdded a;
    EXPECT_EQ(c.Ok(a.Fn(), message), TKillCriteria::kOk);
    EXPECT_EQ(a.added, std::vector<std::string>{"FileName:IMG0<0-5>.jpg"});
  }
  {
    // A set with a gap: the names as they are.
    TKillCriteria c = with({"img03.jpg", "img01.jpg", "IMG01.JPG"});
    EXPECT_EQ(c.choice, TKillCriteria::kSelected);
    EXPECT_EQ(c.SelectedCaption(), "All selected filenames (2 names selected)") << "duplicates in any case count once";
    TAdded a;
    a.fresh = false;  // both known already
    // Ok still offers both names, and returns kCancel because neither was new.
    EXPECT_EQ(c.Ok(a.Fn(), message), TKillCriteria::kCancel);
    EXPECT_EQ(a.added, (std::vector<std::string>{"FileName:img01.jpg", "FileName:img03.jpg"}));
  }
  {
    TKillCriteria c = with({"a.jpg", "b.jpg"});
    EXPECT_EQ(c.choice, TKillCriteria::kSelected);
    EXPECT_EQ(c.fileName, "a.jpg");
    EXPECT_TRUE(c.first.empty());
  }
  {
    // A file name takes precedence over the subject, and with just one name there is no selection
    // to offer.
    TKillCriteria c = with({"one.jpg"}, "subject");
    EXPECT_EQ(c.choice, TKillCriteria::kFileName);
    EXPECT_FALSE(c.selectedEnabled);
    EXPECT_FALSE(c.fromEnabled) << "no sender";
  }
  {
    // No names: the subject, else the sender, else the choice of the last time.
    TKillCriteria c = with({}, "", "sender");
    EXPECT_EQ(c.choice, TKillCriteria::kFrom);
    // The same object is used again, so each Preselect starts from the choice the previous one
    // left.
    c.subject = "free stuff";
    c.Preselect();
    EXPECT_EQ(c.choice, TKillCriteria::kSubject);
    c.subject.clear();
    c.from.clear();
    c.Preselect();
    EXPECT_EQ(c.choice, TKillCriteria::kSubject) << "the previous choice";
  }
  // A subject without wildcards gets '*' on both sides, while one that already has '*' or '?'
  // stays as typed. Runs of '*' shrink to one, and a sender is added without wildcards.
  const struct {
    TKillCriteria::TChoice choice;
    const char* text;
    std::string added;
  } singles[] = {
      {TKillCriteria::kSubject, "free stuff", "Subject:*free stuff*"},
      {TKillCriteria::kSubject, "a*b", "Subject:a*b"},
      {TKillCriteria::kSubject, "what?", "Subject:what?"},
      {TKillCriteria::kFileName, "x**y***.jpg", "FileName:x*y*.jpg"},
      {TKillCriteria::kFrom, "spam@example.invalid", "From:spam@example.invalid"},
  };
  for (const auto& s : singles) {
    TKillCriteria c;
    c.choice = s.choice;
    // All three fields hold the same text, so the field name in the result comes from the choice
    // alone.
    c.subject = c.fileName = c.from = s.text;
    TAdded a;
    EXPECT_EQ(c.Ok(a.Fn(), message), TKillCriteria::kOk);
    EXPECT_EQ(a.added, std::vector<std::string>{s.added});
  }
  // An empty criterion, and an invalid set, leave the dialog open.
  TKillCriteria empty;
  empty.choice = TKillCriteria::kFileName;
  TAdded none;
  EXPECT_EQ(empty.Ok(none.Fn(), message), TKillCriteria::kStay);
  TKillCriteria set = with(Names("img", 0, 5, 2, ".jpg"));
  // FormSet refuses this pair because the lengths differ. The next pair does have a common form
  // but runs backwards, from 12 to 10.
  set.first = "x9";
  set.last = "x12";
  EXPECT_EQ(set.Ok(none.Fn(), message), TKillCriteria::kStay);
  EXPECT_EQ(message, "The specified set is invalid!");
  set.first = "x12";
  set.last = "x10";
  EXPECT_EQ(set.Ok(none.Fn(), message), TKillCriteria::kStay) << "the last below the first";
  EXPECT_TRUE(none.added.empty());
}

class KillDialogs : public ::testing::Test {
 protected:
  // `home` is constructed before this body runs and destroyed after the destructor's body, so the
  // temporary program directory is there for the whole life of gKiller.
  KillDialogs() {
    App();
    gKiller = new TKiller;
    CreateKillDialogs();
  }
  ~KillDialogs() override {
    FreeKillDialogs();
    delete gKiller;
    gKiller = nullptr;
  }
  std::vector<std::string> Patterns(const char* list, const char* field) {
    std::vector<std::string> p;
    gKiller->Enumerate(list, field, p);
    return p;
  }
  // The name must be that of an existing button, as findChild returns null for an unknown one.
  static void Click(QDialog& d, const char* button) { QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton); }
  TTempProgramDir home;
};

TEST_F(KillDialogs, CancelAndAKnownPatternChangeNothing) {
  TDialogScript script;
  // Each step handles one dialog in the order they open, here one for each of the three
  // RunKillDialog calls.
  script.steps = {[](QDialog& d) { Click(d, "btnCancel"); }, [](QDialog& d) { Click(d, "btnOK"); },
                  [](QDialog& d) { Click(d, "btnOK"); }};
  TKillRequest r;
  r.fileNames = {"spam.exe"};
  EXPECT_FALSE(RunKillDialog(nullptr, r));
  EXPECT_TRUE(RunKillDialog(nullptr, r));
  EXPECT_FALSE(RunKillDialog(nullptr, r)) << "already in the list";
  EXPECT_EQ(Patterns(TKiller::kKillImport, "FileName"), std::vector<std::string>{"spam.exe"});
}

TEST_F(KillDialogs, TheListEditorShowsRemovesImportsAndAdds) {
  gKiller->Add(TKiller::kWantImport, "FileName", "zebra*.jpg");
  gKiller->Add(TKiller::kWantImport, "FileName", "Apple.png");
  gKiller->Add(TKiller::kWantImport, "Subject", "*linux*");
  // The file the editor's Import button reads later; it has to exist before the script gets there.
  home.Write("WantFile.ini", "[FileName]\nk1=imported.iso\n");
  TDialogScript script;
  QStringList listed;
  QString caption;
  auto items = [](QDialog& d) {
    QStringList l;
    auto* list = d.findChild<QListWidget*>("ListBox1");
    for (int i = 0; i < list->count(); ++i) l << list->item(i)->text();
    return l;
  };
  script.steps = {
      [](QDialog& d) { Click(d, "btnEdit"); },  // the criteria dialog: on to the editor
      [&](QDialog& d) {
        caption = d.windowTitle();
        listed = items(d);
        std::vector<std::string> shown;
        // The expected state count is taken from gKiller, so the label is checked without fixing a
        // number that depends on how patterns are compiled.
        const uint32_t states = gKiller->Enumerate(TKiller::kWantImport, "FileName", shown);
        EXPECT_EQ(d.findChild<QLabel*>("lblCount")->text(), QString("2 items, %1 states.").arg(states));
        auto* list = d.findChild<QListWidget*>("ListBox1");
        // The list is sorted and shows lower case, so apple.png comes first although zebra*.jpg
        // was added before it.
        list->item(0)->setSelected(true);  // Apple.png
        Click(d, "btnRemove");
        Click(d, "btnImport");
        listed << "|" << items(d);
        // The click returns once the nested criteria dialog has closed, which the third step does.
        // That is why added.rar is already in the list read next.
        Click(d, "btnAdd");  // the criteria dialog again, without its Edit button
        listed << "|" << items(d);
        auto* type = d.findChild<QComboBox*>("cbxType");
        type->setCurrentText("Subject");
        listed << "|" << items(d);
        Click(d, "btnOK");
      },
      [](QDialog& d) {
        EXPECT_FALSE(d.findChild<QPushButton*>("btnEdit")->isEnabled());
        EXPECT_TRUE(d.findChild<QRadioButton*>("rdbSubject")->isChecked()) << "the subject field kept its text";
        // The subject was preselected, so without this switch OK would add the subject and not the
        // file name.
        d.findChild<QRadioButton*>("rdbFilename")->setChecked(true);
        d.findChild<QLineEdit*>("edtFilename")->setText("added.rar");
        Click(d, "btnOK");
      },
  };
  TKillRequest r;
  r.want = true;
  r.subject = "some subject";
  EXPECT_TRUE(RunKillDialog(nullptr, r)) << "the editor changed the lists";
  EXPECT_EQ(script.shown, (std::vector<std::string>{"frmKillWin", "frmKillEdit", "frmKillWin"}));
  EXPECT_EQ(caption, "Edit the contents of WANT files");
  // The "|" entries divide the list into four readings: at the start, after remove and import,
  // after add, and for the Subject field, which the file name changes left alone.
  EXPECT_EQ(listed, QStringList({"apple.png", "zebra*.jpg", "|", "imported.iso", "zebra*.jpg", "|", "added.rar",
                                 "imported.iso", "zebra*.jpg", "|", "*linux*"}));
}

}  // namespace
}  // namespace skerry::test
