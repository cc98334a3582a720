/*
 * Carries out the group window's commands on the selected articles, whether they come from a menu,
 * a key or a double click. The entry points AddItems, GridKey and DoubleClick lead to the same
 * command methods, which collect the selected rows, read or change articles under the list's
 * article lock, and then repaint the grid or have its rows rebuilt. Questions and messages run the
 * event loop, so a command counts itself in running_ while it shows one and asks Alive() before it
 * touches the list again. Locks are released before a dialog is opened.
 */
#include "ui/group/GroupCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <set>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/SubjectParser.h"
#include "filecheck/PartCheck.h"
#include "filters/KillCheck.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "plugins/Plugin.h"
#include "plugins/PluginRun.h"
#include "ui/common/Help.h"
#include "ui/common/KeyAction.h"
#include "ui/common/KillDialog.h"
#include "ui/group/ArticleTools.h"
#include "ui/group/GridCells.h"
#include "ui/group/GroupWin.h"
#include "ui/group/MarkLogic.h"
#include "ui/viewer/IndexView.h"
#include "ui/viewer/JPEGWin.h"
#include "ui/viewer/OpenFile.h"

namespace skerry {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Follows symbolic links, as stat() does. `readOnly` is written only when the result is true, so
// the caller sets it beforehand. A file of mode 0444 counts as read-only even for a user whom
// access() would let write.
bool IsRegularFile(const std::string& path, bool* readOnly = nullptr) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (readOnly) *readOnly = !(st.st_mode & S_IWUSR) || ::access(path.c_str(), W_OK) != 0;
  return true;
}

// Returns a reference to the one stored function, so that SetInputBox can replace it for all
// windows. The default writes `value` only on OK; a cancelled question leaves it as it was.
TGroupCommands::TInputBox& InputBox() {
  static TGroupCommands::TInputBox box = [](QWidget* parent, const QString& caption, const QString& prompt,
                                            QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
  };
  return box;
}

// The popup menu's items: object name, caption; an empty name is a separator.
struct TPopupItem {
  const char* name;
  const char* caption;
};
// AddItems finds the command by these names. A new entry needs a branch there too: without one its
// std::function stays empty, and choosing the item would throw std::bad_function_call.
const TPopupItem kPopupItems[] = {
    {"mniMark", "&Mark for Download"},       {"mniUnMark", "&Unmark"},
    {"mniClear", "&Clear ALL marks"},        {"mniPriority", "&Priority Level ..."},
    {"", ""},                                {"mniExecute", "&Execute File"},
    {"mniDelete", "&Delete File"},           {"", ""},
    {"mniFindIndex", "&Find Index ..."},     {"mniKill", "&Kill ..."},
    {"mniWant", "&Want .."},                 {"", ""},
    {"mniMarkRead", "Mark as &Read"},        {"mniMarkAllAsRead", "Mark &ALL as Read"},
    {"mniMarkUnread", "Mark as U&nread"},    {"mniMarkALLasUnread", "Mark ALL as Unread"},
    {"", ""},                                {"mniSwapFilePart", "&Swap file set / part"},
    {"mniEditSubject", "&Edit subject ..."}, {"mniDownloadDir", "Download d&irectory ..."},
    {"", ""},                                {"mniProperties", "Pr&operties ..."},
};
// Runs parallel to kPriorityTags: entry k gets tag k, so "mniPriority0" at index 3 goes with tag
// 0. Change both tables together.
const TPopupItem kPriorityItems[] = {
    {"mniPriority3", "+&3 (Highest)"}, {"mniPriority2", "+&2 (Higher)"}, {"mniPriority1", "+&1 (High)"},
    {"mniPriority0", "&0 (Normal)"},   {"mniPriorityNeg", "&-1 (Low)"},
};
const int kPriorityTags[] = {3, 2, 1, 0, -1};
constexpr int kHelpPopup = 18, kHelpPriority = 20;

// A command in progress: the window does not close under it (a question it shows runs
// the event loop).
struct TRunning {
  // A count and not a flag, because a command can start while another one's question is open: the
  // inner one takes it from 1 to 2 and back, and the outer one still counts.
  explicit TRunning(int& n) : n_(n) { ++n_; }
  ~TRunning() { --n_; }
  int& n_;
};

}  // namespace

