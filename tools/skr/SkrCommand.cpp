/*
 * Keeps the table of skr's commands and handles their arguments, with each command's synopsis text
 * as the one source for both its usage message and its permitted options. CheckOptions parses the
 * synopsis, refuses unknown options and rewrites the arguments into a plain form; TakeOption,
 * TakeFlag and TakeTimeout then remove what they find, leaving the operands. CheckOptions must
 * therefore run first. The calls share gOptionsEnd, the place where "--" ended the options, which
 * has to move with each removal.
 */
#include "SkrCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "foundation/Startup.h"
#include "foundation/Utils.h"

namespace skerry::skr {

namespace {

// A static inside a function is built at its first use, so a TRegistrar that runs during static
// initialisation of another source file finds the table ready, whatever the order of the files.
std::vector<TCommand>& Table() {
  static std::vector<TCommand> table;
  return table;
}

const TCommand* gCurrent = nullptr;
// Index in the argument list of the first argument after a "--" that ended the options.
size_t gOptionsEnd = std::numeric_limits<size_t>::max();

// "-" and "-5" are not option words, but "--" is one, so CheckOptions has to test for it before it
// calls this.
bool IsOptionWord(std::string_view a) {
  // "-" alone is an operand (standard input), and so is a negative number.
  return a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]));
}

// Call this after each removal of n arguments at index `at`, so that gOptionsEnd stays on the same
// argument: with the end at 4, removing two at index 1 moves it to 2. The maximum value means
// there was no "--" and is left alone.
void Erased(size_t at, size_t n) {
  if (gOptionsEnd != std::numeric_limits<size_t>::max() && at < gOptionsEnd) gOptionsEnd -= n;
}

}  // namespace

TRegistrar::TRegistrar(const TCommand& command) { Table().push_back(command); }

// Sorts the shared table itself, not a copy. The pointers FindCommand returns point into it, so
// all commands must be registered before such a pointer is kept: a later one can move the entries.
const std::vector<TCommand>& Commands() {
  auto& t = Table();
  std::sort(t.begin(), t.end(), [](const TCommand& a, const TCommand& b) { return std::string_view(a.name) < b.name; });
  return t;
}

