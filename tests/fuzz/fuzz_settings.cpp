// The settings file "SKR.ini": the input is read as the settings file, which
// must write back and read again with every section, key and value; then the
// program's start-up objects are made from it (servers with their passwords,
// the DEFAULT and the subscribed groups, the pattern lists) and freed again,
// which writes the file; a second start from that file must find the same
// servers and groups.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

struct TStartState {
  std::vector<std::string> servers;  // name, host and password of each
  std::vector<std::string> groups;
  uint8_t flags;
};

// A value as it reads back once written: a value cannot hold a line break, so a
// server that is written turns CR and LF into blanks (one that is not keeps them),
// and the reader drops the blanks around a value.
std::string Value(std::string v) {
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  const size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

TStartState Start() {
  TStartState st;
  CreateGlobalObjects();
  for (int i = 0; i < gServerList->Count(); ++i) {
    const TServer* s = gServerList->Items(i);
    st.servers.push_back(s->Name() + '\x1f' + Value(s->Host()) + '\x1f' + Value(s->User()) + '\x1f' + Value(s->Pass()));
  }
  for (int i = 0; i < gSubList->Count(); ++i) st.groups.push_back(gSubList->Items(i)->Name);
  st.flags = gGlobalFlags;
  FreeGlobalObjects();
  return st;
}

void ReadIni(const std::string& path) {
  delete gTIni;
  gTIni = new TSKRIniFile(path);
}

// Every section, key and value of the settings file in memory.
std::vector<std::string> Contents(const TSKRIniFile& ini) {
  std::vector<std::string> out;
  for (const std::string& s : ini.ReadSections()) {
    out.push_back("[" + s + "]");
    for (const std::string& k : ini.ReadSectionKeys(s)) out.push_back(k + "=" + ini.ReadString(s, k, "\x01"));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string path = home.Path("SKR.ini");
  fuzz::WriteFile(path, data, size);
  ReadIni(path);
  // The file as read, written back (the file is gone, so it is written) and read again.
  const std::vector<std::string> before = Contents(*gTIni);
  ::unlink(path.c_str());
  fuzz::Check(gTIni->UpdateFile() == 0, "the settings file cannot be written");
  ReadIni(path);
  fuzz::Check(Contents(*gTIni) == before, "the settings file reads back with other contents");

  const TStartState first = Start();
  ReadIni(path);
  const TStartState second = Start();
  fuzz::Check(first.servers == second.servers, "a second start finds other servers");
  fuzz::Check(first.groups == second.groups, "a second start finds other subscribed groups");
  fuzz::Check(first.flags == second.flags, "a second start reads other global flags");

  ::unlink(path.c_str());
  ReadIni(path);
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
