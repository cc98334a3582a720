#pragma once

// Answers the kill and want dialogs in tests: each dialog the program would run
// modally is shown, handed to the test's step (which reads and clicks its
// controls), and closed with Cancel when the step left it open.

#include <QApplication>
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/KillWin.h"

namespace skerry::test {

struct TDialogScript {
  TDialogScript() {
    TfrmKillWin::SetRunner([this](QDialog& d) {
      d.show();
      QApplication::processEvents();
      shown.push_back(d.objectName().toStdString());
      const size_t k = shown.size() - 1;
      if (k < steps.size() && steps[k]) steps[k](d);
      if (d.isVisible()) d.reject();
      return d.result();
    });
  }
  ~TDialogScript() { TfrmKillWin::SetRunner(nullptr); }
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;
  // The step for each dialog shown, in order.
  std::vector<std::function<void(QDialog&)>> steps;
  std::vector<std::string> shown;
};

}  // namespace skerry::test
