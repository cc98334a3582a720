#include "decode/ArticleScan.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "decode/Codecs.h"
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

namespace {

// The word of a header line at p, if any.
bool HeaderAt(const char* p, const char* end) {
  const size_t left = static_cast<size_t>(end - p);
  return (left >= 6 && memcmp(p, "begin ", 6) == 0) || (left >= 8 && memcmp(p, "=ybegin ", 8) == 0);
}

#if defined(__x86_64__)
// From p on, 64 bytes at a time while they lie before limit: the first block
// that holds a line feed followed by 'b' or '=' (lower-case letters are not
// in the uuencode alphabet, and both are rare after a line feed in yEnc data)
// or a NUL byte. `bits` gets the candidates of that block (bit 0 = p), `nul`
// its NUL bytes; reads nothing at or beyond limit. Returns where it stopped
// (bits and nul 0: fewer than 65 bytes were left).
__attribute__((target("avx2"))) const char* ScanBlocksAvx2(const char* p, const char* limit, uint64_t& bits,
                                                           uint64_t& nul) {
  const __m256i lf = _mm256_set1_epi8('\n'), b = _mm256_set1_epi8('b'), eq = _mm256_set1_epi8('=');
  const __m256i zero = _mm256_setzero_si256();
  for (; limit - p >= 65; p += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const __m256i c0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, lf),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(n0, b), _mm256_cmpeq_epi8(n0, eq)));
    const __m256i c1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, lf),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(n1, b), _mm256_cmpeq_epi8(n1, eq)));
    const __m256i z0 = _mm256_cmpeq_epi8(a0, zero), z1 = _mm256_cmpeq_epi8(a1, zero);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(z0, z1));
    if (_mm256_testz_si256(any, any)) continue;
    bits = static_cast<uint32_t>(_mm256_movemask_epi8(c0)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(c1))) << 32;
    nul = static_cast<uint32_t>(_mm256_movemask_epi8(z0)) |
          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(z1))) << 32;
    return p;
  }
  bits = nul = 0;
  return p;
}
#endif

bool HaveAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

}  // namespace

TTextScan ScanText(char* text, size_t length) {
  char* const limit = text + length;  // a NUL
  if (HeaderAt(text, limit)) return {text + strlen(text), text};
  char* p = text;
#if defined(__x86_64__)
  if (HaveAvx2()) {
    for (;;) {
      uint64_t bits, nul;
      p = const_cast<char*>(ScanBlocksAvx2(p, limit, bits, nul));
      if ((bits | nul) == 0) break;
      // Candidates before the first NUL of the block.
      if (nul != 0) bits &= (uint64_t{1} << __builtin_ctzll(nul)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        char* h = p + __builtin_ctzll(bits) + 1;
        if (HeaderAt(h, limit)) return {h + strlen(h), h};
      }
      if (nul != 0) return {p + __builtin_ctzll(nul), nullptr};
      p += 64;
    }
  }
#endif
  for (; p < limit && *p != '\0'; ++p)
    if (p[0] == '\n' && (p[1] == 'b' || p[1] == '=') && HeaderAt(p + 1, limit)) return {p + 1 + strlen(p + 1), p + 1};
  return {p, nullptr};
}

char* FindHeaderLine(char* text, char* end) {
  return ScanText(text, static_cast<size_t>(end - text)).header;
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
    // q may stand at end (a lone "." at the very end): nothing is left then.
    if (q >= end || static_cast<size_t>(end - q) < skip + 2) return true;
    q += skip;
    if (q[0] != '\r' || q[1] != '\n') return true;
    q += 2;
  }
  return false;
}

bool StartsLikeBase64(const char* p, const char* end) {
  const char* q = p;
  while (q < end && gBase64Table[static_cast<unsigned char>(*q)] < 64) ++q;
  if (q - p < 4) return false;
  while (q < end && *q == '=') ++q;
  while (q < end && (*q == ' ' || *q == '\t')) ++q;
  return q == end || *q == '\r' || *q == '\n';
}

// ---------------------------------------------------------------- MIME

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

char* NextLine(char* p, char* end) {
  char* lf = FindChar(p, end, '\n');
  return lf ? lf + 1 : end;
}

// The line [p, e) without its line end.
std::string_view LineText(const char* p, const char* e) {
  if (e > p && e[-1] == '\n') --e;
  if (e > p && e[-1] == '\r') --e;
  return std::string_view(p, static_cast<size_t>(e - p));
}

bool IsHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

