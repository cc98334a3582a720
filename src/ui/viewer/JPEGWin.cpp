/*
 * Shows one picture per window. The View functions record where the file came from and hand its
 * path to Load, which starts a decode on the window's own one-thread pool; the result comes back
 * through the event queue to Decoded, which displays it and sizes the window. A request number
 * ties each result to its decode, so that one overtaken by a newer decode is dropped. Key presses
 * of the window and its child widgets meet in HandleKey, which closes, deletes, kills, feeds a
 * plug-in, scrolls or switches the scaling. The list and article pointers are not owned, so
 * ArticleValid has to confirm them before a key action uses them.
 */
#include "ui/viewer/JPEGWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/Article.h"
#include "filecheck/FileList.h"
#include "filters/KillCheck.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "plugins/Plugin.h"
#include "plugins/PluginRun.h"
#include "ui/common/Help.h"
#include "ui/common/KeyAction.h"
#include "ui/common/KillDialog.h"
#include "ui/common/MainHost.h"
#include "ui/common/ShortCuts.h"
#include "ui/viewer/ImageView.h"
#include "ui/viewer/OpenFile.h"

namespace skerry {

namespace {

// A QPointer becomes null when its widget is destroyed, so Current() cannot return a dangling
// pointer.
QPointer<TfrmJPEGWin>& CurrentViewer() {
  static QPointer<TfrmJPEGWin> current;
  return current;
}

std::string S(const QString& s) { return s.toStdString(); }

QString ErrorText(const QString& message, const QString& path) {
  return QString("Error \"%1\" displaying file \"%2\"!").arg(message, path);
}

}  // namespace

QSize ViewerWindowSize(QSize picture, QSize area, QSize frame, int scrollBarExtent, bool fit) {
  // At least one pixel each way, so that a tiny or empty area still gives a usable size.
  const QSize avail(std::max(1, area.width() - 6), std::max(1, area.height() - 6));
  if (fit) {
    // The picture shrunk to the room there is, so that no empty band remains beside it.
    const QSize room = (avail - frame).expandedTo(QSize(1, 1));
    // scaled() would also enlarge a small picture, which boundedTo undoes. With 990x770 of room,
    // 4000x3000 becomes 990x742, while 100x100 is first scaled to 770x770 and then cut back to
    // 100x100.
    const QSize shown = picture.scaled(room, Qt::KeepAspectRatio).boundedTo(picture);
    return (shown + frame).boundedTo(avail);
  }
  int w = picture.width() + frame.width(), h = picture.height() + frame.height();
  {
    // A horizontal bar adds to the height, which may in turn call for a vertical bar. With no
    // frame, a bar of 16 and 1000x800 available, a 1200x500 picture gives 1000x516 and a 500x900
    // picture gives 516x800.
    const bool wide = w > avail.width();
    if (wide) h += scrollBarExtent;
    if (h > avail.height()) {
      w += scrollBarExtent;
      if (!wide && w > avail.width()) h += scrollBarExtent;
    }
  }
  return QSize(std::min(w, avail.width()), std::min(h, avail.height()));
}

TfrmJPEGWin::TfrmJPEGWin(TMainHost* host, QWidget* parent) : QWidget(parent), host_(host) {
  setProperty(kHelpTopicProperty, QStringLiteral("viewer.html#viewer"));
  setObjectName("frmJPEGWin");
  setAccessibleName("Image viewer");
  // One thread means that decodes of this window run one after the other, and that a newer request
  // can still remove one that is waiting.
  pool_.setMaxThreadCount(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  lblMessage_ = new QLabel(this);
  lblMessage_->setObjectName("lblMessage");
  lblMessage_->setWordWrap(true);
  lblMessage_->setAutoFillBackground(true);
  lblMessage_->setStyleSheet("QLabel { background: #FFFFE1; color: #800000; padding: 2px; }");
  lblMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblMessage_->hide();
  layout->addWidget(lblMessage_);
  view_ = new TImageView(this);
  view_->hide();
  layout->addWidget(view_, 1);
  Label1 = new QLabel("Loading image, please wait...", this);
  Label1->setObjectName("Label1");
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  // The label takes the keyboard focus while the picture area is hidden, so the keys work during
  // loading and after an error.
  Label1->setFocusPolicy(Qt::StrongFocus);
  Label1->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
  layout->addWidget(Label1, 1);
  // Key presses go to the child that has the focus; the filter lets HandleKey see them before the
  // child does.
  for (QObject* o : {static_cast<QObject*>(view_), static_cast<QObject*>(view_->viewport()),
                     static_cast<QObject*>(Label1), static_cast<QObject*>(lblMessage_)})
    o->installEventFilter(this);
  // Asks for another decode only when the shown image is a reduced one and no finer decode is
  // running, since this signal may come repeatedly.
  connect(view_, &TImageView::needsFinerImage, this, [this] {
    if (view_->HasImage() && view_->Image().size() != view_->FullSize() && !decodingFiner_)
      StartDecode(view_->Fit() ? view_->FitTarget() : QSize());
  });
  setFocusProxy(view_);
  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 20);
}

TfrmJPEGWin::~TfrmJPEGWin() {
  // The decoding thread refers to this window: it must be done first.
  pool_.clear();
  // Blocks until a running decode ends. A result it has already queued is discarded by Qt together
  // with its receiver.
  pool_.waitForDone();
  Forget();
}

TfrmJPEGWin* TfrmJPEGWin::Create(TMainHost* host) {
  auto* w = new TfrmJPEGWin(host);
  if (host) {
    host->CreateChild(w);
  } else {
    // Without a host nobody else owns the window, so it deletes itself on closing; a caller must
    // not keep a plain pointer beyond that.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
  }
  return w;
}

TfrmJPEGWin* TfrmJPEGWin::Current() { return CurrentViewer().data(); }

void TfrmJPEGWin::Forget() {
  // Only the current viewer clears the pointer: closing an older viewer leaves a newer one
  // registered.
  if (CurrentViewer() == this) CurrentViewer() = nullptr;
}

bool TfrmJPEGWin::HasImage() const { return view_->HasImage(); }
QSize TfrmJPEGWin::PictureSize() const { return view_->FullSize(); }
QString TfrmJPEGWin::MessageText() const {
  // isHidden() looks at the label's own state, so the text is found even while the window itself
  // is not on the screen.
  if (!Label1->isHidden()) return Label1->text();
  return lblMessage_->isHidden() ? QString() : lblMessage_->text();
}

void TfrmJPEGWin::ViewFile(const QString& path) {
  // Drops the links of an earlier picture, so that deleting this file does not touch that
  // picture's list, group or callback.
  list_ = nullptr;
  article_ = nullptr;
  group_ = nullptr;
  itemDeleted_ = nullptr;
  Load(path);
}

void TfrmJPEGWin::ViewArticle(TArtList* list, TArticle* article) {
  list_ = list;
  article_ = article;
  group_ = list ? list->Group() : nullptr;
  itemDeleted_ = nullptr;
  std::string path;
  if (list && article) {
    const std::string decodeDir = group_ ? group_->DecodeDirectory() : std::string();
    // The lock covers only the reading of the path and is released before Load. Without a list or
    // article the path stays empty.
    TReadLock lock(list->ArtLock());
    path = article->ExistPath(decodeDir);
  }
  Load(QString::fromStdString(path));
}

void TfrmJPEGWin::ViewFileItem(TGroup* group, const TFileItem& item, bool match, std::function<void(bool)> deleted) {
  list_ = nullptr;
  article_ = nullptr;
  group_ = group;
  // Kept for DeleteShown, which compares it with the deleted path to tell the match from the
  // item's own file.
  itemMatchPath_ = item.Exist ? item.Exist->Path : std::string();
  itemDeleted_ = std::move(deleted);
  // An item without a match shows its own file even when the match was asked for.
  const std::string path = match && item.Exist ? item.Exist->Path : JoinPath(item.Dir, item.Name);
  Load(QString::fromStdString(path));
}

void TfrmJPEGWin::Load(const QString& path) {
  CurrentViewer() = this;
  path_ = path;
  setWindowTitle(path);
  lblMessage_->hide();
  view_->Clear();
  view_->hide();
  Label1->setText("Loading image, please wait...");
  Label1->show();
  // Only the first picture of a load sizes the window; finer copies that arrive later leave the
  // size the user has chosen.
  sizing_ = true;
  if (IsPartialDownload(S(path))) {
    ShowError("The file is a part of a download that has not finished");
    emit loaded();
    return;
  }
  // The first decode covers the largest client area the window may get.
  QSize area;
  // The room is what the main window offers less the 6 pixels and the child window's frame, or
  // nine tenths of the screen for a window of its own. A maximized child keeps its size, so that
  // size is used as it is.
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  if (sub && sub->mdiArea())
    area = sub->mdiArea()->viewport()->size() - QSize(6, 6) - (sub->size() - size());
  else if (const QScreen* s = screen())
    area = s->availableSize() * 9 / 10;
  if (sub && sub->isMaximized()) area = size();
  // Widget sizes are in logical pixels and the decoder's in device pixels: 1000x800 at a ratio of
  // 2 asks for 2000x1600.
  StartDecode(area.isValid() ? area * devicePixelRatioF() : QSize());
}

// Raising request_ makes the result of every earlier decode stale, including one that is still
// running and cannot be stopped.
void TfrmJPEGWin::StartDecode(QSize fit) {
  const int request = ++request_;
  loading_ = true;
  // Load clears the view first, so a picture still present here means that this decode only
  // refines it.
  decodingFiner_ = view_->HasImage();
  // The pool thread gets its own copy, because path_ may change in the window's thread meanwhile.
  const QString path = path_;
  pool_.clear();
  pool_.start([this, request, path, fit] {
    TDecodedImage result = LoadPicture(path, fit);
    // Widgets may be touched only in their own thread, so the result is queued to it instead of
    // being applied here.
    QMetaObject::invokeMethod(
        this, [this, request, result = std::move(result)] { Decoded(request, result); }, Qt::QueuedConnection);
  });
}

void TfrmJPEGWin::Decoded(int request, const TDecodedImage& result) {
  if (request != request_) return;
  loading_ = false;
  const bool finer = decodingFiner_;
  decodingFiner_ = false;
  // A failed or no wider result is ignored without a message, since the picture already shown
  // remains good enough to look at.
  if (finer) {
    // A sharper copy of the picture already shown.
    if (!result.image.isNull() && result.image.width() > view_->Image().width())
      view_->SetImage(result.image, result.fullSize);
    emit loaded();
    return;
  }
  if (result.image.isNull()) {
    ShowError(result.error.isEmpty() ? QString("Unknown image format") : result.error);
    emit loaded();
    return;
  }
  view_->SetImage(result.image, result.fullSize);
  Label1->hide();
  view_->show();
  if (!result.error.isEmpty()) {
    lblMessage_->setText(ErrorText(result.error, path_));
    lblMessage_->show();
  }
  setWindowTitle(QString("%1 (%2x%3)").arg(path_).arg(result.fullSize.width()).arg(result.fullSize.height()));
  if (sizing_) FitWindow();
  sizing_ = false;
  // With a host, the focus is taken only while the program's window is active.
  if (isActiveWindow() || !host_) view_->setFocus();
  emit loaded();
}

// Also drops the picture, so HasImage() is false afterwards. It does not emit loaded(); the
// callers that end a load do.
void TfrmJPEGWin::ShowError(const QString& message) {
  view_->Clear();
  view_->hide();
  lblMessage_->hide();
  Label1->setText(ErrorText(message, path_));
  Label1->show();
}

void TfrmJPEGWin::FitWindow() {
  // The picture area has just been shown: its size counts only once the layout has placed it.
  if (layout()) layout()->activate();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_);
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
    if (sub->isMaximized() || !sub->mdiArea()) return;
    const QSize area = sub->mdiArea()->viewport()->size();
    // Everything outside the picture area counts as frame, including the message line above a
    // damaged picture.
    const QSize frame = sub->size() - view_->size();
    const QSize want = ViewerWindowSize(view_->FullSize(), area, frame, bar, view_->Fit());
    // Moved to the corner first, as the new size may take up nearly the whole area.
    sub->move(0, 0);
    sub->resize(want.expandedTo(sub->minimumSizeHint()));
    return;
  }
  if (isWindow() && screen()) {
    const QSize frame = size() - view_->size();
    resize(ViewerWindowSize(view_->FullSize(), screen()->availableSize(), frame, bar, view_->Fit())
               .expandedTo(minimumSizeHint()));
  }
}

