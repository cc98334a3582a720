#include "SkrCommand.h"

#include <algorithm>
#include <iostream>

#include "foundation/Startup.h"

namespace skerry::skr {

static std::vector<TCommand>& Table() {
  static std::vector<TCommand> table;
  return table;
}

TRegistrar::TRegistrar(const char* name, const char* usage, THandler handler) {
  Table().push_back(TCommand{name, usage, handler});
}

const std::vector<TCommand>& Commands() {
  auto& t = Table();
  std::sort(t.begin(), t.end(), [](const TCommand& a, const TCommand& b) { return std::string_view(a.name) < b.name; });
  return t;
}

int UsageError(std::string_view text) {
  std::cerr << "skr: " << text << "\n";
  return 2;
}

std::vector<std::string> TakeOption(TArgs& args, std::string_view name) {
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == name && i + 1 < args.size()) {
      values.push_back(args[i + 1]);
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else {
      ++i;
    }
  }
  return values;
}

bool TakeFlag(TArgs& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

TSession::TSession() { CreateGlobalObjects(); }
TSession::~TSession() { FreeGlobalObjects(); }

}  // namespace skerry::skr
