#pragma once

// The group settings an article list reads, with the bit numbers of the group
// flags it tests.

#include <cstdint>

#if __has_include("groups/Group.h")
#include "groups/Group.h"
#else
#include <string>
#include <vector>
namespace skerry {
// Stand-in for the group settings until the groups subsystem is built in:
// the members an article list uses, with their defaults.
class TGroup {
 public:
  std::string Name;
  uint32_t Flags = 5519;
  std::vector<std::string> Plugins;
  void Save() {}
};
}  // namespace skerry
#endif

namespace skerry {

inline constexpr int kGfCheckExisting = 8;        // "Check for existing files"
inline constexpr int kGfConnectOnDemand = 12;     // "Connect-On-Demand"
inline constexpr int kGfShowFrom = 13;            // "Show "From" column"
inline constexpr int kGfShowDate = 14;            // "Show "Date" column"
inline constexpr int kGfRefreshByServer = 16;     // "Refresh headers by server (instead of when all done)"
inline constexpr int kGfNoCheckAfterHeaders = 26; // "Disable automatic FileCheck after new headers"

inline bool GroupHas(const TGroup* g, int bit) { return g && ((g->Flags >> bit) & 1u) != 0; }

}  // namespace skerry