void TfrmJPEGWin::SetFit(bool fit) {
  view_->SetFit(fit);
  // The reduced picture stays on the screen until Decoded receives the full one. Going back to
  // fitted needs no decode here.
  if (!fit && view_->HasImage() && view_->Image().size() != view_->FullSize()) StartDecode(QSize());
}

bool TfrmJPEGWin::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(e))) return true;
  return QWidget::eventFilter(watched, e);
}

void TfrmJPEGWin::keyPressEvent(QKeyEvent* e) {
  if (!HandleKey(e)) QWidget::keyPressEvent(e);
}

bool TfrmJPEGWin::HandleKey(QKeyEvent* e) {
  const int action = ShortcutAction(*e);
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  // Inside the main window it is the surrounding child window that has to close, not just this
  // widget.
  QWidget* window = sub ? static_cast<QWidget*>(sub) : this;
  switch (action) {
    case kScClose:
      window->close();
      return true;
    case kScDelete:
      // Declining still consumes the key, so it is not passed on to the scroll or letter keys
      // below.
      if (!(gGlobalFlags & kGfNoConfirmations) &&
          !Ui().dialogs->ConfirmYesNo("Are you sure you want to delete \"" + S(path_) + "\"?"))
        return true;
      if (DeleteShown(true, false)) window->close();
      return true;
    case kScPlugin1:
    case kScPlugin1 + 1:
    case kScPlugin1 + 2:
    case kScPlugin1 + 3:
      FeedPlugin(action - kScPlugin1, e->modifiers());
      return true;
    default:
      break;
  }
  // Configured shortcuts were tried first, so one assigned to an arrow key, K or F takes
  // precedence over the fixed meaning.
  if (view_->isVisible() && view_->ScrollKey(e->key())) return true;
  if (e->key() == Qt::Key_K && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    Kill();
    return true;
  }
  if (e->key() == Qt::Key_F && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && view_->HasImage()) {
    SetFit(!view_->Fit());
    return true;
  }
  return false;
}

