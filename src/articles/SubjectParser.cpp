#include "articles/SubjectParser.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "filters/ExtList.h"
#include "foundation/ErrorLog.h"
#include "foundation/Utils.h"

namespace skerry {

namespace {

constexpr size_t kNone = std::string_view::npos;

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The subject being parsed: a private buffer edited in place.
struct TBuf {
  uint8_t* s;
  size_t n;

  // Replaces [from, to) by one code byte.
  void Replace(size_t from, size_t to, uint8_t code) {
    s[from] = code;
    std::memmove(s + from + 1, s + to, n - to);
    n -= to - from - 1;
  }
  bool Contains(const char* needle) const {
    std::string_view v(reinterpret_cast<const char*>(s), n);
    return v.find(needle) != std::string_view::npos;
  }
  // Reads the digits starting at i as a 16-bit number; i ends after them.
  uint16_t Read16(size_t& i) const {
    uint16_t v = 0;
    for (; i < n && IsDigit(s[i]); ++i) v = static_cast<uint16_t>(v * 10 + (s[i] - '0'));
    return v;
  }
};

// The first i with two spaces at i and i + 1 (n when there are none), looking at
// every second byte: a byte other than a space rules out the pairs on both sides.
size_t FirstDoubleSpace(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i + 1 < n) {
    if (s[i + 1] == ' ') {
      if (s[i] == ' ') return i;
      if (i + 2 < n && s[i + 2] == ' ') return i + 1;
    }
    i += 2;
  }
  return n;
}

bool CollapseSpaces(TBuf& b) {
  // Bytes before the first double space stay where they are.
  size_t r = FirstDoubleSpace(b.s, b.n), w = r;
  while (r < b.n) {
    if (b.s[r] == ' ' && r + 1 < b.n && b.s[r + 1] == ' ') {
      size_t e = r;
      while (e < b.n && b.s[e] == ' ') ++e;
      if (e == b.n) {  // a run at the very end stays
        while (r < e) b.s[w++] = b.s[r++];
        break;
      }
      b.s[w++] = ' ';
      r = e;
    } else {
      b.s[w++] = b.s[r++];
    }
  }
  bool moved = w != b.n;
  b.n = w;
  return moved;
}

void ParsePartNumber(TArticle& a, TBuf& b) {
  a.FPart = a.FParts = 0;
  for (ptrdiff_t i = static_cast<ptrdiff_t>(b.n) - 2; i >= 1; --i) {
    size_t slash = static_cast<size_t>(i);
    if (b.s[slash] != '/' || !IsDigit(b.s[slash - 1]) || !IsDigit(b.s[slash + 1])) continue;
    size_t j = slash + 1;
    uint16_t total = b.Read16(j);
    if (total == 0 || (j < b.n && b.s[j] != ' ' && b.s[j] != ')' && b.s[j] != ']')) continue;
    size_t p = slash - 1;
    while (p > 0 && IsDigit(b.s[p])) --p;
    uint8_t before = b.s[p];
    if (before != ' ' && before != '(' && before != '[') continue;
    size_t k = p + 1;
    uint16_t part = b.Read16(k);
    if (total < part) {
      i = static_cast<ptrdiff_t>(p) + 1;  // go on just before the digits
      continue;
    }
    a.FPart = part;
    a.FParts = total;
    if (total >= 2) a.FFlags |= afMultiPart;
    a.FFlags |= afTokenized;
    b.Replace(p + 1, j, kCodePart);
    break;
  }
  if (a.IsMultiPart() && a.FPart == a.FParts) a.FFlags &= ~afSuspiciousSize;
}

// True when one of the eight bytes of x is a digit 1..9.
inline bool HasSizeDigit(uint64_t x) {
  constexpr uint64_t kOnes = ~uint64_t{0} / 255;
  constexpr uint64_t kLow7 = kOnes * 127;
  constexpr uint64_t m = '0', n = '9' + 1;  // bytes strictly between m and n
  return ((kOnes * (127 + n) - (x & kLow7)) & ~x & ((x & kLow7) + kOnes * (127 - m)) & (kOnes * 128)) != 0;
}

// Whether the number at [from, to) is the bare byte count that posting tools write at the
// end of a yEnc subject, after the part: "name.rar" yEnc (07/42) 123456789. It gives the
// whole file's size; for a single part it is taken while no estimate from the Lines value
// is known (one that disagrees with it keeps the post suspicious).
bool IsYencByteCount(const TArticle& a, const TBuf& b, size_t from, size_t to) {
  if (from < 3 || b.s[from - 1] != ' ' || (b.s[from - 2] != ')' && b.s[from - 2] != ']') ||
      b.s[from - 3] != kCodePart)
    return false;
  for (size_t k = to; k < b.n; ++k)
    if (b.s[k] != ' ') return false;
  return (a.FFlags & afYenc) || SaysYenc(std::string_view(reinterpret_cast<const char*>(b.s), b.n));
}

void ParseSizes(TArticle& a, TBuf& b) {
  constexpr int64_t kMax = INT32_MAX;
  size_t i = 1;
  while (i < b.n) {
    if (i + 8 <= b.n) {
      // Eight bytes without a digit 1..9 hold no size start.
      uint64_t chunk;
      std::memcpy(&chunk, b.s + i, sizeof chunk);
      if (!HasSizeDigit(chunk)) {
        i += 8;
        continue;
      }
    }
    uint8_t c = b.s[i];
    uint8_t prev = b.s[i - 1];
    if (c < '1' || c > '9' || prev == '.' || IsDigit(prev) || IsLetter(prev) || prev == '_') {
      ++i;
      continue;
    }
    // The count of a fraction such as the file set's [1/3] is no size.
    if (prev == '/' && i >= 2 && IsDigit(b.s[i - 2])) {
      ++i;
      continue;
    }
    size_t j = i;
    int64_t v = 0;
    bool tooBig = false;
    for (; j < b.n && IsDigit(b.s[j]); ++j) {
      v = v * 10 + (b.s[j] - '0');
      if (v > kMax) {
        tooBig = true;
        v = kMax;
      }
    }
    size_t end = j;  // end of the text the code replaces
    char unit = 'B';
    int c2 = j < b.n ? b.s[j] : -1;
    if ((c2 == ',' || c2 == '.') && j + 1 < b.n && IsDigit(b.s[j + 1])) {
      double value = 0;
      for (size_t k = i; k < j; ++k) value = value * 10 + (b.s[k] - '0');
      double scale = 0.1;
      for (end = j + 1; end < b.n && IsDigit(b.s[end]); ++end, scale /= 10) value += (b.s[end] - '0') * scale;
      double kb = std::nearbyint(value * 1024);
      tooBig = kb > static_cast<double>(kMax);
      v = tooBig ? kMax : static_cast<int64_t>(kb);
      unit = '.';
    } else if (c2 == 'K' || c2 == 'k' || (c2 == ' ' && j + 1 < b.n && (b.s[j + 1] | 0x20) == 'k')) {
      size_t after = (c2 == ' ' ? j + 1 : j) + 1;
      bool ok = true;
      if (after < b.n) {
        uint8_t u = b.s[after];
        if (IsDigit(u)) {
          ok = false;
        } else if (IsLetter(u)) {
          if ((u | 0x20) == 'i')
            ok = after + 1 < b.n && (b.s[after + 1] | 0x20) == 'l';
          else
            ok = (u | 0x20) == 'b';
        }
      }
      if (!ok) {
        i = j;
        continue;
      }
      v *= 1024;
      unit = 'K';
    } else if (c2 == '.' || (c2 >= 0 && IsLetter(static_cast<uint8_t>(c2))) || c2 == '_') {
      i = j;
      continue;
    } else if (c2 == '/' && j + 1 < b.n && IsDigit(b.s[j + 1])) {
      i = j;  // the number of a fraction such as the file set's [1/3]
      continue;
    }
    // Numbers beyond 31 bits are no sizes (the field is a signed 32-bit value).
    bool take = !tooBig && v <= kMax;
    if (take) {
      if (a.FFlags & (afExactSize | afApproxSize)) {
        int64_t fs = a.FFileSize;
        take = unit == '.' ? fs / 512 == v / 512 : unit == 'B' ? fs == v : fs / 1024 == v / 1024;
      } else if (unit == 'K' && (v & ~int64_t{0x78000}) == 0 && b.Contains(".mp3")) {
        take = false;  // a bit rate
      } else if (a.IsMultiPart()) {
        if (a.FParts >= 2) {
          int64_t per = v / (static_cast<int64_t>(a.FParts) - 1);
          take = per >= 200000 && per <= 1000000;
        }
      } else if ((a.FFlags & afYenc) || SaysYenc(std::string_view(reinterpret_cast<const char*>(b.s), b.n))) {
        take = YencSizeFits(a.FFileSize, v);  // the size so far is an estimate from yEnc lines
      } else {
        take = SizeFits(a.FFileSize, v);
      }
    }
    if (!take && v <= kMax && unit == 'B' && !(a.FFlags & (afExactSize | afApproxSize)) && IsYencByteCount(a, b, i, end))
      take = a.IsMultiPart() ? v >= a.FParts : a.FFileSize <= 0;
    if (!take) {
      i = j;
      continue;
    }
    a.FFileSize = static_cast<int32_t>(v);
    if (unit == 'B') {
      a.FFlags |= afExactSize;
      b.Replace(i, end, kCodeBytes);
    } else {
      a.FFlags |= afApproxSize;
      b.Replace(i, end, kCodeKB);
    }
    a.FFlags |= afTokenized;
    ++i;
  }
}

// Returns the name search start (kNone without a file-set number).
size_t ParseFileSet(TArticle& a, TBuf& b) {
  a.FFileNo = a.FFileCount = 0;
  size_t code = kNone;
  for (ptrdiff_t ii = static_cast<ptrdiff_t>(b.n) - 2; ii >= 1 && code == kNone; --ii) {
    size_t i = static_cast<size_t>(ii);
    uint8_t c = b.s[i];
    if (c == '/' && IsDigit(b.s[i - 1]) && IsDigit(b.s[i + 1])) {
      size_t j = i + 1;
      uint16_t count = b.Read16(j);
      if (count < 1) continue;
      if (j < b.n && b.s[j] != ' ' && b.s[j] != ')' && b.s[j] != '-' && b.s[j] != ']') continue;
      size_t p = i - 1;
      while (p > 0 && IsDigit(b.s[p])) --p;
      uint8_t before = b.s[p];
      if (before != ' ' && before != '(' && before != '-' && before != '[') continue;
      size_t k = p + 1;
      uint16_t no = b.Read16(k);
      if (no > count) continue;
      a.FFileNo = no;
      a.FFileCount = count;
      b.Replace(p + 1, j, kCodeSetNumber);
      code = p + 1;
    } else if ((c | 0x20) == 'o' && (b.s[i + 1] | 0x20) == 'f') {
      uint8_t before = b.s[i - 1];
      if (before != ' ' && !IsDigit(before)) continue;
      if (i + 2 >= b.n || (b.s[i + 2] != ' ' && !IsDigit(b.s[i + 2]))) continue;
      size_t j = i + 2;
      while (j < b.n && b.s[j] == ' ') ++j;
      uint16_t count = b.Read16(j);
      if (count == 0) continue;
      ptrdiff_t q = static_cast<ptrdiff_t>(i) - 1;
      while (q >= 0 && b.s[q] == ' ') --q;
      if (q < 0 || !IsDigit(b.s[q])) continue;
      while (q > 0 && IsDigit(b.s[q - 1])) --q;
      size_t k = static_cast<size_t>(q);
      uint16_t no = b.Read16(k);
      if (no > count) continue;
      a.FFileNo = no;
      a.FFileCount = count;
      b.Replace(static_cast<size_t>(q), j, kCodeSetOf);
      code = static_cast<size_t>(q);
    }
  }
  if (code == kNone) return kNone;
  a.FFlags |= afTokenized;
  size_t s = code + 1;
  while (s < b.n) {
    uint8_t c = b.s[s];
    if (IsLetter(c) || IsDigit(c) || c == '!' || c == '#' || c == '$' || c == '_' || c == '~' || c < 0x20) break;
    ++s;
  }
  return s;
}

// A name found at [pos, pos + len) that ends a quoted text with blanks ("beach photo.jpg",
// as posting tools quote the file name) is the whole quoted text, unless that holds a
// control character, a code, a path separator or a blank at its start.
void QuotedName(std::string_view text, size_t& pos, size_t& len, std::string_view& name) {
  const size_t end = pos + len;
  if (pos < 2 || end >= text.size() || text[end] != '"' || text[pos - 1] != ' ') return;
  size_t q = pos - 1;
  while (q > 0) {
    const auto c = static_cast<uint8_t>(text[q - 1]);
    if (c == '"') break;
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) return;
    --q;
  }
  if (q == 0 || text[q] == ' ') return;
  pos = q;
  len = end - q;
  name = text.substr(pos, len);
}