const TCommand* FindCommand(std::string_view name) {
  for (const auto& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

void SetCurrent(const TCommand* command) { gCurrent = command; }
const TCommand* Current() { return gCurrent; }

static std::string HelpHint() {
  return gCurrent ? std::string("Try 'skr ") + gCurrent->name + " --help' for more information."
                  : std::string("Try 'skr help' for more information.");
}

int UsageError(std::string_view text) {
  std::cerr << "skr: " << text << "\n" << HelpHint() << std::endl;
  return kExitUsage;
}

// Prints each line of the current command's synopsis as one form, the first after "usage:" and the
// others after "or:".
int UsageError() {
  if (!gCurrent) return UsageError("wrong arguments");
  std::string_view s = gCurrent->synopsis;
  bool first = true;
  while (!s.empty()) {
    const size_t nl = s.find('\n');
    std::cerr << (first ? "usage: " : "   or: ") << s.substr(0, nl) << "\n";
    first = false;
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  std::cerr << HelpHint() << std::endl;
  return kExitUsage;
}

int Fail(std::string_view text) {
  std::cerr << "skr: " << text << std::endl;
  return kExitFailure;
}

void Say(std::string_view text) { std::cerr << "skr: " << text << std::endl; }

// Collects the values of every occurrence in order, so the caller decides whether the last one
// wins or all count. It looks only for the name and value as two arguments, the form CheckOptions
// produces from "--name=VALUE".
std::vector<std::string> TakeOption(TArgs& args, std::string_view name) {
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size() && i < gOptionsEnd;) {
    // The value too must lie before the end of the options; a name without one stays in args.
    if (args[i] == name && i + 1 < args.size() && i + 1 < gOptionsEnd) {
      values.push_back(args[i + 1]);
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      // i stays where it is, because the next argument has moved into this place.
      Erased(i, 2);
    } else {
      ++i;
    }
  }
  return values;
}

// Removes the first occurrence only; a flag given twice leaves the second in args.
bool TakeFlag(TArgs& args, std::string_view name) {
  const size_t end = std::min(args.size(), gOptionsEnd);
  auto it = std::find(args.begin(), args.begin() + static_cast<long>(end), name);
  if (it == args.begin() + static_cast<long>(end)) return false;
  const size_t at = static_cast<size_t>(it - args.begin());
  args.erase(it);
  Erased(at, 1);
  return true;
}

// False means that the error has already been printed and the caller should just give up. Without
// the option the result is true and seconds keeps the caller's default; if it is repeated, the
// last value counts.
bool TakeTimeout(TArgs& args, uint32_t& seconds) {
  const auto v = TakeOption(args, "--timeout");
  if (v.empty()) return true;
  char* end = nullptr;
  errno = 0;
  const long s = std::strtol(v.back().c_str(), &end, 10);
  if (v.back().empty() || *end || errno || s <= 0 || s > 86400) {
    UsageError("the time-out must be a number of seconds from 1 to 86400, not \"" + v.back() + "\"");
    return false;
  }
  seconds = static_cast<uint32_t>(s);
  return true;
}

// ---------------------------------------------------------------- synopsis

std::vector<TForm> ParseSynopsis(std::string_view synopsis) {
  // Each synopsis line becomes one form. "skr get [--timeout S] ID..." is first rewritten to "skr
  // get  --timeout S |  ID...", which yields the option --timeout with the value S and the
  // repeating operand ID.
  std::vector<TForm> forms;
  while (!synopsis.empty()) {
    const size_t nl = synopsis.find('\n');
    // An option's value is the word after it in the same group: "]", ")" and a
    // lone "|" end a group ("[--subdirs] DIR": DIR is an operand).
    std::string line;
    for (char c : synopsis.substr(0, nl)) {
      if (c == '[' || c == '(')
        line += ' ';
      else if (c == ']' || c == ')')
        line += " | ";
      else
        line += c;
    }
    synopsis = nl == std::string_view::npos ? std::string_view() : synopsis.substr(nl + 1);
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) tokens.push_back(line.substr(i, j - i));
      i = j;
    }
    TForm form;
    size_t t = tokens.size() >= 2 ? 2 : tokens.size();  // "skr NAME"
    // Lower-case words directly after the command name are fixed words of the form. The first
    // other token ends them, and a lower-case word after that counts as an operand.
    while (t < tokens.size() && !tokens[t].empty() && std::islower(static_cast<unsigned char>(tokens[t][0])))
      form.words.push_back(tokens[t++]);
    for (; t < tokens.size(); ++t) {
      const std::string& tok = tokens[t];
      if (tok == "|") continue;
      if (tok.rfind("--", 0) == 0) {
        TOptionSpec o{tok, ""};
        // Without a word to take, the value stays empty, which is how CheckOptions knows an option
        // that takes none.
        if (t + 1 < tokens.size() && tokens[t + 1][0] != '-' && tokens[t + 1] != "|") o.value = tokens[++t];
        form.options.push_back(o);
      } else {
        std::string operand = tok;
        if (operand.size() > 3 && operand.compare(operand.size() - 3, 3, "...") == 0) {
          operand.resize(operand.size() - 3);
          form.repeats = true;
        }
        form.operands.push_back(operand);
      }
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

// The result points into forms and is valid only as long as that vector is.
const TOptionSpec* FindOption(const std::vector<TForm>& forms, std::string_view name) {
  for (const auto& f : forms)
    for (const auto& o : f.options)
      if (o.name == name) return &o;
  return nullptr;
}

bool CheckOptions(const TCommand& command, TArgs& args) {
  const std::vector<TForm> forms = ParseSynopsis(command.synopsis);
  // Forgets the end left by an earlier call, which would otherwise limit the search in these
  // arguments.
  gOptionsEnd = std::numeric_limits<size_t>::max();
  for (size_t i = 0; i < args.size(); ++i) {
    // A copy, because the insert and the assignment below change the element a reference would
    // name.
    const std::string a = args[i];
    if (a == "--") {
      args.erase(args.begin() + static_cast<long>(i));
      // After the erase, i is the index of the first argument behind the "--": "a -- b" becomes "a
      // b" with the end at 1. Nothing from there on is checked or taken as an option.
      gOptionsEnd = i;
      return true;
    }
    if (!IsOptionWord(a)) continue;
    std::string name = a, value;
    const size_t eq = a.find('=');
    // Only words with two dashes are split at "="; "-x=1" is looked up as a whole.
    const bool joined = a.rfind("--", 0) == 0 && eq != std::string::npos;
    if (joined) name = a.substr(0, eq), value = a.substr(eq + 1);
    const TOptionSpec* o = FindOption(forms, name);
    if (!o) {
      UsageError("unknown option '" + name + "'");
      return false;
    }
    if (o->value.empty()) {
      if (joined) {
        UsageError("option '" + name + "' takes no value");
        return false;
      }
      continue;
    }
    if (joined) {  // "--name=VALUE" is "--name VALUE"
      args[i] = name;
      args.insert(args.begin() + static_cast<long>(i) + 1, value);
    } else if (i + 1 >= args.size()) {
      UsageError("option '" + name + "' needs a value (" + name + " " + o->value + ")");
      return false;
    }
    // Skipping the value keeps "--name=--other" from being refused for an unknown option
    // "--other".
    ++i;  // the value, whatever it looks like
  }
  return true;
}

std::string VersionBanner() {
  // "Version 1.2.3.4" is the program's own text; the GNU form puts the number last.
  std::string v = VersionText();
  // 8 is the length of "Version "; a text that starts otherwise is kept whole.
  if (v.rfind("Version ", 0) == 0) v.erase(0, 8);
  return "skr (Skerry) " + v + "\nLicense: MIT. This is free software: you are free to change and redistribute it.\n";
}

// Ties the global objects to a scope: they are freed however the scope is left, by return or by
// exception, so whatever uses them must be gone before the session ends.
TSession::TSession() { CreateGlobalObjects(); }
TSession::~TSession() { FreeGlobalObjects(); }

}  // namespace skerry::skr
