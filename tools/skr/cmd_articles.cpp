// Commands over the article record and its parsers: subject, date.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/Article.h"
#include "articles/DateTime.h"
#include "articles/SubjectParser.h"
#include "foundation/ErrorLog.h"
#include "foundation/Utils.h"

using namespace skerry;

namespace {

// The stored subject with the codes written as <1>..<6>.
std::string TokenText(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The cast keeps a char that is negative on some platforms in the range 0 to 255 for the test.
    // A code is the byte value itself, so byte 3 gives '0' + 3 and comes out as "<3>".
    if (IsSubjectCode(static_cast<uint8_t>(c))) {
      out += '<';
      out += static_cast<char>('0' + c);
      out += '>';
    } else {
      out += c;
    }
  }
  return out;
}

// TakeOption removes --size and its value first, so what is left in args is the texts. Every value
// is checked before the first text is parsed: a usage error prints no JSON.
int CmdSubject(const skr::TArgs& in) {
  skr::TArgs args = in;
  const auto sizes = skr::TakeOption(args, "--size");
  if (args.empty() || sizes.size() > 1) return skr::UsageError();
  int32_t size = 0;
  if (!sizes.empty()) {
    char* end = nullptr;
    long long v = std::strtoll(sizes[0].c_str(), &end, 10);
    // strtoll stops at the first character it can't use, so "12k" leaves end at 'k' and is
    // refused. An empty value leaves end at the terminator and needs its own test. A number too
    // large for long long is clamped to its limit and fails the INT32_MAX test.
    if (sizes[0].empty() || *end != '\0' || v < 0 || v > INT32_MAX) return skr::UsageError("not a size: " + sizes[0]);
    size = static_cast<int32_t>(v);
  }
  for (const auto& text : args) {
    // A fresh record for each text, so nothing parsed from one subject carries over to the next.
    TArticle a;
    a.FFileSize = size;
    ParseSubject(a, text);
    std::cout << skr::TJsonObject()
                     .Add("rendered", a.GetSubject())
                     .Add("tokens", TokenText(a.FSubject))
                     .Add("pattern", a.GetSubjectPattern())
                     .Add("file", a.FFileName.view())
                     .Add("part", int{a.FPart})
                     .Add("parts", int{a.FParts})
                     .Add("fileno", int{a.FFileNo})
                     .Add("filecount", int{a.FFileCount})
                     .Add("filesize", int{a.FFileSize})
                     .Add("flags", a.FFlags)
                     .Text()
              << "\n";
  }
  return 0;
}

std::string ReadFrom(const std::string& path, std::streamoff offset) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  f.seekg(0, std::ios::end);
  // Nothing was added after offset. A failed tellg gives -1 and ends here too.
  if (f.tellg() <= offset) return {};
  f.seekg(offset);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Opens at the end, so the position is the size in bytes. A missing file counts as 0, and ReadFrom
// then returns all of a log that is created later.
std::streamoff FileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<std::streamoff>(f.tellg()) : 0;
}

// The entry texts of new error-log lines, without their date and version prefix.
std::string EntryTexts(const std::string& written) {
  std::string out, line;
  std::istringstream in(written);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Cuts through the first "): ", so "x (y): text" becomes "text"; a line without it is kept
    // whole.
    size_t p = line.find("): ");
    if (p != std::string::npos) line.erase(0, p + 3);
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

int CmdDate(const skr::TArgs& args) {
  if (args.empty()) return skr::UsageError();
  const std::string log = ErrorLogPath();
  for (const auto& value : args) {
    std::string buf = value;
    char* cursor = buf.data();
    // Must be taken before ParseDate runs: what the log holds beyond this size is reported as the
    // output of this value.
    std::streamoff before = FileSize(log);
    TDateTime t = ParseDate(cursor, buf.data() + buf.size());
    int32_t dos = 0;
    // A date that can't be converted is reported as 0, whatever the call left in dos.
    if (!DateTimeToDos(t, dos)) dos = 0;
    // Going through uint32_t prints a DOS value with its top bit set as a positive number: -1
    // would show as 4294967295.
    std::cout << skr::TJsonObject()
                     .Add("local", IsoDateTimeText(t))
                     .Add("dos", static_cast<int64_t>(static_cast<uint32_t>(dos)))
                     .Add("log", EntryTexts(ReadFrom(log, before)))
                     .Text()
              << "\n";
  }
  return 0;
}

}  // namespace

SKR_COMMAND("subject", CmdSubject, "parse subjects into file name, parts and size as the program does",
            "skr subject [--size BYTES] TEXT...",
            "Prints one JSON object per TEXT: the subject as shown (\"rendered\"), as stored\n"
            "(\"tokens\", codes written <1>..<6>), its pattern, the file name, part and\n"
            "file-set numbers, the size and the article flags.\n"
            "\n"
            "  --size BYTES  the article's size, as the header refresh would know it\n");
SKR_COMMAND("date", CmdDate, "parse Date header values as the program does", "skr date VALUE...",
            "Prints one JSON object per VALUE: the local date and time, the DOS date value,\n"
            "and the error-log text the parse wrote (\"log\", without its date).\n");