// The header fields of a block of header lines from p (folded lines joined);
// stops at the empty line and returns what follows it (the body), or null
// when the text at p is no header block.
struct THeaderField {
  std::string name;  // lower case
  std::string value;
};
char* ReadHeaderBlock(char* p, char* end, std::vector<THeaderField>& fields) {
  fields.clear();
  bool any = false;
  while (p < end) {
    char* next = NextLine(p, end);
    const std::string_view line = LineText(p, next);
    if (line.empty()) return any ? next : nullptr;
    if ((line[0] == ' ' || line[0] == '\t') && any) {
      fields.back().value += ' ';
      fields.back().value.append(line.substr(1));
    } else if (IsHeaderLine(line)) {
      const size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      fields.push_back({LowerCopy(line.substr(0, colon)), std::string(value)});
      any = true;
    } else {
      return nullptr;
    }
    p = next;
  }
  return nullptr;
}

const std::string* Field(const std::vector<THeaderField>& fields, std::string_view name) {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

// A parameter of a structured value ("type/sub; key=value; key="value""), or
// nullopt-like false when it is not there.
bool Parameter(std::string_view value, std::string_view key, std::string& out) {
  size_t i = value.find(';');
  while (i != std::string_view::npos) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = i;
    while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
    if (eq >= value.size() || value[eq] != '=') {
      i = eq < value.size() ? eq : std::string_view::npos;
      continue;
    }
    std::string_view k = value.substr(i, eq - i);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string text;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      size_t q = v + 1;
      while (q < value.size() && value[q] != '"') {
        if (value[q] == '\\' && q + 1 < value.size()) ++q;
        text += value[q++];
      }
      next = value.find(';', q);
    } else {
      next = value.find(';', v);
      std::string_view t = value.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      text.assign(t);
    }
    if (EqualsNoCase(k, key)) {
      out = std::move(text);
      return true;
    }
    i = next;
  }
  return false;
}

std::string MediaType(const std::string* value) {
  if (value == nullptr) return {};
  std::string_view v(*value);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return LowerCopy(v);
}

// The delimiter line "--boundary" (or the closing "--boundary--") at the
// line starting at p, with blanks allowed after it.
bool IsDelimiter(const char* p, const char* end, std::string_view boundary, bool& closing) {
  if (static_cast<size_t>(end - p) < boundary.size() + 2 || p[0] != '-' || p[1] != '-' ||
      memcmp(p + 2, boundary.data(), boundary.size()) != 0)
    return false;
  const char* q = p + 2 + boundary.size();
  closing = end - q >= 2 && q[0] == '-' && q[1] == '-';
  if (closing) q += 2;
  while (q < end && (*q == ' ' || *q == '\t')) ++q;
  return q == end || *q == '\r' || *q == '\n';
}

// Splits [from, end) at the delimiter lines of `boundary`; each part's header
// is read, and a part that is itself a multipart is split in its turn.
void SplitParts(char* from, char* end, const std::string& boundary, std::vector<TMimePart>& parts, int depth) {
  const std::string marker = "\n--" + boundary;
  char* line = nullptr;  // the first delimiter line
  bool closing = false;
  if (IsDelimiter(from, end, boundary, closing)) line = from;
  for (char* q = from; line == nullptr;) {
    char* hit = Find(q, end, marker);
    if (hit == nullptr) return;
    if (IsDelimiter(hit + 1, end, boundary, closing)) line = hit + 1;
    q = hit + 1;
  }
  while (!closing) {
    char* start = NextLine(line, end);
    char* next = nullptr;
    bool nextClosing = false;
    for (char* q = start - 1; next == nullptr;) {
      char* hit = q < end ? Find(q, end, marker) : nullptr;
      if (hit == nullptr) break;
      if (IsDelimiter(hit + 1, end, boundary, nextClosing)) next = hit + 1;
      q = hit + 1;
    }
    char* bodyEnd = next ? next - 1 : end;  // the line end before the delimiter belongs to it
    if (next && bodyEnd > start && bodyEnd[-1] == '\r') --bodyEnd;
    if (bodyEnd < start) bodyEnd = start;
    std::vector<THeaderField> fields;
    TMimePart part;
    part.head = start;
    char* body = ReadHeaderBlock(start, bodyEnd, fields);
    if (body == nullptr) {
      // No header: a plain text part (blank line first, or none at all).
      body = start;
      if (body < bodyEnd && (*body == '\n' || (*body == '\r' && body + 1 < bodyEnd && body[1] == '\n')))
        body = NextLine(body, bodyEnd);
    }
    part.body = body;
    part.bodyEnd = bodyEnd;
    const std::string* type = Field(fields, "content-type");
    part.type = MediaType(type);
    if (const std::string* cte = Field(fields, "content-transfer-encoding")) part.encoding = MediaType(cte);
    std::string name;
    const std::string* disposition = Field(fields, "content-disposition");
    if ((disposition && Parameter(*disposition, "filename", name)) || (type && Parameter(*type, "name", name))) {
      part.hasName = true;
      part.name.assign(LastPathComponent(name));
    }
    std::string inner;
    if (part.type.rfind("multipart/", 0) == 0 && type && Parameter(*type, "boundary", inner) && !inner.empty() &&
        depth < 8)
      SplitParts(body, bodyEnd, inner, parts, depth + 1);
    else
      parts.push_back(std::move(part));
    if (next == nullptr) return;
    line = next;
    closing = nextClosing;
  }
}

}  // namespace

