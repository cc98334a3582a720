// The removable drive database ("RemDrvDB.skr"): the reader walks the input
// record by record (data past the end of the file is an ESkrError, nothing
// else), and the directory scanner's check runs over it.

#include <unistd.h>

#include <cstdint>

#include "filecheck/DriveDb.h"
#include "foundation/Exceptions.h"
#include "support/FileCheckRun.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string path = home.Path("RemDrvDB.skr");
  fuzz::WriteFile(path, data, size);
  bool damaged = false;
  try {
    TDriveDbReader r;
    fuzz::Check(r.Open(path), "the database cannot be opened");
    size_t items = 0;
    for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
      fuzz::Check(++items <= size, "more records than bytes");
      if (k == TDriveDbReader::TKind::Volume)
        fuzz::Check(r.Label().size() <= drivedb::kLabelSize, "a label longer than its field");
    }
  } catch (const ESkrError&) {
    damaged = true;
  }
  TCheckPlaces places;
  places.flags = 1u << 11;  // "Use a database to check for files on removable disks"
  try {
    fuzz::CheckSomeFiles(places);
  } catch (const ESkrError&) {
    fuzz::Check(damaged, "the check fails on a database the reader walks");
  }
  ::unlink(path.c_str());
  return 0;
}
