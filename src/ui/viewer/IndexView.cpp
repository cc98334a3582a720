/*
 * A single tool window that lists the index files found for an article and opens the chosen one.
 * FindIndex copies what it needs from the article and its group, then Search runs on the same
 * thread and lets events in through keepGoing. The window can therefore be hidden, freed or given
 * a new article in the middle of a search. A generation number and a QPointer let the callbacks
 * notice that, so an outdated search stops and adds nothing to the list.
 */
#include "ui/viewer/IndexView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "filters/Matcher.h"
#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "ui/common/Help.h"
#include "ui/common/KeyAction.h"
#include "ui/common/MainHost.h"
#include "ui/viewer/ImageDecode.h"
#include "ui/viewer/IndexSearch.h"
#include "ui/viewer/JPEGWin.h"
#include "ui/viewer/OpenFile.h"

namespace skerry {

namespace {
QPointer<TfrmIndexView>& TheIndexView() {
  // The QPointer turns null when the window is destroyed, for example by its owner, and Instance
  // then creates a new one.
  static QPointer<TfrmIndexView> view;
  return view;
}
}  // namespace

TfrmIndexView* TfrmIndexView::Instance(QWidget* owner) {
  if (!TheIndexView()) TheIndexView() = new TfrmIndexView(owner);
  return TheIndexView();
}

TfrmIndexView::TfrmIndexView(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("frmIndexView");
  setProperty(kHelpTopicProperty, QStringLiteral("viewer.html#index"));
  setWindowTitle("Index file selection window");
  auto* layout = new QVBoxLayout(this);
  lsxIndices = new QListWidget(this);
  lsxIndices->setObjectName("lsxIndices");
  lsxIndices->setAccessibleName("Index files");
  layout->addWidget(lsxIndices, 1);
  auto* panel = new QHBoxLayout;
  btnView = new QPushButton("View", this);
  btnView->setObjectName("btnView");
  btnView->setDefault(true);
  btnView->setAutoDefault(true);
  btnView->setEnabled(false);
  panel->addStretch(1);
  panel->addWidget(btnView);
  panel->addStretch(1);
  layout->addLayout(panel);
  connect(btnView, &QPushButton::clicked, this, &TfrmIndexView::View);
  connect(lsxIndices, &QListWidget::itemDoubleClicked, this, &TfrmIndexView::View);
  // Key presses go to the focused child first, so the close shortcut is caught there through
  // eventFilter.
  lsxIndices->installEventFilter(this);
  btnView->installEventFilter(this);
  const QFontMetrics fm(font());
  resize(fm.averageCharWidth() * 80, fm.height() * 12);
}

TfrmIndexView::~TfrmIndexView() { ++generation_; }

void TfrmIndexView::FindIndex(TMainHost* host, TArtList* list, TArticle* article) {
  if (!list || !article) return;
  std::string subject;
  {
    // The lock covers only the look at the name. It is released before the window is shown and the
    // search lets events in, which may need the same article list.
    TReadLock lock(list->ArtLock());
    const std::string_view name = article->DisplayName();
    // Other articles return here, before the window or a running search is touched.
    if (!TextPos(".jp", name) && !TextPos(".zip", name) && !TextPos(".enc", name)) return;
  }
  host_ = host;
  if (const TGroup* g = list->Group()) {
    places_ = TCheckPlaces::FromGroup(*g);
    internalViewer_ = g->HasFlag(kGfInternalJpg);
  } else {
    places_ = TCheckPlaces();
    internalViewer_ = false;
  }
  show();
  raise();
  {
    TReadLock lock(list->ArtLock());
    // Copied under the lock, so the search doesn't depend on the article afterwards.
    subject = article->GetSubject();
  }
  subject_ = subject;
  lsxIndices->clear();
  btnView->setEnabled(false);
  Search();
}

void TfrmIndexView::Status(const QString& text) {
  if (host_) host_->ShowStatusMessage(text);
}

void TfrmIndexView::Search() {
  // Makes a search that is still running further up the stack outdated.
  const int generation = ++generation_;
  searching_ = true;
  const QPointer<TfrmIndexView> self(this);
  // `self` must be tested first, since the other two read members of a window that may be gone.
  // Hiding the window also ends the search.
  const auto current = [self, generation] { return self && self->generation_ == generation && self->isVisible(); };
  TIndexSearchUi ui;
  ui.status = [self, current](const std::string& text) {
    // The empty text passes even from an outdated search, as it clears the status line at the end.
    if (current() || text.empty())
      if (self) self->Status(QString::fromStdString(text));
  };
  ui.keepGoing = [current] {
    // May run FindIndex again. That nested search then finishes inside this call, and the outer
    // one finds a newer generation and stops.
    QApplication::processEvents();
    return current();
  };
  ui.found = [self, current](const std::string& path) {
    if (!current()) return;
    const QString p = QString::fromStdString(path);
    // The same file can come from overlapping directories or from the database as well.
    if (!self->lsxIndices->findItems(p, Qt::MatchExactly).isEmpty()) return;
    self->lsxIndices->addItem(p);
    // The first hit becomes current, so View works without a selection by the user.
    if (!self->lsxIndices->currentItem()) self->lsxIndices->setCurrentRow(0);
    self->btnView->setEnabled(true);
  };
  // Copies: the window may be closed, even freed, while the search lets events in.
  const TCheckPlaces places = places_;
  const std::string subject = subject_;
  // Stands in when no index patterns are set up.
  TMatcher none;
  SearchIndexFiles(places, gIdxMatcher ? static_cast<const TMatcher&>(*gIdxMatcher) : none, subject, ui);
  // searching_ belongs to the newest search; an outdated one must leave it alone, and a freed
  // window must not be written to.
  if (self && self->generation_ == generation) searching_ = false;
}

void TfrmIndexView::View() {
  QListWidgetItem* item = lsxIndices->currentItem();
  if (lsxIndices->count() == 0 || !item) return;
  const QString path = item->text();
  const std::string p = path.toStdString();
  if (UseInternalViewer(internalViewer_, p)) {
    // A path from the drive database can lie on a medium that isn't present now.
    if (!FileExists(p)) {
      QApplication::beep();
      return;
    }
    TfrmJPEGWin::Create(host_)->ViewFile(path);
    return;
  }
  OpenWithDesktop(p, true);
}

void TfrmIndexView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  QPoint at = place_;
  // A coordinate of -1 means no place yet and puts the window at the right or bottom edge.
  // QRect::right() is the last column inside: with 1919 and a frame 640 wide, x is 1919 + 1 - 640
  // = 1280.
  if (at.x() == -1 || at.y() == -1) {
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 640, 480);
    const QSize frame = frameGeometry().size();
    if (at.x() == -1) at.setX(screen.right() + 1 - frame.width());
    if (at.y() == -1) at.setY(screen.bottom() + 1 - frame.height());
  }
  move(at);
}

void TfrmIndexView::hideEvent(QHideEvent* e) {
  // Kept for the next showEvent, so the window comes back where the user left it.
  place_ = pos();
  QWidget::hideEvent(e);
}

void TfrmIndexView::keyPressEvent(QKeyEvent* e) {
  if (ShortcutAction(*e) == kScClose) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

bool TfrmIndexView::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && ShortcutAction(*static_cast<QKeyEvent*>(e)) == kScClose) {
    close();
    // True keeps the key from the list or button, which would otherwise handle it after the close.
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace skerry
