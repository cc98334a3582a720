#pragma once

// Dial-up networking. This platform has no dial-up connections to observe, so
// there is never an active one and there are no entries.

#include <string>
#include <vector>

namespace skerry {

// The entry name of the first active dial-up connection; empty when there is none.
std::string ActiveDialUpName();
// Clears the list and fills it with the names of all dial-up entries; true when one was added.
bool DialUpEntries(std::vector<std::string>& list);

}  // namespace skerry
