/*
 * Turns raw code addresses into module, routine, source file and line, and builds stack traces and
 * lock diagnostics from the results. Lookups go through one libdwfl session for the process,
 * created on first use and guarded by a mutex because threads share it. A trace takes its frames
 * from the ESkrError being handled or else from the stack its own thread recorded earlier. An
 * address that cannot be resolved leaves fields empty or zero instead of failing, so the
 * formatting code needs no error path.
 */
#include "foundation/StackTrace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "foundation/Exceptions.h"

namespace skerry {

namespace {

// Formats in two passes: the first only measures, the second writes. The first uses up ap, hence
// the copy ap2. Passing size() + 1 lets vsnprintf put its NUL on the string's own terminator. A
// formatting error (n < 0) gives an empty string.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

std::string BaseName(const char* path) {
  if (!path) return {};
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string Demangle(const char* name) {
  if (!name) return "?";
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Names that are not mangled, such as main, fail here and are returned unchanged. The buffer
  // comes from malloc, so free must release it.
  if (status == 0 && d) {
    std::string r(d);
    std::free(d);
    return r;
  }
  return name;
}

// One session of the debug-information library for the whole process.
class TDebugInfo {
 public:
  static TDebugInfo& Instance() {
    static TDebugInfo info;
    return info;
  }

  TCodeLocation Resolve(uintptr_t addr, uintptr_t lookup) {
    TCodeLocation loc;
    loc.physical = addr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dwfl_) return loc;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, lookup);
    if (!mod) {
      Report();  // a library loaded since the last report
      mod = dwfl_addrmodule(dwfl_, lookup);
    }
    if (!mod) return loc;
    Dwarf_Addr low = 0;
    const char* modName = dwfl_module_info(mod, nullptr, &low, nullptr, nullptr, nullptr, nullptr, nullptr);
    loc.module = BaseName(modName);
    loc.logical = addr - static_cast<uintptr_t>(low);
    loc.routine = Demangle(dwfl_module_addrname(mod, lookup));
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
      int lineNo = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
      loc.unit = BaseName(file);
      loc.line = lineNo;
    }
    return loc;
  }

  bool HasLineInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasLineInfo_;
  }

 private:
  TDebugInfo() {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks_.section_address = nullptr;
    callbacks_.debuginfo_path = &debugPath_;
    dwfl_ = dwfl_begin(&callbacks_);
    if (!dwfl_) return;
    Report();
    // The program carries line information when the module of this very code has it.
    auto here = reinterpret_cast<uintptr_t>(&TDebugInfo::Instance);
    if (Dwfl_Module* mod = dwfl_addrmodule(dwfl_, here)) hasLineInfo_ = dwfl_module_getsrc(mod, here) != nullptr;
  }
  ~TDebugInfo() {
    if (dwfl_) dwfl_end(dwfl_);
  }

  // Reads the process's current module map again; modules not reported between begin and end are
  // dropped. The caller holds mutex_, except in the constructor, where no other thread can reach
  // the object yet.
  void Report() {
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, ::getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  std::mutex mutex_;
  char* debugPath_ = nullptr;
  // The session keeps a pointer to this table, so it must live as long as dwfl_.
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
  bool hasLineInfo_ = false;
};

thread_local std::vector<void*> tRecordedStack;

}  // namespace

TCodeLocation ResolveAddress(const void* address, bool returnAddress) {
  auto addr = reinterpret_cast<uintptr_t>(address);
  // A return address may already belong to the next line or, after a call that never returns, to
  // the next function. One byte back lies inside the call: 0x1005 is looked up as 0x1004 but still
  // reported as 0x1005. Null stays 0 instead of wrapping to the highest address.
  return TDebugInfo::Instance().Resolve(addr, returnAddress && addr ? addr - 1 : addr);
}

bool LineInfoAvailable() { return TDebugInfo::Instance().HasLineInfo(); }

std::string StackTraceText(const std::vector<void*>& frames) {
  std::string text;
  if (!LineInfoAvailable()) text = "(NO RTLI AVAILABLE!)\r\n";
  text += "Stack trace (raw):\r\n";
  text += "Physical Logical  Unit                (######) Routine";
  for (void* f : frames) {
    TCodeLocation loc = ResolveAddress(f);
    if (loc.line > 0)
      text += Printf("\r\n%.8zx %.8zx %20s (%5d) %s.%s", loc.physical, loc.logical, loc.unit.c_str(), loc.line,
                     loc.module.c_str(), loc.routine.c_str());
    else
      text += Printf("\r\n%.8zx %.8zx %s.%s", loc.physical, loc.logical, loc.module.c_str(), loc.routine.c_str());
  }
  return text;
}

std::string StackTraceText() {
  if (std::exception_ptr ep = std::current_exception()) {
    try {
      // Rethrowing reveals the type behind the exception_ptr; any type other than ESkrError falls
      // through to the recorded stack.
      std::rethrow_exception(ep);
    } catch (const ESkrError& e) {
      return StackTraceText(e.Frames());
    } catch (...) {
    }
  }
  return StackTraceText(tRecordedStack);
}

void RecordCurrentStack() { tRecordedStack = CaptureStack(1); }

std::string LocationRecord(std::string_view message, const void* address) {
  TCodeLocation loc = ResolveAddress(address);
  // The precision bounds the read, since a string_view need not end in NUL.
  return Printf("%.*s\r\n%.8zx %.8zx %20s (%5d) %s.%s", static_cast<int>(message.size()), message.data(), loc.physical,
                loc.logical, loc.unit.c_str(), loc.line, loc.module.c_str(), loc.routine.c_str());
}

}  // namespace skerry
