#include "ui/dialogs/SplashWindow.h"

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>

namespace skerry {

TfrmSplash::TfrmSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint) {
  setObjectName("frmSplash");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Skerry", this);
  QFont f = title->font();
  f.setPointSize(f.pointSize() * 2);
  f.setBold(true);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  status_ = new QLabel("Loading, please wait...", this);
  status_->setObjectName("lblStatus");
  status_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(status_);
  setFixedSize(320, 140);
}

void TfrmSplash::SetStatus(const QString& text) {
  status_->setText(text);
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace skerry