// An empty function brings back the standard dialog, so the stored one can be called without a
// test.
void TGroupCommands::SetInputBox(TInputBox box) {
  if (box)
    InputBox() = std::move(box);
  else
    InputBox() = [](QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
      bool ok = false;
      const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
      if (ok) value = answer;
      return ok;
    };
}

// The window is also the QObject parent and deletes this object with itself, so w_ stays valid for
// as long as commands can run.
TGroupCommands::TGroupCommands(TfrmGroupWin* window) : QObject(window), w_(window) {}

// ---------------------------------------------------------------- menus

void TGroupCommands::AddItems(QMenu* menu, const QString& suffix) {
  // Only the menu built without a suffix becomes popup_, the one that Item, PreparePopup and
  // ShowPopup work on. Other menus pass a suffix to keep their object names distinct.
  if (suffix.isEmpty()) popup_ = menu;
  for (const TPopupItem& item : kPopupItems) {
    if (!*item.name) {
      menu->addSeparator();
      continue;
    }
    const std::string_view name(item.name);
    if (name == "mniPriority") {
      QMenu* sub = menu->addMenu(QString::fromUtf8(item.caption));
      // The submenu and the action that opens it are two objects; "Menu" at the end keeps their
      // names apart.
      sub->setObjectName(QString::fromUtf8(item.name) + suffix + "Menu");
      sub->setProperty(kHelpContextProperty, kHelpPriority);
      sub->menuAction()->setObjectName(QString::fromUtf8(item.name) + suffix);
      for (size_t k = 0; k < std::size(kPriorityItems); ++k) {
        QAction* a = sub->addAction(QString::fromUtf8(kPriorityItems[k].caption));
        a->setObjectName(QString::fromUtf8(kPriorityItems[k].name) + suffix);
        const int tag = kPriorityTags[k];
        a->setData(tag);
        // The menu sets the level and no more; the digit keys in GridKey may mark the rows as
        // well.
        connect(a, &QAction::triggered, this, [this, tag] { Priority(tag); });
      }
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(item.caption));
    a->setObjectName(QString::fromUtf8(item.name) + suffix);
    std::function<void()> run;
    if (name == "mniMark") run = [this] { Mark(); };
    else if (name == "mniUnMark") run = [this] { Unmark(); };
    else if (name == "mniClear") run = [this] { Clear(); };
    else if (name == "mniExecute") run = [this] { Execute(); };
    else if (name == "mniDelete") run = [this] { Delete(); };
    else if (name == "mniFindIndex") run = [this] { FindIndex(); };
    else if (name == "mniKill") run = [this] { KillOrWant(false); };
    else if (name == "mniWant") run = [this] { KillOrWant(true); };
    else if (name == "mniMarkRead") run = [this] { MarkRead(true); };
    else if (name == "mniMarkAllAsRead") run = [this] { MarkAll(true); };
    else if (name == "mniMarkUnread") run = [this] { MarkRead(false); };
    else if (name == "mniMarkALLasUnread") run = [this] { MarkAll(false); };
    else if (name == "mniSwapFilePart") run = [this] { SwapFilePart(); };
    else if (name == "mniEditSubject") run = [this] { EditSubject(); };
    else if (name == "mniDownloadDir") run = [this] { DownloadDirectory(); };
    else if (name == "mniProperties") run = [this] { Properties(); };
    // `run` is captured by value because the local variable is gone when the action is triggered.
    connect(a, &QAction::triggered, this, [run] { run(); });
  }
  if (suffix.isEmpty()) menu->setProperty(kHelpContextProperty, kHelpPopup);
}

// Null before AddItems has built the popup menu or when no action has that name; callers test for
// it.
QAction* TGroupCommands::Item(const char* name) const {
  return popup_ ? popup_->findChild<QAction*>(QString::fromUtf8(name)) : nullptr;
}