bool TfrmJPEGWin::ArticleValid() const {
  if (!list_ || !article_) return false;
  // Contains compares the pointer before anything dereferences it. This must precede ListLock(),
  // because a closed list has no lock to take.
  if (gArtListList && !gArtListList->Contains(list_)) return false;
  TReadLock lock(list_->ListLock());
  for (int32_t i = 0; i < list_->Count(); ++i)
    if (list_->Item(i) == article_) return true;
  return false;
}

std::vector<std::string> TfrmJPEGWin::GroupPlugins() const {
  return group_ ? static_cast<std::vector<std::string>>(group_->Plugins) : std::vector<std::string>();
}

// The steps depend on the file being gone, so a failed deletion returns before any plug-in, list
// or callback hears of it. A file that had already vanished counts as deleted and is reported like
// the others.
bool TfrmJPEGWin::DeleteShown(bool notifyPlugins, bool killCheck) {
  const std::string path = S(path_);
  const bool deleted = DeleteLocalFile(path);
  if (!deleted) {
    Ui().dialogs->Error("Unable to delete " + path + "!");
    return false;
  }
  // "/dl/a.jpg" splits into "/dl/" and "a.jpg"; the directory keeps its slash.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (notifyPlugins && group_ && gPlugList) gPlugList->FileDelete(GroupPlugins(), group_->Name, dir, name);
  if (ArticleValid()) {
    if (killCheck) TKillCheck::Start(list_);
    {
      // The block ends the write lock before NotifyArticle runs.
      TWriteLock lock(list_->ArtLock());
      article_->ClearExistence();
    }
    list_->NotifyArticle(article_);
  } else if (itemDeleted_) {
    // True when the deleted path is not the match's path, which means that the item's own file
    // went.
    itemDeleted_(itemMatchPath_ != path);
  }
  return true;
}

