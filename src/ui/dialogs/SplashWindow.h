#pragma once

#include <QLabel>
#include <QWidget>

namespace skerry {

// The window shown while the program loads, with one status line.
class TfrmSplash : public QWidget {
  Q_OBJECT
 public:
  TfrmSplash();
  void SetStatus(const QString& text);
  QString Status() const { return status_->text(); }

 private:
  QLabel* status_;
};

}  // namespace skerry