void TGroupCommands::PreparePopup(bool byMouse) {
  if (!popup_ || !w_->list_) return;
  TGridView* grid = w_->grid_;
  int first = -1, last = -1;
  const bool selected = grid->Selection(first, last);
  const int clicked = grid->ClickedRow();
  const int top = grid->TopRow();
  // The clicked row may have scrolled away or dropped out of the list since the click. With top
  // row 10 and 20 visible rows, 10 to 30 pass, as long as the row still exists.
  const bool onScreen = clicked >= top && clicked <= top + grid->VisibleRows() && clicked < w_->model_->RowCount();
  // A right click moves a single selection to the row under the mouse.
  if (byMouse && clicked >= 0 && onScreen && (!selected || first == last) && clicked != first) grid->SelectRow(clicked);

  // Read after the selection may have moved, so the state belongs to the row under the mouse.
  // Without an article `state` keeps its defaults and the items that depend on it are disabled.
  TArticle* a = FirstSelected();
  TPopupState state;
  if (a) {
    // The namespace is needed: the member DownloadDirectory() would otherwise hide the free
    // function.
    const std::string dir = skerry::DownloadDirectory(*w_->group_);
    std::string path;
    {
      // The lock covers building the path but not the file check, so that a slow disk does not
      // hold up writers. It is taken again for PopupState.
      TReadLock art(w_->list_->ArtLock());
      path = a->ExistPath(dir);
    }
    const bool exists = IsRegularFile(path);
    const int column = grid->ClickedColumn();
    const bool nameColumn = column >= 0 && column < static_cast<int>(w_->letters_.size()) &&
                            w_->letters_[static_cast<size_t>(column)] == 'N';
    TReadLock art(w_->list_->ArtLock());
    state = PopupState(a, exists, nameColumn);
  }
  auto enable = [this](const char* name, bool on) {
    if (QAction* item = Item(name)) item->setEnabled(on);
  };
  enable("mniMark", state.mark);
  enable("mniUnMark", state.unmark);
  enable("mniExecute", state.execute);
  enable("mniDelete", state.erase);
  enable("mniEditSubject", state.editSubject);
  enable("mniFindIndex", state.findIndex);
  const bool killing = KillDialogAvailable();
  enable("mniKill", killing);
  enable("mniWant", killing);
  QAction* def = nullptr;
  switch (state.defaultItem) {
    case TPopupState::kMark: def = Item("mniMark"); break;
    case TPopupState::kUnmark: def = Item("mniUnMark"); break;
    case TPopupState::kExecute: def = Item("mniExecute"); break;
    default: break;
  }
  // With no default item `def` is null, which clears the default left from the previous opening.
  popup_->setDefaultAction(def);
}

void TGroupCommands::ShowPopup(const QPoint& global, bool byMouse) {
  if (!popup_ || w_->closing_) return;
  PreparePopup(byMouse);
  // popup() returns at once, unlike exec(), so no command is in progress while the menu is open.
  popup_->popup(global);
}

// ---------------------------------------------------------------- keys and mouse

