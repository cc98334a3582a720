#pragma once

// The group settings an article list reads.

#include "groups/Group.h"

namespace skerry {

inline bool GroupHas(const TGroup* g, int bit) { return g && ((g->Flags.load() >> bit) & 1u) != 0; }

}  // namespace skerry