// The file name: for an article without one the name found, copied to `bytes` before its
// characters turn into a code; a name the article has is looked for in the text.
void ParseFileName(TArticle& a, TBuf& b, size_t start, std::string& bytes, TParsedSubject& out) {
  std::string_view text(reinterpret_cast<const char*>(b.s), b.n);
  size_t pos = kNone, len = 0;
  if (a.FFileName.empty()) {
    pos = start;
    std::string_view name;
    len = FindFileName(text, pos, name);
    if (len > 0) QuotedName(text, pos, len, name);
    out.newName = true;
    out.nameAt = static_cast<uint32_t>(bytes.size());
    out.nameLength = static_cast<uint32_t>(name.size());
    bytes.append(name);
    if (len == 0) pos = kNone;
  } else {
    std::string_view name = a.FFileName.view();
    len = name.size();
    if (start != kNone && start <= b.n && b.n - start >= len && TextCompare(text.substr(start, len), name) == 0) {
      pos = start;
    } else {
      size_t p = TextPos(name, text);
      pos = p > 0 ? p - 1 : kNone;
    }
  }
  if (pos != kNone && len >= 2 && pos + len <= b.n) {
    a.FFlags |= afTokenized;
    b.Replace(pos, pos + len, kCodeFileName);
  }
}

}  // namespace