bool TGroupCommands::GridKey(QKeyEvent* e) {
  if (w_->closing_ || !w_->list_) return false;
  // Configured shortcuts come first; what they leave is tried as a plain letter or digit. True
  // tells the caller that the key is used up, even if the command found nothing to do.
  const int action = ShortcutAction(*e);
  switch (action) {
    case kScMark: {
      int first = -1, last = -1;
      if (!w_->grid_->Selection(first, last)) return true;
      // Passing the name column makes DoubleClick execute a file that exists even if the article
      // is not flagged as downloaded. Without that column, column 0 stands in.
      const size_t n = w_->letters_.find('N');
      DoubleClick(first, n == std::string::npos ? 0 : static_cast<int>(n));
      return true;
    }
    case kScDelete:
      Delete();
      return true;
    case kScFind:
      if (w_->host_) w_->host_->FocusFilterBox();
      return true;
    case kScPopup: {
      int first = -1, last = -1;
      TGridView* grid = w_->grid_;
      const int columns = static_cast<int>(w_->letters_.size());
      // The menu opens at the third column or, with fewer, at the last one: two columns give index
      // 1. Without a selection the rectangle is invalid and the key just beeps.
      const QRect cell = grid->Selection(first, last) && columns > 0 ? grid->CellRect(first, std::min(2, columns - 1))
                                                                    : QRect();
      if (cell.isValid() && grid->viewport()->rect().contains(cell.center())) {
        ShowPopup(grid->viewport()->mapToGlobal(cell.center()), false);
      } else {
        Ui().shell->Beep();
      }
      return true;
    }
    case kScPlugin1:
    case kScPlugin1 + 1:
    case kScPlugin1 + 2:
    case kScPlugin1 + 3:
      // The four consecutive codes become the plugin indexes 0 to 3.
      FeedPlugin(action - kScPlugin1, PluginShiftState(e->modifiers()));
      return true;
    default:
      break;  // context help and closing are not the grid's
  }
  // Shift is not in this list, since "+" may need it and the letters are compared in upper case
  // anyway.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = e->text();
  if (text.size() != 1) return false;
  // A character outside Latin-1 becomes 0 here and ends in the default branch.
  const char c = static_cast<char>(text.at(0).toUpper().toLatin1());
  switch (c) {
    case '+':
    case '1': Priority(1); break;
    case '-': Priority(-1); break;
    case '0': Priority(0); break;
    case '2': Priority(2); break;
    case '3': Priority(3); break;
    case 'C': Clear(); break;
    case 'D': Delete(); break;
    case 'E': Execute(); break;
    case 'F':
    case 'I': FindIndex(); break;
    case 'K': KillOrWant(false); break;
    case 'M': Mark(); break;
    case 'N': MarkRead(false); break;
    case 'O':
    case 'P': Properties(); break;
    case 'R': MarkRead(true); break;
    case 'U': Unmark(); break;
    case 'W': KillOrWant(true); break;
    default: return false;
  }
  // A priority digit on rows that are neither marked nor downloaded marks them too.
  if (c == '-' || (c >= '0' && c <= '3')) {
    const std::vector<TArticle*> rows = Selected();
    if (!rows.empty() && w_->list_ && !AnyMarkedOrDownloaded(*w_->list_, rows)) Mark();
  }
  return true;
}

// `row` and `column` only choose the command; the command itself acts on the selection, so the row
// should be selected already. A marked article whose file exists is executed from the name column
// but unmarked from the subject column, unless it is also downloaded.
void TGroupCommands::DoubleClick(int row, int column) {
  TArtList* list = w_->list_;
  TArticle* a = w_->model_->Row(row);
  if (!list || !a || w_->closing_ || column < 0 || column >= static_cast<int>(w_->letters_.size())) return;
  uint32_t flags;
  int state;
  {
    // Copies what the decision needs and lets the lock go before the command runs, as Execute
    // takes it itself and may show a message.
    TReadLock art(list->ArtLock());
    flags = a->FFlags;
    state = a->ExistState();
  }
  const bool nameColumn = w_->letters_[static_cast<size_t>(column)] == 'N';
  if (((flags & afDownloaded) || nameColumn) && state != 0)
    Execute();
  else if (flags & afMarked)
    Unmark();
  else
    Mark();
}

// ---------------------------------------------------------------- helpers

std::vector<TArticle*> TGroupCommands::Selected() const {
  std::vector<TArticle*> rows;
  w_->SelectedArticles(rows);
  return rows;
}

// Null when nothing is selected, so callers test the result.
TArticle* TGroupCommands::FirstSelected() const {
  int first = -1, last = -1;
  return w_->grid_->Selection(first, last) ? w_->model_->Row(first) : nullptr;
}

// Compares the pointer without following it, so it may be asked about a list that is already gone.
// Ask it after anything that can run the event loop and before using the list or its articles.
bool TGroupCommands::Alive(TArtList* list) const { return !w_->closing_ && w_->list_ == list && list; }

// Only schedules a repaint of the rows as they are; rows that enter or leave the view need
// PostListChanged.
void TGroupCommands::Redraw() { w_->grid_->viewport()->update(); }

void TGroupCommands::SelectNextAndRebuild() {
  int first = -1, last = -1;
  // Moves the selection below the block before the rebuild, since the selected rows are about to
  // leave the view. With rows 4 to 6 selected it goes to row 7; at the end of the list it stays
  // put.
  if (w_->grid_->Selection(first, last) && last + 1 < w_->model_->RowCount()) w_->grid_->SelectRow(last + 1);
  w_->PostListChanged();
}

// ---------------------------------------------------------------- marking

