#pragma once

// The index view: a small window that stays on top of the others, lists the
// index files found for a posting (Find Index of the group window) and
// opens the chosen one. One for the whole program.

#include <QPoint>
#include <QWidget>
#include <string>

#include "filecheck/FileList.h"

class QListWidget;
class QPushButton;

namespace skerry {

class TArticle;
class TArtList;
class TMainHost;

class TfrmIndexView : public QWidget {
  Q_OBJECT
 public:
  // The program's index view, created on first use as a tool window of `owner`.
  static TfrmIndexView* Instance(QWidget* owner = nullptr);
  explicit TfrmIndexView(QWidget* owner = nullptr);
  ~TfrmIndexView() override;

  // For an article whose file name holds ".jp", ".zip" or ".enc": shows the
  // window and searches the group's places for the article's index files.
  // `host` opens the viewers and shows the search's status texts.
  void FindIndex(TMainHost* host, TArtList* list, TArticle* article);

  QListWidget* List() const { return lsxIndices; }
  QPushButton* ViewButton() const { return btnView; }
  bool Searching() const { return searching_; }
  // The search text of the last FindIndex (the article's subject).
  const std::string& SearchText() const { return subject_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Search();
  void View();
  void Status(const QString& text);

  QListWidget* lsxIndices = nullptr;
  QPushButton* btnView = nullptr;
  TMainHost* host_ = nullptr;
  TCheckPlaces places_;
  std::string subject_;
  bool internalViewer_ = false;
  bool searching_ = false;
  int generation_ = 0;
  QPoint place_{-1, -1};  // left, top; -1 until first closed
};

}  // namespace skerry