bool ParseSubjectText(TArticle& a, std::string_view text, std::string& bytes, TParsedSubject& out) {
  out = TParsedSubject();
  if (text.empty() && a.FSubject.empty()) {
    text = "[No Subject]";
  } else if ((a.FFlags & afTokenized) || text.empty() || text == a.FSubject.view()) {
    return false;
  }
  // Parse in a scratch buffer of this thread; the result goes to `bytes`.
  thread_local std::string scratch;
  scratch.assign(text.data(), text.size());
  TBuf b{reinterpret_cast<uint8_t*>(scratch.data()), text.size()};
  bool moved = CollapseSpaces(b);
  ParsePartNumber(a, b);
  ParseSizes(a, b);
  size_t start = ParseFileSet(a, b);
  ParseFileName(a, b, start, bytes, out);
  const size_t kept = moved || (a.FFlags & afTokenized) ? b.n : text.size();
  out.subjectAt = static_cast<uint32_t>(bytes.size());
  out.subjectLength = static_cast<uint32_t>(kept);
  bytes.append(scratch.data(), kept);
  if (scratch.capacity() > 0x10000) std::string().swap(scratch);
  if (!a.IsMultiPart()) a.FFlags |= afAllParts;
  out.parsed = true;
  return true;
}

bool FinishParsedSubject(TArticle& a, const TParsedSubject& p, std::string_view bytes, TStringShare* share,
                         const size_t* hashes) {
  if (!p.parsed) return false;
  const std::string_view subject = bytes.substr(p.subjectAt, p.subjectLength);
  if (p.newName) {
    const std::string_view name = bytes.substr(p.nameAt, p.nameLength);
    a.FFileName = !share ? TSharedString(name) : hashes ? share->Make(name, hashes[0]) : share->Make(name);
  } else if (share) {
    share->Share(a.FFileName);
  }
  if (share && !subject.empty()) {
    if (const TSharedString* held = hashes ? share->Find(subject, hashes[1]) : share->Find(subject)) {
      a.FSubject = *held;
      return true;
    }
  }
  // A block of just the size needed: no shrinking of a heap block that leaves a gap behind.
  a.FSubject = TSharedString(subject);
  return false;
}

