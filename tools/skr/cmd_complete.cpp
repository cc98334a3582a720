// skr complete WORD...: the candidates for the last word of a command line, for
// the shell completion. Commands, literal words and options come from each
// command's synopsis; server names, subscribed groups and the newsgroup list from
// the program directory, which is only read.

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "SkrCommand.h"
#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "foundation/IniFile.h"
#include "foundation/Synchronizer.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "platform/Files.h"

using namespace skerry;

namespace {

// The word as the user means it: without a leading quote and without backslash escapes.
std::string Dequote(const std::string& w) {
  std::string out;
  size_t i = 0;
  if (!w.empty() && (w[0] == '\'' || w[0] == '"')) i = 1;
  for (; i < w.size(); ++i) {
    if (w[i] == '\\' && i + 1 < w.size()) ++i;
    out += w[i];
  }
  return out;
}

std::vector<std::string> SectionNames(char kind) {
  std::vector<std::string> names;
  if (!gTIni) return names;
  for (const auto& s : gTIni->ReadSections())
    if (s.size() > 2 && s[0] == kind && s[1] == '\\') names.push_back(s.substr(2));
  return names;
}

// Groups of the newsgroup list that begin with prefix and are not subscribed yet.
std::vector<std::string> ListedGroups(const std::string& prefix) {
  std::vector<std::string> names;
  if (!FileExists(TGroupList::FileName())) return names;
  const auto subscribed = SectionNames('N');
  TServerList servers;  // the list's server slots are matched against them
  gServerList = &servers;
  {
    TGroupList list;
    list.Load();
    TReadLock l(list.Sync());
    size_t i = 0;
    list.Find(prefix, i);
    for (; i < static_cast<size_t>(list.Count()) && list.Item(i).Name.compare(0, prefix.size(), prefix) == 0; ++i)
      if (std::find(subscribed.begin(), subscribed.end(), list.Item(i).Name) == subscribed.end())
        names.push_back(list.Item(i).Name);
  }
  gServerList = nullptr;
  return names;
}

// Candidates for a value of the kind a synopsis names.
std::vector<std::string> OfKind(const std::string& kind, const std::string& command, const std::string& prefix) {
  if (kind.find('|') != std::string::npos) {  // never|content|always
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t bar; (bar = kind.find('|', start)) != std::string::npos; start = bar + 1)
      v.push_back(kind.substr(start, bar - start));
    v.push_back(kind.substr(start));
    return v;
  }
  if (kind == "SERVER") return SectionNames('S');
  if (kind == "GROUP") {
    if (command == "subscribe") return ListedGroups(prefix);
    return SectionNames('N');
  }
  if (kind == "FIELD") return {"Subject", "FileName", "From"};
  if (kind == "DIR") return {"@dirs"};
  if (kind == "FILE" || kind == "ARTICLE") return {"@files"};
  return {};
}

std::vector<std::string> Candidates(const skr::TArgs& words) {
  const std::string cur = Dequote(words.back());
  std::vector<std::string> out;
  if (words.size() == 1) {
    if (cur.rfind("-", 0) == 0) return {"--help", "--version"};
    out.push_back("help");
    for (const auto& c : skr::Commands())
      if (c.listed) out.push_back(c.name);
    return out;
  }
  std::string name = words[0];
  if (name == "help") {
    if (words.size() != 2) return {};
    for (const auto& c : skr::Commands())
      if (c.listed) out.push_back(c.name);
    return out;
  }
  const skr::TCommand* cmd = skr::FindCommand(name);
  if (!cmd) return {};
  const std::vector<skr::TForm> forms = skr::ParseSynopsis(cmd->synopsis);
  const skr::TArgs done(words.begin() + 1, words.end() - 1);  // the complete words after the command

  std::set<std::string> literals;
  std::vector<const skr::TForm*> fitting;
  for (const auto& f : forms) {
    bool match = true;
    for (size_t k = 0; k < f.words.size() && k < done.size(); ++k) match = match && done[k] == f.words[k];
    if (!match) continue;
    if (done.size() < f.words.size())
      literals.insert(f.words[done.size()]);
    else
      fitting.push_back(&f);
  }
  if (!literals.empty() && fitting.empty()) {
    if (cur.rfind("-", 0) == 0) return {"--help"};
    return {literals.begin(), literals.end()};
  }

  std::set<std::string> result;
  for (const skr::TForm* f : fitting) {
    size_t operand = 0;
    bool optionsEnded = false;
    const skr::TOptionSpec* pending = nullptr;  // the option whose value is the current word
    for (size_t k = f->words.size(); k < done.size(); ++k) {
      const std::string& w = done[k];
      if (!optionsEnded && w == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && w.size() > 1 && w[0] == '-') {
        const skr::TOptionSpec* o = nullptr;
        for (const auto& spec : f->options)
          if (spec.name == w) o = &spec;
        if (o && !o->value.empty()) {
          if (k + 1 == done.size())
            pending = o;
          else
            ++k;
        }
      } else {
        ++operand;
      }
    }
    if (pending) {
      for (auto& c : OfKind(pending->value, name, cur)) result.insert(c);
      continue;
    }
    if (!optionsEnded && cur.rfind("-", 0) == 0) {
      result.insert("--help");
      for (const auto& o : f->options) result.insert(o.name);
      continue;
    }
    if (f->operands.empty()) continue;
    if (operand >= f->operands.size() && !f->repeats) continue;
    const std::string& kind = f->operands[std::min(operand, f->operands.size() - 1)];
    for (auto& c : OfKind(kind, name, cur)) result.insert(c);
  }
  return {result.begin(), result.end()};
}

int CmdComplete(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError();
  // Only reads: no program directory is created for a completion.
  gProgramDir = DetermineProgramDir();
  if (DirectoryExists(gProgramDir)) gTIni = new TSKRIniFile(gProgramDir + "SKR.ini");
  const std::string cur = Dequote(args.back());
  for (const auto& c : Candidates(args))
    if (c[0] == '@' || c.compare(0, cur.size(), cur) == 0) std::cout << c << "\n";
  return skr::kExitOk;
}

}  // namespace

SKR_HIDDEN_COMMAND("complete", CmdComplete, "the candidates for the last word of a command line",
                   "skr complete WORD...",
                   "Prints the completions of the last WORD of \"skr WORD...\", one a line (the\n"
                   "shell completion calls it). \"@files\" and \"@dirs\" ask for file or directory\n"
                   "names. The program directory is only read.\n");
