#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QMenu;
class QPlainTextEdit;

namespace skerry {

class TMainHost;

// A child window showing the text of an article (a text posting, or one whose
// decoding failed): a read-only text with the menu "Article" (merged into the
// main menu bar while the window is active) and the same items as its popup
// menu: "Save As ...", "Select All", "Copy".
class TfrmArticleWin : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmArticleWin(TMainHost* host, QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const;
  // Where "Save As ..." starts, and the name it proposes (with ".txt" added).
  void SetDefaultDirectory(const QString& dir) { defaultDir_ = dir; }
  void SetDefaultFileName(const QString& name) { defaultName_ = name; }
  // The name the save dialog proposes: the default name + ".txt", or "Unnamed".
  QString SuggestedFileName() const;

  QMenu* ArticleMenu() const { return mniArticle_; }
  QMenu* PopupMenu() const { return pmnMenu_; }
  QPlainTextEdit* Memo() const { return memo_; }

  // "Save As ...": asks the main window's save dialog for a name and writes
  // every line followed by a line end; an error is shown to the user.
  void SaveAs();
  // Writes the text to a file; false with the reason when it could not.
  bool SaveTo(const QString& path, QString* error) const;
  void SelectAll();
  // Copies the selection; with nothing selected the clipboard stays as it is.
  void Copy();

  // The action the shortcut table gives a key (2 close the window, 5 show the
  // popup menu; 0 none). By default Esc and F10, the table's defaults.
  using TShortCutLookup = std::function<int(const QKeyEvent&)>;
  static void SetShortCutLookup(TShortCutLookup lookup);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool HandleKey(const QKeyEvent& e);

  TMainHost* host_;
  QPlainTextEdit* memo_;
  QMenu* mniArticle_;
  QMenu* pmnMenu_;
  QString defaultDir_, defaultName_;
};

}  // namespace skerry
