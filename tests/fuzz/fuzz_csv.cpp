// CSV file lists (SKR.csv and the lists a group checks against): every line
// the reader returns keeps to its layout, and the directory scanner's check
// runs over the list.

#include <unistd.h>

#include <cstdint>

#include "filecheck/CsvReader.h"
#include "support/FileCheckRun.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string path = home.Path("list.csv");
  fuzz::WriteFile(path, data, size);
  {
    TCsvReader r;
    fuzz::Check(r.Open(path), "the list cannot be opened");
    TCsvLine line;
    size_t lines = 0;
    while (r.Next(line)) {
      fuzz::Check(++lines <= size, "more lines than bytes");
      fuzz::Check(line.name.size() <= TCsvReader::kMaxField, "a name longer than a field");
      fuzz::Check(line.dir.empty() || (line.dir.front() == '/' && line.dir.back() == '/'),
                  "a directory without its delimiters");
      fuzz::Check(line.dir.find('\\') == std::string_view::npos, "a directory with a backslash");
    }
  }
  TCheckPlaces places;
  places.fccsv = {path};
  fuzz::CheckSomeFiles(places);
  ::unlink(path.c_str());
  return 0;
}
