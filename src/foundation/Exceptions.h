#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace skerry {

// Base of the program's exceptions: carries a message and the stack of the
// place where it was raised, for StackTraceText.
class ESkrError : public std::runtime_error {
 public:
  explicit ESkrError(const std::string& message);
  const std::vector<void*>& Frames() const noexcept { return frames_; }

 private:
  std::vector<void*> frames_;
};

// A failed internal assertion ("Assertion failure", source and line).
class EAssertionFailed : public ESkrError {
 public:
  EAssertionFailed(const std::string& source, int line);
};

// Captures the current call stack (return addresses), skipping `skip` frames of the caller's own.
std::vector<void*> CaptureStack(int skip = 0);

}  // namespace skerry
