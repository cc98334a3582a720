#pragma once

// The image viewer: a child window of the main window that shows one picture
// (a downloaded article's file, a file of the directory scanner or its match,
// or an index file of the index view). JPEG files are decoded with libjpeg,
// every other picture format with Qt's readers. Large pictures are shown
// scaled to the window; "F" or a double click switches between that and
// 100 % with scroll bars. From the viewer the user deletes the file (shortcut
// "Delete file"), kills it ("K"), feeds the article to one of the group's
// plug-ins (shortcuts "Feed to 1st plugin" ...) and scrolls with the keys.

#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/viewer/ImageDecode.h"

class QLabel;

namespace skerry {

class TArticle;
class TArtList;
class TFileItem;
class TGroup;
class TImageView;
class TMainHost;

// The size a viewer window takes for a picture the first time it shows it:
// the picture's size plus the window frame, within the main window's client
// area less 6 pixels each way. Fitted, a larger picture is shrunk to that room
// (keeping its proportions); at 100 % a scroll bar that one side needs takes
// room on the other.
QSize ViewerWindowSize(QSize picture, QSize area, QSize frame, int scrollBarExtent, bool fit);

class TfrmJPEGWin : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmJPEGWin(TMainHost* host, QWidget* parent = nullptr);
  ~TfrmJPEGWin() override;

  // A new viewer as a child window of the host's frame (a window of its own
  // without a host).
  static TfrmJPEGWin* Create(TMainHost* host);

  // The three ways to show a picture.
  void ViewFile(const QString& path);
  // The article's file in the group's download directory (under the article lock).
  void ViewArticle(TArtList* list, TArticle* article);
  // A file of the directory scanner (match: its match instead of the file
  // itself). When the viewer deletes the file (or kills it) it calls
  // `deleted` with true for the item's own file, false for its match.
  void ViewFileItem(TGroup* group, const TFileItem& item, bool match, std::function<void(bool ownFile)> deleted);

  // Shows "Error "<message>" displaying file "<path>"!" instead of the picture.
  void ShowError(const QString& message);

  // The viewer that started loading a picture last; none after it closed.
  static TfrmJPEGWin* Current();

  QString Path() const { return path_; }
  bool Loading() const { return loading_; }
  bool HasImage() const;
  QSize PictureSize() const;  // at 100 %
  QString MessageText() const;
  TImageView* View() const { return view_; }
  // Fit to the window, or 100 % with scroll bars.
  void SetFit(bool fit);

 signals:
  // A load has ended (with a picture, an error, or both).
  void loaded();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Load(const QString& path);
  void StartDecode(QSize fit);
  void Decoded(int request, const TDecodedImage& result);
  void FitWindow();
  bool HandleKey(QKeyEvent* e);
  // Deletes the shown file; false (and the viewer stays) when it cannot be deleted.
  // With killCheck a kill check starts on the article's list first.
  bool DeleteShown(bool notifyPlugins, bool killCheck);
  void Kill();
  void FeedPlugin(int k, Qt::KeyboardModifiers modifiers);
  void Forget();
  // Whether the article is still one of its list's (the list may have closed).
  bool ArticleValid() const;
  std::vector<std::string> GroupPlugins() const;

  TMainHost* host_;
  QString path_;
  TArtList* list_ = nullptr;
  TArticle* article_ = nullptr;
  TGroup* group_ = nullptr;
  std::string itemMatchPath_;  // for a scanner item: the item's match path
  std::function<void(bool)> itemDeleted_;
  TImageView* view_ = nullptr;
  QLabel* Label1 = nullptr;     // "Loading image, please wait..." or the error
  QLabel* lblMessage_ = nullptr;  // a damaged picture's error above what could be shown
  QThreadPool pool_;
  int request_ = 0;
  bool loading_ = false;
  bool sizing_ = false;
  bool decodingFiner_ = false;
};

}  // namespace skerry
