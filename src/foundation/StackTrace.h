#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// What the debug information tells about one code address.
struct TCodeLocation {
  uintptr_t physical = 0;  // the address at run time
  uintptr_t logical = 0;   // offset from the start of its module's code
  std::string unit;        // source file name without directories
  int line = 0;            // 0 when unknown
  std::string module;      // file name of the executable or library
  std::string routine;     // demangled function name
};

// Resolves a return address (the instruction after a call) or an exact code address.
TCodeLocation ResolveAddress(const void* address, bool returnAddress = true);

// True when the program itself carries line-number information.
bool LineInfoAvailable();

// Stack trace text of the exception being handled (its throw site), or, outside
// a handler, of the stack last recorded by RecordCurrentStack in this thread.
std::string StackTraceText();
std::string StackTraceText(const std::vector<void*>& frames);

// Records the calling thread's current stack for the next StackTraceText().
void RecordCurrentStack();

// One lock diagnostic: message, then the resolved location of `address`.
std::string LocationRecord(std::string_view message, const void* address);

}  // namespace skerry