namespace {
bool Parse(TArticle& a, std::string_view text, TStringShare* share) {
  thread_local std::string bytes;
  bytes.clear();
  TParsedSubject parsed;
  ParseSubjectText(a, text, bytes, parsed);
  const bool shared = FinishParsedSubject(a, parsed, bytes, share);
  if (bytes.capacity() > 0x10000) std::string().swap(bytes);
  return shared;
}
}  // namespace

void ParseSubject(TArticle& a, std::string_view text) { Parse(a, text, nullptr); }

bool ParseSubject(TArticle& a, std::string_view text, TStringShare& share) { return Parse(a, text, &share); }

// ---- dates ----------------------------------------------------------------------

namespace {

std::atomic<double> gLocalOffset{0};
std::atomic<bool> gLocalOffsetKnown{false};

int MonthOfWord(const uint8_t* w, size_t len) {
  if (len == 0) return 0;
  auto at = [&](size_t k) -> uint8_t { return k < len ? w[k] : 0; };
  switch (w[0]) {
    case 'a': return at(1) == 'p' ? 4 : 8;
    case 'd': return 12;
    case 'f': return 2;
    case 'j': return at(1) == 'a' ? 1 : (at(2) == 'n' ? 6 : 7);
    case 'm': return at(2) == 'y' ? 5 : 3;
    case 'n': return 11;
    case 'o': return 10;
    case 's': return 9;
    default: return 0;
  }
}

// Zone offset in hours; false for an unknown zone.
bool ZoneOfWord(const uint8_t* w, size_t len, int& hours) {
  auto at = [&](size_t k) -> uint8_t { return k < len ? w[k] : 0; };
  if (at(0) == 'u' && at(1) == 't' && at(2) != 't') {
    hours = 0;
    return true;
  }
  if (len < 3) return false;
  struct TZone {
    char name[4];
    int hours;
  };
  static const TZone kZones[] = {{"gmt", 0}, {"bst", 1},  {"cet", 1},  {"met", 1},  {"est", -5}, {"edt", -4},
                                 {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7},
                                 {"kst", 9},  {"kdt", 9}};
  for (const TZone& z : kZones)
    if (std::memcmp(w, z.name, 3) == 0) {
      hours = z.hours;
      return true;
    }
  return false;
}

}  // namespace