void TGroupCommands::Mark() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty()) return;
  bool threadMode = false;
  if (AnyMultiPart(*list, rows)) {
    // The question appears only if the group does not mark parts automatically; the answer decides
    // whether whole files are marked.
    threadMode = w_->group_->HasFlag(kGfAutoMarkParts) || Ui().dialogs->ConfirmYesNo(kMultiPartQuestion);
    if (!Alive(list)) return;
  }
  // One row marked on its own counts as a request to view it; several rows, or all the parts of a
  // file, do not.
  const bool viewRequested = rows.size() == 1 && !threadMode;
  // A cancelled question stops the walk; what it marked so far stays marked and is
  // shown and handed to the connections all the same.
  MarkRows(*list, rows, threadMode, viewRequested);
  if (!Alive(list)) return;
  Redraw();
  list->NotifyOthers(w_);
  if (gArtListList) gArtListList->Dispatch();
  std::string drive;
  int64_t needed = 0, freeKB = 0;
  // Comes last because it only warns: the marks are already set and dispatched, and the open
  // message holds nothing up.
  if (gArtListList && gArtListList->CheckDiskSpace(drive, needed, freeKB))
    Ui().dialogs->Warning(DiskSpaceWarning(drive, needed, freeKB));
}

void TGroupCommands::Unmark() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty()) return;
  UnmarkRows(*list, rows);
  if (!Alive(list)) return;
  // In the marked view the rows just unmarked no longer belong, so the rows are rebuilt; in other
  // views their colours change and a repaint is enough.
  if (w_->viewMode_ == kViewMarked)
    SelectNextAndRebuild();
  else
    Redraw();
  list->NotifyOthers(w_);
}

// Works on the whole list and not on the selection, hence the question, which kGfNoConfirmations
// suppresses.
void TGroupCommands::Clear() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  if (!list) return;
  if (!(gGlobalFlags & kGfNoConfirmations) && !Ui().dialogs->ConfirmYesNo("Clear ALL \"marked for download\" flags?"))
    return;
  if (!Alive(list)) return;
  list->ClearMarks();
  if (w_->viewMode_ == kViewMarked)
    w_->PostListChanged();
  else
    Redraw();
  list->NotifyOthers(w_);
}

void TGroupCommands::Priority(int tag) {
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty() || tag < -1 || tag > 3) return;
  // The level shows only on marked rows.
  if (SetPriority(*list, rows, static_cast<uint8_t>(tag + 2))) Redraw();
}

void TGroupCommands::MarkRead(bool read) {
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty()) return;
  SetRead(*list, rows, read, (w_->group_->HideFlags & afSecondaryPart) != 0);
  // Rows leave the view when they become read in a group that hides read articles, or unread in
  // one that shows read ones.
  const bool leaves = read ? (w_->group_->HideFlags & afRead) != 0 : (w_->group_->ShowFlags & afRead) != 0;
  if (leaves)
    SelectNextAndRebuild();
  else
    Redraw();
  list->NotifyOthers(w_);
  if (gArtListList) gArtListList->SetDirty();
}

void TGroupCommands::MarkAll(bool read) {
  TRunning running(running_);
  TArtList* list = w_->list_;
  if (!list) return;
  if (!(gGlobalFlags & kGfNoConfirmations) &&
      !Ui().dialogs->ConfirmYesNo(read ? "Mark ALL articles as read?" : "Mark ALL articles as unread?"))
    return;
  if (!Alive(list)) return;
  if (read)
    list->MarkAllRead();
  else
    list->MarkAllUnread();
  // Either flag makes the view depend on the read state, so both are tested whatever the
  // direction. The selection is not moved first, as the change is not limited to the selected
  // rows.
  if ((w_->group_->ShowFlags | w_->group_->HideFlags) & afRead)
    w_->PostListChanged();
  else
    Redraw();
  list->NotifyOthers(w_);
}

// ---------------------------------------------------------------- file and article tools

