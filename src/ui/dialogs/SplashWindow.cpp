/*
 * Draws the start-up window: three labels placed by a layout, and a bevel and separator painted
 * around them. The caller shows the window and reports its steps through SetStatus, which paints
 * at once and lets pending window events through. The separator takes its place from the status
 * label, so the layout and paintEvent belong together.
 */
#include "ui/dialogs/SplashWindow.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/Utils.h"
#include "ui/common/Metrics.h"
#include "ui/common/Pictures.h"

namespace skerry {

TfrmSplash::TfrmSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmSplash");
  setWindowTitle("Skerry");
  setWindowIcon(SharedPicture(kPicProgram));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  const int m = Scaled(this, 12);
  layout->setContentsMargins(m, m, m, m);
  title_ = new QLabel("Skerry", this);
  title_->setObjectName("lblProduct");
  QFont f = title_->font();
  f.setPixelSize(Scaled(this, 32));
  f.setBold(true);
  title_->setFont(f);
  title_->setAlignment(Qt::AlignCenter);
  version_ = new QLabel(this);
  version_->setObjectName("lblVersion");
  version_->setAlignment(Qt::AlignCenter);
  version_->setText(QString::fromStdString(VersionText()));
  status_ = new QLabel("Loading, please wait...", this);
  status_->setObjectName("lblStatus");
  status_->setAlignment(Qt::AlignCenter);
  status_->setAccessibleName("Status");
  layout->addStretch(2);
  layout->addWidget(title_);
  layout->addWidget(version_);
  layout->addStretch(1);
  layout->addSpacing(Scaled(this, 6));  // the separator line is drawn here
  layout->addWidget(status_);
  layout->addStretch(1);
  setFixedSize(Scaled(this, 241), Scaled(this, 180));
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

void TfrmSplash::showEvent(QShowEvent* e) {
  // Read again because the text may have changed since the constructor ran.
  version_->setText(QString::fromStdString(VersionText()));
  QWidget::showEvent(e);
}

void TfrmSplash::SetStatus(const QString& text) {
  status_->setText(text);
  repaint();
  // User input stays queued for later, but timers and posted events can run in here, so the caller
  // must be in a state that allows it.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor dark(0x80, 0x80, 0x80), light(0xFF, 0xFF, 0xFF), mid(0xC0, 0xC0, 0xC0);
  // The sunken inner bevel.
  const int b = Scaled(this, 4);
  // The extra 1 keeps the right and bottom lines one pixel further in. With b = 4 and a width of
  // 241 the lines run from x = 4 to x = 235.
  const QRect r = rect().adjusted(b, b, -b - 1, -b - 1);
  p.setPen(dark);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  // Drawn after the dark lines, so the two corners they share end up in this colour.
  p.setPen(mid);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  // The raised separator above the status line.
  const int y = status_->geometry().top() - Scaled(this, 4);
  const int x0 = r.left() + Scaled(this, 8), x1 = r.right() - Scaled(this, 8);
  p.setPen(light);
  p.drawLine(x0, y, x1, y);
  p.setPen(dark);
  p.drawLine(x0, y + 1, x1, y + 1);
}

}  // namespace skerry
