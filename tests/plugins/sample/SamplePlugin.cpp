// A sample plug-in for the tests. It records every call it receives, one
// line each, in the file named by $SKERRY_SAMPLE_PLUGIN_LOG (else
// "sample-plugin.log" in its own directory), and changes articles by simple
// rules:
//   subject contains "unmark"  -> clears "Marked for download"
//   subject contains "getme"   -> sets "Marked for download"
//   subject contains "seen"    -> sets "Marked as read"
//   subject contains "hot"     -> subject mark on
//   file name ends with ".jpg" -> file-name mark on
// Built with SAMPLE_ITEM_ONLY it exports "Item" alone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/sdk/skerry_plugin.h"

namespace {

std::string gDir;

void Record(const std::string& line) {
  const char* env = std::getenv("SKERRY_SAMPLE_PLUGIN_LOG");
  const std::string path = env && *env ? env : gDir + "sample-plugin.log";
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Str(const char* s) { return s ? s : "(null)"; }

void Apply(SkerryArticleRecord* r, uint8_t* subjMark, uint8_t* nameMark) {
  const std::string subject = Str(r->Subject), name = Str(r->FileName);
  if (subject.find("unmark") != std::string::npos) r->Flags &= ~SKR_FLAG_MARKED;
  if (subject.find("getme") != std::string::npos) r->Flags |= SKR_FLAG_MARKED;
  if (subject.find("seen") != std::string::npos) r->Flags |= SKR_FLAG_READ;
  if (subject.find("hot") != std::string::npos) *subjMark = 1;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) *nameMark = 1;
}

std::string Describe(const SkerryArticleRecord* r, uint8_t subjMark, uint8_t nameMark) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "|%08X|%d|%d|%d|%u/%u|%d", r->Flags, r->ExistState, subjMark, nameMark, r->Part,
                r->Parts, r->FileSize);
  return Str(r->Subject) + "|" + Str(r->FileName) + "|" + Str(r->Author) + "|" + Str(r->ExistDir) +
         Str(r->ExistName) + buf;
}

}  // namespace

extern "C" {

SKERRY_PLUGIN_EXPORT void Item(SkerryArticleRecord* r, uint8_t* subjMark, uint8_t* nameMark) {
  const std::string before = Describe(r, *subjMark, *nameMark);
  Apply(r, subjMark, nameMark);
  Record("Item " + before);
}

#ifndef SAMPLE_ITEM_ONLY
SKERRY_PLUGIN_EXPORT void StartUp(const char* dir) {
  gDir = dir;
  Record(std::string("StartUp ") + dir);
}
SKERRY_PLUGIN_EXPORT uint8_t Setup(const char* group) {
  Record(std::string("Setup ") + group);
  return std::strcmp(group, "fail.setup") == 0 ? 0 : 1;
}
SKERRY_PLUGIN_EXPORT void Open(const char* group, const char* dir, const char* decodeDir) {
  Record(std::string("Open ") + group + " " + dir + " " + decodeDir);
}
SKERRY_PLUGIN_EXPORT void Close(const char* group) { Record(std::string("Close ") + group); }
SKERRY_PLUGIN_EXPORT void FeedArticle(SkerryArticleRecord* r, uint8_t* subjMark, uint8_t* nameMark,
                                                        uint8_t shift) {
  const std::string before = Describe(r, *subjMark, *nameMark);
  Apply(r, subjMark, nameMark);
  Record("FeedArticle " + before + " shift=" + std::to_string(shift));
}
SKERRY_PLUGIN_EXPORT void FileDelete(const char* group, const char* dir, const char* name) {
  Record(std::string("FileDelete ") + group + " " + dir + " " + name);
}
SKERRY_PLUGIN_EXPORT void ShutDown() { Record("ShutDown"); }
#endif
}