void TGroupCommands::Execute() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list) return;
  const std::string dir = skerry::DownloadDirectory(*w_->group_);
  for (TArticle* a : rows) {
    // Tested for each row, because opening the previous file may have let the window close or
    // change its list.
    if (!Alive(list)) return;
    std::string path;
    {
      TReadLock art(list->ArtLock());
      // An article with no file recorded leaves the path empty and is skipped without a message,
      // so a mixed selection still opens the files there are.
      if (a->ExistState() != 0) path = a->ExistPath(dir);
    }
    if (path.empty()) continue;
    if (!IsRegularFile(path)) {
      std::string message;
      {
        TReadLock art(list->ArtLock());
        message = MissingFileMessage(*a, path);
      }
      Ui().dialogs->Information(message);
      // The first missing file ends the command, so a large selection does not bring up one
      // message after another. A file that fails to open ends it too.
      return;
    }
    // The internal viewer takes the article and the loop goes on to the next row; other files go
    // to the desktop's program.
    if (UseInternalViewer(w_->group_->HasFlag(kGfInternalJpg), path)) {
      TfrmJPEGWin::Create(w_->host_)->ViewArticle(list, a);
      continue;
    }
    if (!OpenWithDesktop(path)) return;
  }
}

void TGroupCommands::Delete() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list) return;
  const std::string dir = skerry::DownloadDirectory(*w_->group_);
  struct TFile {
    TArticle* article;
    std::string path;
  };
  // Holds an entry per row, while `distinct` holds the paths. Two parts of a.jpg and one of b.jpg
  // make three entries but n = 2, the number the question gives.
  std::vector<TFile> files;
  std::set<std::string> distinct;
  int n = 0, readOnly = 0;
  std::string onePath;
  for (TArticle* a : rows) {
    std::string path;
    {
      TReadLock art(list->ArtLock());
      path = a->ExistPath(dir);
    }
    bool ro = false;
    if (!IsRegularFile(path, &ro)) continue;
    files.push_back({a, path});
    // The parts of one file on several rows are one file.
    if (!distinct.insert(path).second) continue;
    ++n;
    if (ro) ++readOnly;
    if (onePath.empty()) onePath = path;
  }
  if (n == 0) {
    Ui().shell->Beep();
    return;
  }
  if (!(gGlobalFlags & kGfNoConfirmations) && !Ui().dialogs->ConfirmYesNo(DeleteQuestion(n, readOnly, onePath)))
    return;
  if (!Alive(list)) return;
  const auto plugins = static_cast<std::vector<std::string>>(w_->group_->Plugins);
  std::set<std::string> deleted;
  for (const TFile& f : files) {
    // True for the first entry with this path: the file is deleted and the plugins are told once,
    // while the existence state is cleared for each article that refers to it.
    const bool first = deleted.insert(f.path).second;
    if (first && !DeleteLocalFile(f.path)) {
      Ui().dialogs->Error("Unable to delete " + f.path + "!");
      // Stops at the first failure; articles handled before it keep their cleared state, and the
      // rest stay as they were.
      break;
    }
    {
      // Held for this one change, so that the plugins and the notification below run without the
      // lock.
      TWriteLock art(list->ArtLock());
      f.article->ClearExistence();
    }
    if (first && gPlugList && !plugins.empty()) {
      const size_t slash = f.path.rfind('/');
      // Splits "/dl/a/b.jpg" into "/dl/a/" and "b.jpg"; the directory keeps its slash.
      gPlugList->FileDelete(plugins, w_->group_->Name, f.path.substr(0, slash + 1), f.path.substr(slash + 1));
    }
    list->NotifyArticle(f.article);
  }
  Redraw();
}

void TGroupCommands::Properties() {
  TArtList* list = w_->list_;
  TArticle* a = FirstSelected();
  if (!list || !a) return;
  std::vector<TServerColumn> servers;
  // A server index beyond the known names gets an empty name, so its column is still passed on.
  for (int index : w_->servers_)
    servers.push_back({index < static_cast<int>(w_->serverNames_.size()) ? w_->serverNames_[static_cast<size_t>(index)]
                                                                          : std::string(),
                       index});
  std::string text;
  {
    TReadLock art(list->ArtLock());
    text = PropertiesText(*a, w_->group_->Name, skerry::DownloadDirectory(*w_->group_), servers,
                          S(DateText(a->FDate)));
  }
  // Counted only from here, since nothing before the message runs the event loop. The text was
  // built under the lock, so the article is not needed while the message is open.
  TRunning running(running_);
  Ui().dialogs->Information(text);
}