void TfrmJPEGWin::Kill() {
  if (!KillDialogAvailable()) {
    QApplication::beep();
    return;
  }
  TKillRequest request;
  // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path.
  const int slash = path_.lastIndexOf('/');
  // The dialog takes names as patterns that match themselves, as every other window gives them.
  request.fileNames.push_back(EscapePattern(S(path_.mid(slash + 1))));
  if (!RunKillDialog(this, request)) return;
  // Reached only after the dialog was accepted; cancelling keeps the file. Plug-ins are not told
  // of this deletion, but the list gets a kill check.
  if (!DeleteShown(false, true)) return;
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  (sub ? static_cast<QWidget*>(sub) : this)->close();
}

void TfrmJPEGWin::FeedPlugin(int k, Qt::KeyboardModifiers modifiers) {
  if (!ArticleValid() || !group_ || !gPlugList) return;
  const std::vector<std::string> plugins = GroupPlugins();
  // k counts from zero, so the third shortcut needs at least three plug-ins; with fewer the key
  // does nothing.
  if (static_cast<int>(plugins.size()) <= k) return;
  TPlugin* plugin = gPlugList->Get(plugins[static_cast<size_t>(k)]);
  if (!plugin || !plugin->FeedArticle) return;
  FeedArticles(list_->ArtLock(), {article_}, plugin, k, group_->DecodeDirectory(), PluginShiftState(modifiers));
  list_->NotifyArticle(article_);
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  (sub ? static_cast<QWidget*>(sub) : this)->close();
}

void TfrmJPEGWin::closeEvent(QCloseEvent* e) {
  // A closed window may live on until it is deleted, so it is unregistered here and not only in
  // the destructor.
  Forget();
  QWidget::closeEvent(e);
}

}  // namespace skerry
