#pragma once

#include <QLabel>
#include <QWidget>

namespace skerry {

// The window shown while the program starts: the product name, the version
// and one status line, on white inside a sunken bevel, centred on the screen.
class TfrmSplash : public QWidget {
  Q_OBJECT
 public:
  TfrmSplash();
  // Shows the text in the status line and repaints at once (the event loop
  // does not run while the program loads).
  void SetStatus(const QString& text);
  QString Status() const { return status_->text(); }
  QString Version() const { return version_->text(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* title_;
  QLabel* version_;
  QLabel* status_;
};

}  // namespace skerry
