#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace skerry {

// The bar moves only in steps of at least 2 % of the maximum: true when the
// position v is that far past the last position shown (or there is no maximum).
bool ProgressStepDue(int64_t v, int64_t lastShown, int64_t maximum);

// The modal progress window of long loading and saving work ("Skerry "):
// a centred text and a bar. Its users drive it from the main thread while
// the event loop does not run, so every change repaints at once.
class TfrmProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmProgress(QWidget* parent = nullptr);
  void SetProgressText(const QString& text);
  // Maximum n: the bar's range becomes 0 … n, position and last shown 0.
  void SetProgressMax(int32_t n);
  void SetProgressPosition(int32_t v);
  // Shows the window in front of everything else and paints it.
  void ShowNow();

  QString Text() const;
  int32_t Maximum() const { return max_; }
  int32_t LastShown() const { return last_; }
  QProgressBar* Bar() const { return prbBar_; }

 private:
  QLabel* lblInfo_;
  QProgressBar* prbBar_;
  int32_t max_ = 100;
  int32_t last_ = 0;
};

}  // namespace skerry