double LocalOffset() {
  if (!gLocalOffsetKnown.load(std::memory_order_acquire)) RefreshLocalOffset();
  return gLocalOffset.load(std::memory_order_relaxed);
}

void RefreshLocalOffset() {
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  gLocalOffset.store(-static_cast<double>(tm.tm_gmtoff) / 86400.0, std::memory_order_relaxed);
  gLocalOffsetKnown.store(true, std::memory_order_release);
}

TDateTime ParseDate(char*& cursor, char* end) { return ParseDate(cursor, end, nullptr); }

TDateTime ParseDate(char*& cursor, char* end, std::vector<std::string>* messages) {
  auto log = [messages](std::string text) {
    if (messages)
      messages->push_back(std::move(text));
    else
      LogError(text);
  };
  uint8_t* p = reinterpret_cast<uint8_t*>(cursor);
  uint8_t* e = reinterpret_cast<uint8_t*>(end);
  uint8_t* const value = p;
  auto atEnd = [&](const uint8_t* q) { return q >= e || *q == 0; };
  auto finish = [&](uint8_t* q) {
    while (!atEnd(q) && *q <= 0x20) ++q;
    cursor = reinterpret_cast<char*>(q);
  };

  if (e - p >= 6 && std::memcmp(p, "(none)", 6) == 0) {
    uint8_t* q = p;
    while (!atEnd(q) && *q != '\r') ++q;
    finish(q);
    return NowLocal();
  }

  uint16_t n = 0;
  const uint8_t* word = nullptr;
  size_t wordLen = 0;
  bool negative = false;
  int year = -1, month = 0, day = 0, hour = -1, minute = -1, second = -1;
  double zone = 0;
  bool numericZone = false;  // a number after the time, such as +0200, gave the zone
  bool sign = false;         // a "+" or "-" since the last blank
  auto numberZone = [&](uint16_t hhmm) {
    const int hh = hhmm / 100, mm = hhmm % 100;
    zone = hh < 24 && mm < 60 ? (hh * 60 + mm) / 1440.0 : 0;
    if (negative) zone = -zone;
    numericZone = true;
  };
  uint8_t* q = p;
  for (; !atEnd(q) && *q != '\r'; ++q) {
    uint8_t c = *q;
    if (IsDigit(c)) {
      n = static_cast<uint16_t>(n * 10 + (c - '0'));
    } else if (IsLetter(c)) {
      c |= 0x20;
      *q = c;
      if (!word) {
        word = q;
        wordLen = 0;
      }
      wordLen = static_cast<size_t>(q - word) + 1;
    } else if (c == ',') {
      word = nullptr;
      if (!atEnd(q + 1) && q[1] == ' ') ++q;
    } else if (c == '-') {
      negative = true;
      sign = true;
    } else if (c == '+') {
      negative = false;
      sign = true;
    } else if (c == ':') {
      if (n < 24) {
        if (hour < 0)
          hour = n;
        else if (minute < 0)
          minute = n;
      } else if (n < 60) {
        if (minute < 0) minute = n;
      }
      n = 0;
    } else if (c == ' ') {
      bool used = true;
      if (word) {
        if (month == 0) month = MonthOfWord(word, wordLen);
        word = nullptr;
      } else if (n == 0) {
        if (year < 0)
          year = 2000;
        else if (second < 0)
          second = 0;
      } else if (n < 32) {
        if (day == 0)
          day = n;
        else if (year < 0)
          year = n + 2000;
        else if (second < 0)
          second = n;
        else
          used = false;
      } else if (n < 60) {
        if (year < 0)
          year = n + 2000;
        else if (second < 0)
          second = n;
        else
          used = false;
      } else if (year < 0) {
        year = n >= 1960 ? n : n + 1900;
      } else {
        used = false;
      }
      // A signed number left over once date and time are complete is the numeric zone, also
      // when a comment such as "(CEST)" follows it.
      if (!used && sign && second >= 0 && !numericZone) numberZone(n);
      sign = false;
      n = 0;
    }
  }
  uint8_t* const valueEnd = q;

  if (n > 0 && second < 0) {
    second = n;
  } else if (n > 0) {
    if (!numericZone) numberZone(n);
  } else if (word && !numericZone) {
    int hours = 0;
    if (ZoneOfWord(word, wordLen, hours)) {
      zone = hours / 24.0;
    } else {
      const uint8_t* z = word;
      while (!atEnd(z) && *z != '\r' && *z != ')') ++z;
      log("Unrecognized timezone: " + std::string(reinterpret_cast<const char*>(word), z - word));
    }
  }

  finish(valueEnd);
  TDateTime t = 0;
  if (year < 0 || hour < 0 || minute < 0 || second < 0 ||
      !TryEncodeDateTime(year, month, day, hour, minute, second, t)) {
    log("Unable to parse time \"" +
             std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(valueEnd - value)) + "\"!");
    return NowLocal();
  }
  return t - LocalOffset() - zone;
}

}  // namespace skerry
