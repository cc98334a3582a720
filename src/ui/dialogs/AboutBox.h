#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;

namespace skerry {

// "<bytes / 1048576 with three decimals> MB".
QString MemoryUsedText(uint64_t bytes);
// The memory the program has allocated from the heap now, in bytes.
uint64_t AllocatedBytes();

// The about box: icon, product name, version, the makers' e-mail address,
// mailing-list page and web page (clickable), the memory in use, and OK.
class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  QString VersionLabel() const;
  QString MemoryLabel() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* lblVersion_;
  QLabel* lblMemory_;
};

}  // namespace skerry
