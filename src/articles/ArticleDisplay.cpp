/*
 * Turns a response handler's state into calls on the user interface's shell. The path and texts
 * taken from the article are first copied into local strings under the list's article lock; the
 * display mode then selects the shell call.
 */
#include "articles/ArticleDisplay.h"

#include <string>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"

namespace skerry {

void DisplayArticle(TRHandler* handler) {
  auto* list = dynamic_cast<TArtList*>(handler ? handler->Provider() : nullptr);
  TArticle* article = handler ? handler->Article() : nullptr;
  if (!list || !article) return;
  uint8_t mode = handler->DisplayMode();
  std::string dir = list->Group() ? list->Group()->DecodeDirectory() : std::string();
  // "/a/b" becomes "/a/b/", while an empty directory stays empty, so it cannot turn into the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string path, caption, fileName, header;
  {
    // The block ends before the shell is called, so an opening window does not hold up writers of
    // the list.
    TReadLock art(list->ArtLock());
    path = article->ExistPath(dir);
    caption = article->GetSubject();
    fileName = std::string(article->FFileName.view());
    if (mode == kDmDecodingError) header = article->GetHeaderText();
  }
  IShell* shell = Ui().shell;
  // Done before the switch, so the changed mode also passes the file type test of the execute
  // case.
  if (mode == kDmImageViewer && !shell->ViewerShows(path)) mode = kDmExecute;
  switch (mode) {
    case kDmArticleWindow:
    case kDmDecodingError: {
      std::string text;
      if (mode == kDmDecodingError) text = "\r\nDECODING ERROR: " + handler->ErrorText() + "\r\n";
      TServer* server = handler->Connection() ? handler->Connection()->Server : nullptr;
      text += "\r\nServer: " + (server ? server->Name() : std::string()) + "\r\n";
      if (mode == kDmDecodingError)
        text += "\r\nNewsgroup: " + list->Name() + "\r\n" + header;
      else
        text += std::string("\r\n") + handler->Text();
      shell->ShowArticleText(caption, fileName, dir, text);
      break;
    }
    case kDmImageViewer:
      shell->ShowArticleImage(list, article, path);
      break;
    case kDmExecute:
      // A path the matcher rejects is neither opened nor beeped at; only a failed open beeps.
      if (gExeMatcher && gExeMatcher->Match(path) && !shell->OpenDocument(path, gProgramDir)) shell->Beep();
      break;
    default:
      break;
  }
}

}  // namespace skerry
