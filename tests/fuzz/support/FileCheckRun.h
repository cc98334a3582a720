#pragma once

#include "filecheck/FileList.h"

namespace skerry::fuzz {

// Runs the directory scanner's check of a few local files against `places`
// (an empty download directory, plus what the caller sets: a CSV list, the
// removable drive database) with every check option in turn.
void CheckSomeFiles(TCheckPlaces places);

}  // namespace skerry::fuzz
