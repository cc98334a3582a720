/*
 * Fixed answers: an empty name, and a cleared list with false.
 */
#include "nntp/DialUp.h"

namespace skerry {

std::string ActiveDialUpName() { return {}; }

bool DialUpEntries(std::vector<std::string>& list) {
  list.clear();
  return false;
}

}  // namespace skerry
