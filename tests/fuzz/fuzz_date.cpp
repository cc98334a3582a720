// Date header values: ParseDate reads one value from an answer buffer and
// must stop inside it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "articles/SubjectParser.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome::Get();
  // The answer buffer is writable (letters are lower-cased in place) and ends in a NUL.
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  char* cursor = buf.data();
  char* const end = buf.data() + size;
  while (cursor < end) {
    char* const before = cursor;
    const TDateTime t = ParseDate(cursor, end);
    fuzz::Check(cursor >= before && cursor <= end, "cursor left the buffer");
    (void)DosOrZero(t);
    if (cursor == before) ++cursor;  // a value the parser did not take: go on after it
  }
  fuzz::KeepErrorLogSmall();
  return 0;
}
