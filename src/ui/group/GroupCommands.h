#pragma once

// The group window's commands on its selected rows: the popup menu and its copy in
// "&Articles", the letter keys, the configurable shortcut keys and the double click;
// marking for download with the thread rules, priorities, read marks, and the file and
// article tools (execute, delete, properties, find index, kill and want, swapping the
// file set and part numbers, editing the subject and the download directory, feeding
// plug-ins). The rules themselves are plain functions (MarkLogic.h, ArticleTools.h);
// this class wires them to the window.

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

class QAction;
class QKeyEvent;
class QMenu;
class QWidget;

namespace skerry {

class TArticle;
class TArtList;
class TfrmGroupWin;

class TGroupCommands : public QObject {
  Q_OBJECT
 public:
  explicit TGroupCommands(TfrmGroupWin* window);

  // Adds the popup menu's items to `menu`: the popup itself (no suffix) or the copy in
  // "&Articles", whose item names end in `suffix`; both run the same commands.
  void AddItems(QMenu* menu, const QString& suffix);
  // Popup preparation: a right click with one row selected selects the clicked row;
  // the items are enabled, and the default one chosen, for the first selected row.
  void PreparePopup(bool byMouse);
  // Prepares the popup menu and opens it at a global position.
  void ShowPopup(const QPoint& global, bool byMouse);
  // A key pressed in the grid: the shortcut table's actions, then the letter keys.
  // True when it ran a command.
  bool GridKey(QKeyEvent* e);
  // The double click rule on a cell (rows and columns from 0).
  void DoubleClick(int row, int column);

  // ---- the commands, on the current selection
  void Mark();
  void Unmark();
  void Clear();
  // Menu tag -1..3.
  void Priority(int tag);
  void MarkRead(bool read);
  void MarkAll(bool read);
  void Execute();
  void Delete();
  void Properties();
  void FindIndex();
  void KillOrWant(bool want);
  void SwapFilePart();
  void EditSubject();
  void DownloadDirectory();
  // Feeds the selected articles to the group's k-th plug-in (k from 0).
  void FeedPlugin(int k, uint8_t shiftState);

  // Whether a command is running (a question of it may be open).
  bool Running() const { return running_ > 0; }

  // The input box of "Edit subject" and "Download directory": caption, prompt and the
  // value shown, changed to the answer; false when cancelled. Tests answer it.
  using TInputBox = std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& value)>;
  static void SetInputBox(TInputBox box);

 private:
  // The selected rows' articles in row order (none beyond the rows).
  std::vector<TArticle*> Selected() const;
  TArticle* FirstSelected() const;
  // Whether the command may go on after a question: the window still shows its list.
  bool Alive(TArtList* list) const;
  void Redraw();
  // After a command that may make the selected rows leave the view: the row after the
  // last selected one becomes the selection and the window rebuilds its rows.
  void SelectNextAndRebuild();
  QAction* Item(const char* name) const;

  TfrmGroupWin* w_;
  QMenu* popup_ = nullptr;
  int running_ = 0;
};

}  // namespace skerry
