#include "decode/ArticleScan.h"

#include <cstring>

#include "foundation/Utils.h"

namespace skerry {

namespace {

char* Find(char* p, char* end, std::string_view what) {
  if (p >= end) return nullptr;
  return static_cast<char*>(memmem(p, static_cast<size_t>(end - p), what.data(), what.size()));
}

char* FindChar(char* p, char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<char*>(memchr(p, c, static_cast<size_t>(end - p)));
}

}  // namespace

char* FindAfterLineFeed(char* p, char* end, std::string_view word) {
  // The search runs on the word's first byte, which in the encoded data
  // itself is rare (lower-case letters are not in the uuencode alphabet,
  // '-' not in the base64 one), where the line feed before it is not.
  for (char* q = p + 1; q < end;) {
    auto* hit = static_cast<char*>(memchr(q, word[0], static_cast<size_t>(end - q)));
    if (hit == nullptr) return nullptr;
    if (hit[-1] == '\n' && static_cast<size_t>(end - hit) >= word.size() &&
        memcmp(hit, word.data(), word.size()) == 0)
      return hit - 1;
    q = hit + 1;
  }
  return nullptr;
}

char* FindUUHeader(char* text, char* end) {
  static constexpr std::string_view kBegin = "begin ";
  if (static_cast<size_t>(end - text) >= kBegin.size() && memcmp(text, kBegin.data(), kBegin.size()) == 0)
    return text;
  char* lf = FindAfterLineFeed(text, end, kBegin);
  return lf ? lf + 1 : nullptr;
}

std::string_view LastPathComponent(std::string_view name) {
  const size_t cut = name.find_last_of("\\:/");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool ParseBeginLine(char* begin, char* end, std::string& name, char*& data) {
  char* lf = FindChar(begin, end, '\n');
  if (lf == nullptr) return false;
  // The mode and the name must stand on the begin line itself.
  char* p = begin + 5;
  while (p < lf && *p == ' ') ++p;
  while (p < lf && *p != ' ') ++p;
  if (p >= lf) return false;
  while (p < lf && *p == ' ') ++p;
  char* nameEnd = (lf > p && lf[-1] == '\r') ? lf - 1 : lf;
  name.assign(LastPathComponent(std::string_view(p, static_cast<size_t>(nameEnd > p ? nameEnd - p : 0))));
  data = lf + 1;
  return data < end;
}

char* SkipBlanks(char* p, char* end) {
  while (p < end && static_cast<unsigned char>(*p) >= 1 && static_cast<unsigned char>(*p) <= 32) ++p;
  return p;
}

bool FailsUULineCheck(const char* p, const char* end) {
  const char* limit = p + 1000 < end ? p + 1000 : end;
  const char* q = p;
  while (q < limit) {
    const unsigned c = static_cast<unsigned char>(*q);
    const unsigned n = (c - 32u) & 63u;
    if (n == 0 || c <= 32 || c == 127) return true;
    if (c == '.') ++q;
    ++q;
    const size_t skip = 4 * ((n + 2) / 3);
    if (static_cast<size_t>(end - q) < skip + 2) return true;
    q += skip;
    if (q[0] != '\r' || q[1] != '\n') return true;
    q += 2;
  }
  return false;
}

char* MimeSearchStart(char* text, char* end) {
  static constexpr std::string_view kBoundary = "_NextPart_";
  char* seg = Find(text, end, kBoundary);
  if (seg == nullptr) return text;
  for (;;) {
    char* next = Find(seg + kBoundary.size(), end, kBoundary);
    char* segEnd = next ? next : end;
    if (Find(seg, segEnd, "Content-Transfer-Encoding: base64") ||
        (!Find(seg, segEnd, "Content-Type: text") && Find(seg, segEnd, "name=")))
      return seg;
    if (next == nullptr) return seg;  // the last segment
    seg = next;
  }
}

TMimeNameScan FindMimeName(char* from, char* end, std::string& name, char*& after) {
  char* hit = Find(from, end, "name=");
  if (hit == nullptr) hit = Find(from, end, "NAME=");
  if (hit == nullptr) return TMimeNameScan::kNone;
  char* v = hit + 5;
  char* stop;
  if (v < end && *v == '"') {
    ++v;
    stop = FindChar(v, end, '"');
    if (stop == nullptr) return TMimeNameScan::kBad;
    after = stop + 1;
  } else {
    stop = FindChar(v, end, '\r');
    if (stop == nullptr) return TMimeNameScan::kBad;
    after = stop;
  }
  name.assign(LastPathComponent(std::string_view(v, static_cast<size_t>(stop - v))));
  return TMimeNameScan::kFound;
}

char* FindDataAfterEmptyLine(char* p, char* end) {
  char* hit = Find(p, end, "\r\n\r\n");
  if (hit == nullptr || hit + 4 >= end) return nullptr;
  return hit + 4;
}

namespace {

// A full uuencoded line of 45 bytes: 'M' and 60 characters before the line
// end; one or two trailing characters may have been lost in transport.
bool IsFullLine(const char* p, const char* end) {
  if (p >= end || *p != 'M') return false;
  const auto* e = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
  if (e == nullptr) e = end;
  if (e > p && e[-1] == '\r') --e;
  const ptrdiff_t len = e - p;
  return len >= 59 && len <= 61;
}

}  // namespace

char* RealignMiddlePart(char* pos, char* end) {
  if (IsFullLine(pos, end)) return pos;
  char* first = nullptr;
  for (char* hit = Find(pos, end, "\nM"); hit; hit = Find(hit + 1, end, "\nM")) {
    if (!first) first = hit;
    if (IsFullLine(hit + 1, end)) return hit + 1;
  }
  return first ? first + 1 : pos;
}

void CutTrailingNonDataLines(char* pos, char* end) {
  if (pos >= end) return;
  auto* lf = static_cast<char*>(memrchr(pos, '\n', static_cast<size_t>(end - pos)));
  while (lf != nullptr) {
    if (IsFullLine(lf + 1, end)) break;
    lf[1] = '\0';
    lf = lf > pos ? static_cast<char*>(memrchr(pos, '\n', static_cast<size_t>(lf - pos))) : nullptr;
  }
}

char* RealignLastPart(char* pos, char* end) {
  if (IsFullLine(pos, end)) return pos;
  char* fin = FindAfterLineFeed(pos, end, "end");
  if (fin != nullptr && fin - pos <= 70) return pos;
  return RealignMiddlePart(pos, end);
}

char* UUBlockEnd(char* stop, char* end) {
  if (stop >= end) return end;
  char* fin = FindAfterLineFeed(stop, end, "end");
  if (fin != nullptr) return fin + 4;
  return stop + 1;
}

void CleanDecodeName(std::string& name) {
  SafeFileName(name, false);
  if (name == "." || name == "..") name = "noname";
}

std::string CleanSubDir(std::string_view subDir) {
  std::string out;
  size_t i = 0;
  while (i <= subDir.size()) {
    size_t j = subDir.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = subDir.size();
    std::string comp(subDir.substr(i, j - i));
    if (!comp.empty()) {
      SafeFileName(comp, false);
      if (comp != "." && comp != "..") out += comp + '/';
    }
    i = j + 1;
  }
  return out;
}

}  // namespace skerry
