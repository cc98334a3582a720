/*
 * Shows an article's text in a read-only editor that can be searched by eye, selected, copied and
 * saved as UTF-8. One set of actions serves both the "Article" menu and the popup menu. Key
 * presses reach HandleKey by two ways, the event filter on the editor and the window's own
 * keyPressEvent, and a lookup shared by all these windows turns them into action numbers. Saving
 * runs from SaveAs, which asks the host for a path, to SaveTo, which writes the file and reports
 * the reason for a failure.
 */
#include "ui/dialogs/ArticleWin.h"

#include <QAction>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "foundation/UiBridge.h"
#include "ui/common/MainHost.h"
#include "ui/common/Metrics.h"

namespace skerry {

namespace {

constexpr int kActionCloseWindow = 2;
constexpr int kActionPopupMenu = 5;

// A static inside a function is created on first use, so SetShortCutLookup may be called before
// any window exists.
TfrmArticleWin::TShortCutLookup& Lookup() {
  static TfrmArticleWin::TShortCutLookup lookup;
  return lookup;
}

int DefaultLookup(const QKeyEvent& e) {
  // A key with one of these modifiers is left alone: Shift+F10 gives 0, not the popup menu.
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) return 0;
  if (e.key() == Qt::Key_Escape) return kActionCloseWindow;
  if (e.key() == Qt::Key_F10) return kActionPopupMenu;
  return 0;
}

}  // namespace

// Takes effect at the next key press, in open windows too, since the lookup is read for each key.
// An empty function brings the defaults back.
void TfrmArticleWin::SetShortCutLookup(TShortCutLookup lookup) { Lookup() = std::move(lookup); }

TfrmArticleWin::TfrmArticleWin(TMainHost* host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName("frmArticleWin");
  // Closing the window deletes it, so a pointer to it must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo");
  memo_->setAccessibleName("Article text");
  memo_->setReadOnly(true);
  // Has to follow setReadOnly, which sets interaction flags of its own; this adds selecting with
  // the keyboard.
  memo_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  memo_->installEventFilter(this);
  layout->addWidget(memo_);
  setFocusProxy(memo_);

  auto* save = new QAction("Save As ...", this);
  save->setObjectName("mniSaveAs");
  connect(save, &QAction::triggered, this, &TfrmArticleWin::SaveAs);
  auto* selectAll = new QAction("Select All", this);
  selectAll->setObjectName("mniSelectAll");
  connect(selectAll, &QAction::triggered, this, &TfrmArticleWin::SelectAll);
  auto* copy = new QAction("Copy", this);
  copy->setObjectName("mniCopy");
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  // Limits Ctrl+C to the window that holds the focus, so that several open article windows do not
  // compete for it.
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, &TfrmArticleWin::Copy);
  addAction(copy);

  mniArticle_ = new QMenu("Article", this);
  mniArticle_->setObjectName("mniArticle");
  mniArticle_->addActions({save, selectAll, copy});
  pmnMenu_ = new QMenu(this);
  pmnMenu_->setObjectName("pmnMenu");
  pmnMenu_->addActions({save, selectAll, copy});
  connect(memo_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmnMenu_->popup(memo_->viewport()->mapToGlobal(pos)); });

  // Room for about 80 columns and 25 lines of the fixed font, less what the scroll bars and the
  // frame take.
  const QFontMetrics fm(memo_->font());
  resize(fm.horizontalAdvance('x') * 82, fm.lineSpacing() * 25);
}

void TfrmArticleWin::SetText(const QString& text) { memo_->setPlainText(text); }
QString TfrmArticleWin::Text() const { return memo_->toPlainText(); }

QString TfrmArticleWin::SuggestedFileName() const {
  // "report" becomes "report.txt"; the fallback name gets no ending.
  return defaultName_.isEmpty() ? QStringLiteral("Unnamed") : defaultName_ + ".txt";
}

void TfrmArticleWin::SaveAs() {
  // Without a host there is no save dialog to ask, so nothing happens. An empty path ends the
  // command without a message.
  if (!host_) return;
  const QString path = host_->SaveFileName(SuggestedFileName(), defaultDir_);
  if (path.isEmpty()) return;
  QString error;
  if (!SaveTo(path, &error)) Ui().dialogs->Error(error.toStdString());
}

bool TfrmArticleWin::SaveTo(const QString& path, QString* error) const {
  QFile f(path);
  bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (ok) {
    // "a\nb" is written as "a\nb\n", and an empty text as a single line end.
    const QStringList lines = Text().split('\n');
    for (const QString& line : lines) {
      const QByteArray bytes = line.toUtf8() + '\n';
      if (f.write(bytes) != bytes.size()) {
        ok = false;
        break;
      }
    }
    // QFile buffers what is written, so an error such as a full disk may show only here; the
    // destructor could not report it.
    if (ok && !f.flush()) ok = false;
  }
  if (!ok && error) *error = "Could not save \"" + path + "\": " + f.errorString();
  return ok;
}

void TfrmArticleWin::SelectAll() { memo_->selectAll(); }

void TfrmArticleWin::Copy() {
  if (memo_->textCursor().hasSelection()) memo_->copy();
}

bool TfrmArticleWin::HandleKey(const QKeyEvent& e) {
  // A lookup that was set replaces the defaults entirely: if it returns 0 for Esc, Esc does not
  // close the window.
  const int action = Lookup() ? Lookup()(e) : DefaultLookup(e);
  if (action == kActionCloseWindow) {
    // The frame's sub-window closes with its content; alone, the window closes itself.
    if (QWidget* frame = parentWidget(); frame && frame->inherits("QMdiSubWindow"))
      frame->close();
    else
      close();
    return true;
  }
  if (action == kActionPopupMenu) {
    // The menu was asked for by key, so it opens a little inside the window's corner instead of at
    // the mouse.
    const int d = Scaled(this, 10);
    pmnMenu_->popup(mapToGlobal(QPoint(d, d)));
    return true;
  }
  return false;
}

bool TfrmArticleWin::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps a handled key from the editor. Other keys go on to it, for scrolling and
  // selecting.
  if (watched == memo_ && event->type() == QEvent::KeyPress && HandleKey(*static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::eventFilter(watched, event);
}

void TfrmArticleWin::keyPressEvent(QKeyEvent* e) {
  // Also gets keys that the editor ignored and passed up, so the lookup can be asked twice for one
  // key press.
  if (!HandleKey(*e)) QWidget::keyPressEvent(e);
}

}  // namespace skerry
