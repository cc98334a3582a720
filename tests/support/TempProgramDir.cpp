/*
 * Gives a test its own program directory and headless user interface, and undoes both afterwards.
 * The constructor saves the global state, installs the replacements and then initializes the
 * modules on the new directory; the destructor goes back in reverse. Reading and writing are
 * relative to that directory, and the error log can be split into entries.
 */
#include "support/TempProgramDir.h"

#include <regex>

#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "support/TestFiles.h"

namespace skerry::test {

TTempProgramDir::TTempProgramDir()
    : dir_(MakeTempDir()), previousUi_(Ui()), previousDebug_(gDebug), previousThreadDebug_(gThreadDebug) {
  dialogs.defaultAnswer = TAnswer::Yes;
  SetUi(TUi{&dialogs, &progress, &mainQueue, &shell});
  gDebug = false;
  gThreadDebug = false;
  gGlobalFlags = 0;
  ModuleInitAt(dir_);
}

TTempProgramDir::~TTempProgramDir() {
  // The modules finish while the headless interface and the directory still exist.
  ModuleFinal();
  SetUi(previousUi_);
  gDebug = previousDebug_;
  gThreadDebug = previousThreadDebug_;
  gGlobalFlags = 0;
  RemoveTree(dir_);
}

std::string TTempProgramDir::Read(const std::string& name) const { return ReadFileText(Path(name)); }

void TTempProgramDir::Write(const std::string& name, const std::string& content) const {
  WriteFileText(Path(name), content);
}

std::vector<std::string> TTempProgramDir::ErrorLogEntries() const {
  // Every entry starts with the time stamp and the version text: "... (Version a.b.c.d): ".
  std::string log = ErrorLog();
  // Splitting at headers rather than at line ends keeps entries with several lines whole.
  static const std::regex head(R"((^|\r\n)[^\r\n]*? \(Version [0-9.]+( \(PreRelease\))?\): )");
  std::vector<std::string> entries;
  std::vector<size_t> starts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), head); it != std::sregex_iterator(); ++it) {
    size_t pos = static_cast<size_t>(it->position());
    // The match may include the line break that ends the previous entry, so the start moves past
    // it.
    if (it->str().rfind("\r\n", 0) == 0) pos += 2;
    starts.push_back(pos);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : log.size();
    std::string e = log.substr(starts[i], end - starts[i]);
    if (e.size() >= 2 && e.compare(e.size() - 2, 2, "\r\n") == 0) e.resize(e.size() - 2);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace skerry::test
