/*
 * Records the call stack as raw return addresses when an exception object is constructed.
 */
#include "foundation/Exceptions.h"

#include <execinfo.h>

namespace skerry {

std::vector<void*> CaptureStack(int skip) {
  void* buf[64];
  int n = ::backtrace(buf, 64);
  int first = 1 + skip;  // never report CaptureStack itself
  // A skip beyond the captured depth gives an empty list instead of a reversed range.
  if (first > n) first = n;
  return std::vector<void*>(buf + first, buf + n);
}

ESkrError::ESkrError(const std::string& message) : std::runtime_error(message), frames_(CaptureStack(1)) {}

EAssertionFailed::EAssertionFailed(const std::string& source, int line)
    : ESkrError("Assertion failure (" + source + ", line " + std::to_string(line) + ")") {}

}  // namespace skerry
