/*
 * Chooses between the internal viewer and the desktop for a local file, limits the desktop to the
 * allowed types, and deletes files for the viewer.
 */
#include "ui/viewer/OpenFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "ui/viewer/ImageDecode.h"

namespace skerry {

bool UseInternalViewer(bool internalViewerFlag, std::string_view path) {
  return internalViewerFlag && ViewerShowsName(path);
}

std::string LowerExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.b/file" has no extension, "/a.b/X.JPG"
  // gives ".jpg".
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  std::string ext(path.substr(dot));
  // Folds ASCII letters only, independent of the locale.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext;
}

bool OpenWithDesktop(const std::string& path, bool beepOnFailure) {
  if (!gExeMatcher || !gExeMatcher->Match(path)) {
    Ui().dialogs->Information("File type " + LowerExtension(path) +
                              " is not in the list of allowed extensions! (See Configuration/General settings)");
    return false;
  }
  if (Ui().shell->OpenDocument(path, gProgramDir)) return true;
  if (beepOnFailure)
    Ui().shell->Beep();
  else
    Ui().dialogs->Information("Error executing \"" + path + "\" !");
  return false;
}

bool DeleteLocalFile(const std::string& path) {
  struct stat st {};
  // A failed chmod is not reported, because the result of unlink decides.
  if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace skerry
