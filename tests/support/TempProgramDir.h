#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/MainQueue.h"
#include "foundation/UiBridge.h"

namespace skerry::test {

// A fresh program directory for one test: gProgramDir and gTIni point into a
// new temporary directory, the user interface is replaced by recording
// headless implementations (the constructing thread is the main thread), and
// everything is removed and restored afterwards. Nothing reads the real user's files.
class TTempProgramDir {
 public:
  TTempProgramDir();
  ~TTempProgramDir();
  TTempProgramDir(const TTempProgramDir&) = delete;
  TTempProgramDir& operator=(const TTempProgramDir&) = delete;

  const std::string& Dir() const { return dir_; }  // ends in '/'
  std::string Path(const std::string& name) const { return dir_ + name; }
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;
  // The entries of errlog.log, split at the entry boundaries (each starts with a date).
  std::vector<std::string> ErrorLogEntries() const;
  std::string ErrorLog() const { return Read("errlog.log"); }

  THeadlessDialogs dialogs;
  THeadlessProgress progress;
  TMainQueue mainQueue;
  THeadlessShell shell;

 private:
  std::string dir_;
  TUi previousUi_;
  bool previousDebug_, previousThreadDebug_;
};

// Google Test fixture owning a TTempProgramDir.
class ProgramDirTest : public ::testing::Test {
 protected:
  TTempProgramDir home;
};

}  // namespace skerry::test
