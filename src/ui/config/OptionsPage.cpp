/*
 * Builds the tabs for file patterns, global flags and shortcut keys, whose controls work straight
 * on the program-wide objects, with no separate step to apply them. A change to a pattern or flag
 * is made in memory first and then written to gTIni if there is one. The pattern lists are then
 * filled again from their matcher, so they show what it holds. LoadGlobals fills both tabs, and
 * switching to a tab loads it once more; the constructor itself loads nothing.
 */
#include "ui/config/OptionsPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "ui/common/ShortCuts.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/SetupLogic.h"

namespace skerry {

TOptionsPage::TOptionsPage(const TSetupContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("tbsConfiguration");
  SetHelpContext(this, kHelpSetupWin);
  auto* v = new QVBoxLayout(this);
  SetPageMargins(v, this);
  pgcOptions = new QTabWidget(this);
  pgcOptions->setObjectName("pgcOptions");
  pgcOptions->setAccessibleName("Option pages");
  AddScrolledTab(pgcOptions, BuildGeneral(), "General");
  AddScrolledTab(pgcOptions, BuildShortcuts(), "Key Shortcuts");
  v->addWidget(pgcOptions);
  // Connected after both tabs are added, so adding them triggers no loading. The numbers 0 and 1
  // follow the order of the two AddScrolledTab calls, as does the test in HelpContext.
  connect(pgcOptions, &QTabWidget::currentChanged, this, [this](int i) {
    if (i == 0) LoadGeneral();
    if (i == 1) LoadShortcuts();
  });
}

int TOptionsPage::HelpContext() const { return pgcOptions->currentIndex() == 1 ? kHelpKeyShortcuts : kHelpGeneral; }

QWidget* TOptionsPage::BuildGeneral() {
  auto* page = new QWidget;
  page->setObjectName("tbsGeneral");
  SetHelpContext(page, kHelpGeneral);
  auto* g = new QGridLayout(page);
  // Builds one box and hands its list and buttons back through the reference parameters, so the
  // calls below must run before anything is connected to them.
  auto patternBox = [page](const char* boxName, const char* caption, const char* listName, const char* addName,
                           const char* delName, QListWidget*& list, QPushButton*& add, QPushButton*& del) {
    auto* box = new QGroupBox(caption, page);
    box->setObjectName(boxName);
    auto* bg = new QGridLayout(box);
    list = new QListWidget(box);
    list->setObjectName(listName);
    list->setAccessibleName(caption);
    list->setSortingEnabled(true);
    add = new QPushButton("&Add...", box);
    add->setObjectName(addName);
    del = new QPushButton("&Delete", box);
    del->setObjectName(delName);
    bg->addWidget(list, 0, 0, 1, 2);
    bg->addWidget(add, 1, 0);
    bg->addWidget(del, 1, 1);
    return box;
  };
  // The add buttons are needed only in this method; the delete buttons are members because
  // UpdateDeleteButtons switches them on and off later.
  QPushButton *addIdx, *addExe;
  g->addWidget(patternBox("grpIdxMasks", "Index file patterns", "lsxIdxMasks", "btnAddIdxMask", "btnDelIdxMask",
                          lsxIdxMasks, addIdx, btnDelIdxMask),
               0, 0);
  g->addWidget(patternBox("grpExeExtensions", "Executable file types", "lsxExeMasks", "btnAddExeMask", "btnDelExeMask",
                          lsxExeMasks, addExe, btnDelExeMask),
               0, 1);
  // Alt+A and Alt+D would be ambiguous between the two boxes.
  addExe->setText("A&dd...");
  btnDelExeMask->setText("D&elete");
  // With this the left box answers to Alt+A and Alt+L, the right one to Alt+D and Alt+E.
  addIdx->setText("&Add...");
  btnDelIdxMask->setText("De&lete");
  auto* global = new QGroupBox("Global settings", page);
  global->setObjectName("GroupBox5");
  auto* gv = new QVBoxLayout(global);
  chxStrictMultiPartSize =
      NamedCheck(global, "chxStrictMultiPartSize", "&Strict multipart size checking (when decoding)", 0);
  chxNoConfirmations = NamedCheck(global, "chxNoConfirmations", "&Never ask confirmation for delete etc. operations", 1);
  gv->addWidget(chxStrictMultiPartSize);
  gv->addWidget(chxNoConfirmations);
  g->addWidget(global, 1, 0, 1, 2);
  g->setRowStretch(0, 1);

  // The lambdas read the global matcher pointers at the click, not now, so a matcher may be
  // created after this page.
  connect(addIdx, &QPushButton::clicked, this, [this] { AddPattern(gIdxMatcher, true); });
  connect(addExe, &QPushButton::clicked, this, [this] { AddPattern(gExeMatcher, false); });
  connect(btnDelIdxMask, &QPushButton::clicked, this, [this] { DeletePattern(gIdxMatcher, lsxIdxMasks); });
  connect(btnDelExeMask, &QPushButton::clicked, this, [this] { DeletePattern(gExeMatcher, lsxExeMasks); });
  connect(lsxIdxMasks, &QListWidget::itemSelectionChanged, this, &TOptionsPage::UpdateDeleteButtons);
  connect(lsxExeMasks, &QListWidget::itemSelectionChanged, this, &TOptionsPage::UpdateDeleteButtons);
  for (QCheckBox* c : {chxStrictMultiPartSize, chxNoConfirmations}) {
    // Reacts to clicked, which setChecked() does not emit, so filling the boxes in LoadGlobals
    // writes nothing to the settings.
    connect(c, &QCheckBox::clicked, this, [c] {
      const int tag = c->property(kTagProperty).toInt();
      // The tag is a bit number within a single byte, so only 0 to 7 are valid.
      if (tag < 0 || tag > 7) return;
      const uint8_t bit = static_cast<uint8_t>(1u << tag);
      // Changes one bit and keeps the others: with flags 0x01, checking the box with tag 1 gives
      // 0x03, and unchecking it gives 0x01 again. LoadGlobals tests the flags by their kGf masks,
      // which must name the same bits as the tags.
      gGlobalFlags = c->isChecked() ? (gGlobalFlags | bit) : (gGlobalFlags & ~bit);
      if (gTIni) {
        gTIni->WriteBinary("SKR", "Flags", 1, &gGlobalFlags);
        gTIni->UpdateFile();
      }
    });
  }
  return page;
}

QWidget* TOptionsPage::BuildShortcuts() {
  auto* page = new QWidget;
  page->setObjectName("tbsKeyShortcuts");
  SetHelpContext(page, kHelpKeyShortcuts);
  auto* g = new QGridLayout(page);
  int col = 0;
  for (const char* title : {"Feature", "Key", "Availability"}) {
    auto* l = new QLabel(title, page);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    g->addWidget(l, 0, col++);
  }
  // A row's place is its action number, which gShortCuts receives in SetKey and KeyName. Moving a
  // row would tie its label to another action, and the table needs at least kScActions rows
  // because the loop below reads that many.
  static const struct {
    const char* feature;
    const char* edit;  // nullptr: fixed key
    const char* availability;
  } rows[] = {{"Context help", nullptr, "Everywhere"},
              {"Mark/Unmark for download", "edtMark", "ArticleList"},
              {"Close window", "edtClose", "Image or Article View"},
              {"Delete file", "edtDelete", "ArticleList, Image Preview"},
              {"Find in subject or filename", "edtFindKey", "ArticleList"},
              {"Show popup menu", "edtPopUp", "ArticleList"},
              {"Feed to 1st plugin", "edtPlug1", "ArticleList, Image Preview"},
              {"Feed to 2nd plugin", "edtPlug2", "ArticleList, Image Preview"},
              {"Feed to 3rd plugin", "edtPlug3", "ArticleList, Image Preview"},
              {"Feed to 4th plugin", "edtPlug4", "ArticleList, Image Preview"}};
  for (int action = 0; action < kScActions; ++action) {
    const auto& r = rows[action];
    auto* feature = new QLabel(r.feature, page);
    g->addWidget(feature, action + 1, 0);
    if (!r.edit) {
      g->addWidget(new QLabel("F1", page), action + 1, 1);
    } else {
      QLineEdit* e = NamedEdit(page, r.edit);
      // Read-only keeps typed characters out of the field; its text is set by ShortcutKey and
      // LoadShortcuts.
      e->setReadOnly(true);
      e->setProperty(kTagProperty, action);
      e->setAccessibleName(QString(r.feature) + " key");
      e->setAccessibleDescription("Press the key to use");
      e->setMaximumWidth(e->fontMetrics().horizontalAdvance("MMMMMMMMMM"));
      feature->setBuddy(e);
      auto* filter = new TKeyFilter(e, [this, e](QKeyEvent* k) { return ShortcutKey(e, k->key(), k->modifiers()); });
      // Every key but Tab (which moves on) and F1 (help) goes to the field, before any menu shortcut.
      filter->wantsOverride = [](QKeyEvent* k) {
        return k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab && k->key() != Qt::Key_F1;
      };
      e->installEventFilter(filter);
      // The row with the fixed key gets no entry here, which is why LoadShortcuts starts at action
      // 1.
      keyEdits_[action] = e;
      g->addWidget(e, action + 1, 1);
    }
    g->addWidget(new QLabel(r.availability, page), action + 1, 2);
  }
  g->setRowStretch(kScActions + 1, 1);
  g->setColumnStretch(2, 1);
  return page;
}

bool TOptionsPage::ShortcutKey(QLineEdit* edit, int qtKey, unsigned modifiers) {
  // These are the same three keys that wantsOverride leaves out; the two tests must stay alike.
  if (qtKey == Qt::Key_Tab || qtKey == Qt::Key_Backtab || qtKey == Qt::Key_F1) return false;
  const uint16_t vk = VirtualKeyOf(qtKey, modifiers);
  // A key without a virtual key code changes nothing, but true is still returned, as for a key
  // that was stored.
  if (vk != 0 && gShortCuts) {
    const int action = edit->property(kTagProperty).toInt();
    gShortCuts->SetKey(action, vk);
    // The text is read back from gShortCuts rather than made from the key press, so the field
    // shows what is really stored.
    edit->setText(QString::fromStdString(gShortCuts->KeyName(action)));
  }
  return true;
}

void TOptionsPage::LoadShortcuts() {
  for (int a = 1; a < kScActions; ++a) {
    if (!keyEdits_[a]) continue;
    // Without a shortcut table the fields are emptied and disabled, as there is nothing to store a
    // key in.
    keyEdits_[a]->setEnabled(gShortCuts != nullptr);
    keyEdits_[a]->setText(gShortCuts ? QString::fromStdString(gShortCuts->KeyName(a)) : QString());
  }
}

void TOptionsPage::LoadGlobals() {
  chxStrictMultiPartSize->setChecked(gGlobalFlags & kGfStrictMultipartSize);
  chxNoConfirmations->setChecked(gGlobalFlags & kGfNoConfirmations);
  LoadGeneral();
  LoadShortcuts();
}

void TOptionsPage::FillPatterns(QListWidget* list, const TRegMatcher* matcher) {
  // Clearing a list with a selection would emit itemSelectionChanged; the block leaves the buttons
  // to the single update in LoadGeneral.
  const QSignalBlocker block(list);
  list->clear();
  if (!matcher) return;
  std::vector<std::string> patterns;
  matcher->Enumerate(patterns);
  for (const auto& p : patterns) list->addItem(QString::fromStdString(p));
  list->sortItems();
}

void TOptionsPage::LoadGeneral() {
  FillPatterns(lsxIdxMasks, gIdxMatcher);
  FillPatterns(lsxExeMasks, gExeMatcher);
  // Must come after both lists are filled: refilling drops the selection without a signal, and the
  // delete buttons would otherwise stay enabled.
  UpdateDeleteButtons();
}

void TOptionsPage::UpdateDeleteButtons() {
  btnDelIdxMask->setEnabled(!lsxIdxMasks->selectedItems().isEmpty());
  btnDelExeMask->setEnabled(!lsxExeMasks->selectedItems().isEmpty());
}

void TOptionsPage::AddPattern(TRegMatcher* matcher, bool index) {
  if (!matcher) return;
  const std::optional<QString> answer =
      context_.dialogs->inputText(index ? "Give a new index file pattern" : "Give a new allowed executable extension",
                                  "Enter pattern:");
  // No answer and a blank one are treated alike: both leave quietly, without an error message.
  if (!answer || answer->trimmed().isEmpty()) return;
  const std::string pattern = answer->trimmed().toStdString();
  // The asterisk may stand anywhere: "index*" and "*.txt" pass, "index.txt" is refused.
  if (index && pattern.find('*') == std::string::npos) {
    Ui().dialogs->Error("Invalid pattern! Pattern must contain an asterisk (*)!");
    return;
  }
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: "*.exe" passes, "exe" and "a*.exe" are refused.
  if (!index && pattern.rfind("*.", 0) != 0) {
    Ui().dialogs->Error("Invalid pattern! Pattern should be of the format \"*.ext\"!");
    return;
  }
  matcher->Add(pattern);
  // Without gTIni the new pattern lives only in the matcher and is not written anywhere.
  if (gTIni) matcher->Save(*gTIni);
  LoadGeneral();
}

void TOptionsPage::DeletePattern(TRegMatcher* matcher, QListWidget* list) {
  if (!matcher) return;
  // The item's text is the pattern itself and serves as the key. The list is refilled only after
  // the loop, so the selected items stay valid while it runs, and one save covers them all.
  for (QListWidgetItem* item : list->selectedItems()) matcher->Delete(item->text().toStdString());
  if (gTIni) matcher->Save(*gTIni);
  LoadGeneral();
}

}  // namespace skerry
