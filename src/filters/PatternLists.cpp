/*
 * Holds the two shared matcher pointers, null until they are assigned.
 */
#include "filters/PatternLists.h"

namespace skerry {

TExeMatcher* gExeMatcher = nullptr;
TIdxMatcher* gIdxMatcher = nullptr;

}  // namespace skerry