std::vector<TMimePart> MimeParts(char* text, char* end) {
  std::vector<TMimePart> parts;
  // The boundary the message's Content-Type declares (an ARTICLE answer starts with the header).
  std::vector<THeaderField> fields;
  std::string boundary;
  if (char* body = ReadHeaderBlock(text, end, fields)) {
    const std::string* type = Field(fields, "content-type");
    if (type && MediaType(type).rfind("multipart/", 0) == 0 && Parameter(*type, "boundary", boundary) &&
        !boundary.empty()) {
      SplitParts(body, end, boundary, parts, 0);
      if (!parts.empty()) return parts;
    }
  }
  // Without a declaration (a BODY answer): the first line "--X" that is
  // followed by a header line of a body part ("Content-...").
  for (char* p = text; p < end;) {
    char* next = NextLine(p, end);
    const std::string_view line = LineText(p, next);
    if (line.size() > 2 && line[0] == '-' && line[1] == '-' && next < end &&
        static_cast<size_t>(end - next) >= 8 && EqualsNoCase(std::string_view(next, 8), "content-")) {
      std::string_view b = line.substr(2);
      while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.remove_suffix(1);
      if (!b.empty()) {
        SplitParts(p, end, std::string(b), parts, 0);
        return parts;
      }
    }
    p = next;
  }
  return parts;
}

const TMimePart* MimeFilePart(const std::vector<TMimePart>& parts) {
  auto isText = [](const TMimePart& p) { return p.type.empty() || p.type.rfind("text/", 0) == 0; };
  for (const auto& p : parts)
    if (p.hasName && !p.name.empty() && (p.encoding == "base64" || !isText(p))) return &p;
  for (const auto& p : parts)
    if (p.hasName && !p.name.empty()) return &p;
  for (const auto& p : parts)
    if (p.encoding == "base64" && !isText(p)) return &p;
  return nullptr;
}

std::string MimeEncodingAround(const char* from, const char* to) {
  static constexpr std::string_view kField = "content-transfer-encoding:";
  for (const char* p = from; p < to;) {
    const auto* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(to - p)));
    const char* next = lf ? lf + 1 : to;
    const std::string_view line = LineText(p, next);
    if (line.size() > kField.size() && EqualsNoCase(line.substr(0, kField.size()), kField)) {
      std::string_view v = line.substr(kField.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == ';')) v.remove_suffix(1);
      return LowerCopy(v);
    }
    p = next;
  }
  return {};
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

char* TrailingNonDataLines(char* pos, char* end) {
  if (pos >= end) return nullptr;
  char* cut = nullptr;
  auto* lf = static_cast<char*>(memrchr(pos, '\n', static_cast<size_t>(end - pos)));
  while (lf != nullptr) {
    if (IsFullLine(lf + 1, end)) break;
    cut = lf + 1;
    lf = lf > pos ? static_cast<char*>(memrchr(pos, '\n', static_cast<size_t>(lf - pos))) : nullptr;
  }
  return cut && cut < end ? cut : nullptr;
}

bool StartsLikeUuencode(const char* p, const char* end) {
  if (p >= end) return false;
  const unsigned c = static_cast<unsigned char>(*p);
  const unsigned n = (c - 32u) & 63u;
  if (c <= 32 || c >= 128 || n == 0) return false;
  const char* q = p + 1;
  if (c == '.' && q < end && *q == '.') ++q;  // the transport's doubled dot
  const char* e = q;
  while (e < end && *e != '\r' && *e != '\n') {
    const unsigned x = static_cast<unsigned char>(*e);
    if (x < 32 || x > 96) return false;  // outside the alphabet (lower-case letters, for one)
    ++e;
  }
  if (e >= end) return false;
  // The groups the count asks for; the last may lack characters lost in transport.
  const size_t len = static_cast<size_t>(e - q), groups = (n + 2) / 3;
  return len <= 4 * groups && len >= 4 * (groups - 1);
}

bool IsUuTerminator(const char* p, const char* end) {
  if (p >= end) return false;
  if ((*p == '`' || *p == ' ') && (p + 1 == end || p[1] == '\r' || p[1] == '\n')) return true;
  return end - p >= 3 && memcmp(p, "end", 3) == 0;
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
