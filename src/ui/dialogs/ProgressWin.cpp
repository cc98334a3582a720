/*
 * Shows how far a long job has come: the caller sets a maximum, then reports positions, and
 * ProgressStepDue drops those too close to the last one shown, so that frequent reports do not
 * cost a repaint each.
 */
#include "ui/dialogs/ProgressWin.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/common/Metrics.h"
#include "ui/common/Pictures.h"

namespace skerry {

bool ProgressStepDue(int64_t v, int64_t lastShown, int64_t maximum) {
  if (maximum <= 0) return true;
  // With a maximum of 1000 and 0 last shown, 19 gives 1 and is skipped, 20 gives 2 and is shown. A
  // step backwards is negative and not due.
  return (v - lastShown) * 100 / maximum >= 2;
}

// CustomizeWindowHint with just the title hint leaves the title bar without a close button.
TfrmProgress::TfrmProgress(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("frmProgress");
  setWindowTitle("Skerry ");
  setWindowIcon(SharedPicture(kPicProgram));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  const int m = Scaled(this, 8);
  layout->setContentsMargins(m, m, m, m);
  lblInfo_ = new QLabel(this);
  lblInfo_->setObjectName("lblInfo");
  lblInfo_->setAlignment(Qt::AlignCenter);
  lblInfo_->setAccessibleName("Progress text");
  prbBar_ = new QProgressBar(this);
  prbBar_->setObjectName("prbBar");
  prbBar_->setAccessibleName("Progress");
  prbBar_->setRange(0, 100);
  prbBar_->setValue(0);
  layout->addWidget(lblInfo_);
  layout->addWidget(prbBar_);
  // 378 × 60 pixels of client area for the 8-point font the window was laid out for.
  setFixedSize(Scaled(this, 378), std::max(Scaled(this, 60), layout->sizeHint().height()));
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

QString TfrmProgress::Text() const { return lblInfo_->text(); }

void TfrmProgress::SetProgressText(const QString& text) {
  lblInfo_->setText(text);
  if (isVisible()) repaint();
}

void TfrmProgress::SetProgressMax(int32_t n) {
  max_ = n;
  last_ = 0;
  // A maximum of 0 or less gives the range 0 to 0, which Qt draws as a busy indicator.
  prbBar_->setRange(0, std::max(0, n));
  prbBar_->setValue(0);
  if (isVisible()) repaint();
}

void TfrmProgress::SetProgressPosition(int32_t v) {
  if (!ProgressStepDue(v, last_, max_)) return;
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
  prbBar_->setValue(std::clamp(v, 0, std::max(0, max_)));
  last_ = v;
  if (isVisible()) prbBar_->repaint();
}

void TfrmProgress::ShowNow() {
  show();
  raise();
  repaint();
}

}  // namespace skerry