void TGroupCommands::FindIndex() {
  TArtList* list = w_->list_;
  TArticle* a = FirstSelected();
  if (!list || !a) return;
  TfrmIndexView::Instance(w_->window())->FindIndex(w_->host_, list, a);
}

void TGroupCommands::KillOrWant(bool want) {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list) return;
  // The popup menu disables both items in this case, but the K and W keys come here directly.
  if (!KillDialogAvailable()) {
    Ui().shell->Beep();
    return;
  }
  TKillRequest request;
  request.want = want;
  {
    TReadLock art(list->ArtLock());
    // File names are collected from all rows that have one, but subject and sender hold a single
    // value: the last row that has one wins.
    for (const TArticle* a : rows) {
      if (const std::string_view name = a->DisplayName(); !name.empty()) request.fileNames.push_back(EscapePattern(name));
      if (!a->FSubject.empty()) request.subject = EscapePattern(a->GetSubject());
      if (!a->FFrom.empty()) request.sender = EscapePattern(a->FFrom.view());
    }
  }
  if (RunKillDialog(w_, request) && Alive(list)) TKillCheck::Start(list);
}

void TGroupCommands::SwapFilePart() {
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty()) return;
  {
    TWriteLock art(list->ArtLock());
    // The block ends the exclusive lock before the part check starts on the changed numbers.
    for (TArticle* a : rows) a->SwapSetAndPart();
  }
  TPartCheck::Start(list, false);
}

void TGroupCommands::EditSubject() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.size() != 1) return;
  TArticle* a = rows.front();
  QString value;
  {
    TReadLock art(list->ArtLock());
    // A marked article is not edited. This is tested again after the question, because the lock is
    // not held while the user types.
    if (a->FFlags & afMarked) return;
    value = Q(a->GetSubject());
  }
  if (!InputBox()(w_, "Edit the article subject", "Subject:", value) || !Alive(list)) return;
  const std::string text = S(value);
  {
    TWriteLock art(list->ArtLock());
    // As it is now: marked meanwhile (a want list), or the same subject, changes nothing.
    if ((a->FFlags & afMarked) || text == a->GetSubject()) return;
    // The file name and both flags came from the old subject. They are reset before parsing, so
    // that nothing of them remains if the new subject has no file name or part number.
    a->FFileName = TSharedString();
    a->FFlags &= ~(afTokenized | afMultiPart);
    ParseSubject(*a, text);
  }
  TPartCheck::Start(list, false);
  Redraw();
}

void TGroupCommands::DownloadDirectory() {
  TRunning running(running_);
  TArtList* list = w_->list_;
  const std::vector<TArticle*> rows = Selected();
  if (!list || rows.empty()) return;
  QString value;
  {
    TReadLock art(list->ArtLock());
    // The first row provides the proposal; the answer then goes to all selected rows.
    value = Q(ProposedSubDir(*rows.front()));
  }
  if (!InputBox()(w_, "Download directory for the selected articles", Q(skerry::DownloadDirectory(*w_->group_)),
                  value) ||
      !Alive(list))
    return;
  // An answer with nothing usable in it gives an empty subdirectory, which is still applied; only
  // cancelling leaves the articles as they are.
  const std::string subDir = CleanDownloadSubDir(S(value));
  {
    TWriteLock art(list->ArtLock());
    for (TArticle* a : rows) ApplySubDir(a, subDir);
  }
  Redraw();
}

void TGroupCommands::FeedPlugin(int k, uint8_t shiftState) {
  TArtList* list = w_->list_;
  const auto plugins = static_cast<std::vector<std::string>>(w_->group_->Plugins);
  // `k` counts within the group's own plugins: with two of them, indexes 2 and 3 do nothing.
  if (!list || k < 0 || static_cast<int>(plugins.size()) <= k || !gPlugList) return;
  TPlugin* plugin = gPlugList->Get(plugins[static_cast<size_t>(k)]);
  if (!plugin || !plugin->FeedArticle) return;
  const std::vector<TArticle*> rows = Selected();
  if (rows.empty()) return;
  // Passes the lock itself and does not hold it here, leaving the locking to FeedArticles.
  FeedArticles(list->ArtLock(), rows, plugin, k, skerry::DownloadDirectory(*w_->group_), shiftState);
  Redraw();
}

}  // namespace skerry
