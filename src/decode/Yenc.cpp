/*
 * Finds a yEnc block in a text, reads its keyword lines, decodes its data and judges whether the
 * result fits its file. DecodeYencPart runs the path for one block: header, data, CRC-32 of the
 * output, trailer; YencPartProblem then compares the collected values. The data decoders share one
 * scheme: a block loop handles the common bytes quickly and hands the rare cases to Scalar, which
 * alone applies the rules for line starts and keyword lines. TState carries an open escape or line
 * start between the two. Output never runs ahead of the input already read, which is what makes
 * decoding in place possible.
 */
#include "decode/Yenc.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "decode/Codecs.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace skerry {

// ---------------------------------------------------------------- keyword lines

namespace {

// Gives end itself when no line feed follows, so a caller recognises an unfinished line by
// comparing the result with end.
const char* LineEnd(const char* p, const char* end) {
  const auto* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
  return lf ? lf : end;
}

bool StartsWith(const char* p, const char* end, std::string_view word) {
  return static_cast<size_t>(end - p) >= word.size() && memcmp(p, word.data(), word.size()) == 0;
}

// A decimal number (at most 18 digits, so that it never overflows).
bool ReadNumber(std::string_view v, int64_t& out) {
  // Eighteen nines are below the int64_t limit of about 9.22e18. On failure out keeps its old
  // value, so a header field with an unreadable number stays at its default.
  if (v.empty() || v.size() > 18) return false;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// Hexadecimal, either case, with or without leading zeros.
bool ReadHex32(std::string_view v, uint32_t& out) {
  while (v.size() > 8 && v.front() == '0') v.remove_prefix(1);
  if (v.empty() || v.size() > 8) return false;
  uint32_t n = 0;
  for (char c : v) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    else
      return false;
    // Each digit moves the earlier ones up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
    n = n << 4 | d;
  }
  out = n;
  return true;
}

// Calls take(key, value) for each "key=value" of the line [p, e) after the
// keyword; "name=" takes the rest of the line (trailing blanks and CR removed).
template <class Take>
void ForEachField(const char* p, const char* e, Take take) {
  while (p < e) {
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p >= e) break;
    const char* key = p;
    while (p < e && *p != '=' && *p != ' ' && *p != '\t') ++p;
    const std::string_view k(key, static_cast<size_t>(p - key));
    if (p >= e || *p != '=') continue;  // a word without a value
    ++p;
    if (k == "name") {
      // A file name may contain blanks and "=", so it cannot end at the first blank like other
      // values. Fields written after the name therefore become part of it.
      const char* stop = e;
      while (stop > p && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t')) --stop;
      take(k, std::string_view(p, static_cast<size_t>(stop - p)));
      return;
    }
    const char* value = p;
    while (p < e && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    take(k, std::string_view(value, static_cast<size_t>(p - value)));
  }
}

}  // namespace

namespace {

// The first "=y" in [p, end), or null. Texts without a yEnc header (uuencoded
// or base64 parts, where "=y" cannot stand) are searched at memory speed.
#if defined(__x86_64__)
__attribute__((target("avx2,bmi"))) const char* FindEqualsYAvx2(const char* p, const char* end) {
  const __m256i eq = _mm256_set1_epi8('='), y = _mm256_set1_epi8('y');
  // The second load of each pair is shifted by one byte, so a bit is set where "=" stands at i and
  // "y" at i + 1. The last load reads up to p[64], hence 65 bytes; it also catches a pair that
  // straddles two steps.
  for (; end - p >= 65; p += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, eq), _mm256_cmpeq_epi8(b0, y));
    const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, eq), _mm256_cmpeq_epi8(b1, y));
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    // Bit i stands for the byte p + i, so the lowest set bit is the first hit; bit 5 of the second
    // half means offset 37. The cast to uint32_t keeps a negative mask from spreading ones into
    // the upper half.
    const uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32;
    return p + __builtin_ctzll(m);
  }
  // Fewer than 65 bytes are left here and not yet searched, so the result need not be a match.
  return p;
}
#endif

const char* FindEqualsY(const char* p, const char* end) {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  }();
  if (avx2) {
    p = FindEqualsYAvx2(p, end);
    // Tells a real hit from the start of the unsearched rest, which the loops below go through.
    if (end - p >= 2 && p[0] == '=' && p[1] == 'y') return p;
  }
  const __m128i eq = _mm_set1_epi8('='), y = _mm_set1_epi8('y');
  for (; end - p >= 17; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, eq), _mm_cmpeq_epi8(b, y))));
    if (m != 0) return p + __builtin_ctz(m);
  }
#endif
  // On x86-64 at most 16 bytes reach this loop; elsewhere it searches the whole text. An "=" as
  // the very last byte is no match.
  for (; end - p >= 2; ++p)
    if (p[0] == '=' && p[1] == 'y') return p;
  return nullptr;
}

}  // namespace

char* FindYencHeader(char* text, char* end) {
  static constexpr std::string_view kBegin = "=ybegin ";
  // A hit inside a line, or one that starts another keyword, is stepped over by one byte and the
  // search goes on. p[-1] is read only when p is past the start of the text.
  for (const char* p = text; (p = FindEqualsY(p, end)) != nullptr; ++p)
    if ((p == text || p[-1] == '\n') && StartsWith(p, end, kBegin)) return const_cast<char*>(p);
  return nullptr;
}

const char* ParseYencHeader(const char* at, const char* end, TYencBegin& head) {
  head = TYencBegin{};
  const char* e = LineEnd(at, end);
  if (e >= end) return nullptr;
  // The caller must have placed at on "=ybegin"; this is not checked here. Seven characters
  // further is the blank before the first field. When a key is repeated, the last readable value
  // counts.
  ForEachField(at + 7, e, [&](std::string_view k, std::string_view v) {
    if (k == "part")
      ReadNumber(v, head.part);
    else if (k == "total")
      ReadNumber(v, head.total);
    else if (k == "line")
      ReadNumber(v, head.line);
    else if (k == "size")
      ReadNumber(v, head.size);
    else if (k == "name")
      head.name.assign(v);
  });
  const char* data = e + 1;
  // Only the line directly after "=ybegin" is looked at. If that "=ypart" line has no line feed,
  // the data starts at end and is empty.
  if (StartsWith(data, end, "=ypart ")) {
    const char* pe = LineEnd(data, end);
    head.hasPartLine = true;
    ForEachField(data + 6, pe, [&](std::string_view k, std::string_view v) {
      if (k == "begin")
        ReadNumber(v, head.begin);
      else if (k == "end")
        ReadNumber(v, head.end);
    });
    data = pe < end ? pe + 1 : end;
  }
  return data;
}

bool ParseYencTrailer(const char* at, const char* end, TYencEnd& tail) {
  tail = TYencEnd{};
  // The character after the word must be a blank, CR or LF, or the text must end there, so
  // "=yendx" is refused. The tail is already reset by then, even when the answer is false.
  if (!StartsWith(at, end, "=yend") || (end - at > 5 && at[5] != ' ' && at[5] != '\r' && at[5] != '\n'))
    return false;
  ForEachField(at + 5, LineEnd(at, end), [&](std::string_view k, std::string_view v) {
    if (k == "size")
      ReadNumber(v, tail.size);
    else if (k == "part")
      ReadNumber(v, tail.part);
    else if (k == "pcrc32")
      tail.hasPcrc = ReadHex32(v, tail.pcrc32);
    else if (k == "crc32")
      tail.hasCrc = ReadHex32(v, tail.crc32);
  });
  return true;
}

// ---------------------------------------------------------------- decoders

namespace {

// Lives through a whole decoding run, so that a line or an escape split between the block loop and
// Scalar is continued correctly.
struct TState {
  bool escape = false;     // the last byte was an "=" whose byte is still to come
  bool lineStart = true;   // the next byte starts a line
};

using UChar = unsigned char;

// The byte-by-byte rules, for [p, limit) and on while an escape is pending.
// Stops at a keyword line (keyword set, p at its "=").
inline const UChar* Scalar(const UChar* p, const UChar* limit, const UChar* end, UChar*& out, TState& st,
                           bool& keyword) {
  // Running past limit while an escape is open means the block loops can resume without one,
  // unless the input has ended.
  while (p < end && (p < limit || st.escape)) {
    const UChar c = *p;
    // Line ends leave escape untouched, so an "=" before CR LF still applies to the first byte of
    // the next line.
    if (c == '\n') {
      st.lineStart = true;
      ++p;
      continue;
    }
    if (c == '\r') {
      ++p;
      continue;
    }
    if (st.lineStart) {
      st.lineStart = false;
      // The keyword test comes before the escape is applied: an "=" left open at the end of the
      // previous line is dropped and yields no byte.
      if (c == '=' && p + 1 < end && p[1] == 'y') {
        keyword = true;
        st.escape = false;
        return p;
      }
      // With lineStart already cleared, the second dot is decoded as data in the next round. When
      // an escape is open, the first dot is the escaped byte and must not be skipped.
      if (c == '.' && !st.escape && p + 1 < end && p[1] == '.') {
        ++p;  // dot-stuffing left by a server: the second dot is the data
        continue;
      }
    }
    // 106 is 42 plus the 64 of an escape. The file byte 19 would be posted as 61, which is "=", so
    // it is sent as "=" and 125; 125 - 106 gives 19 again.
    if (st.escape) {
      *out++ = static_cast<UChar>(c - 106);
      st.escape = false;
    } else if (c == '=') {
      st.escape = true;
    } else {
      *out++ = static_cast<UChar>(c - 42);
    }
    ++p;
  }
  return p;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline bool HasByte(uint64_t w, UChar c) {
  // A byte equal to c becomes zero in x, and the test below is nonzero exactly when some byte of x
  // is zero. A borrow may also mark bytes above a zero one, so the result serves as yes or no and
  // not as a position.
  const uint64_t x = w ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

TYencStop DecodePortable(const char* in, const char* end, char* to) {
  auto* p = reinterpret_cast<const UChar*>(in);
  const auto* e = reinterpret_cast<const UChar*>(end);
  auto* out = reinterpret_cast<UChar*>(to);
  TState st;
  bool keyword = false;
  while (p < e) {
    // Eight bytes at a time while none of them needs a rule.
    while (!st.escape && !st.lineStart && e - p >= 8) {
      uint64_t w;
      memcpy(&w, p, 8);
      if (HasByte(w, '=') || HasByte(w, '\r') || HasByte(w, '\n')) break;
      // w - 42 in each byte, without borrows between bytes.
      const uint64_t k = kOnes * 42;
      // The forced high bit keeps each byte at 128 or more, so taking 42 away never borrows from
      // its neighbour; the XOR then puts the true high bit back. For the byte 16: 144 - 42 = 102,
      // and flipping the high bit gives 230, which is 16 - 42 modulo 256.
      const uint64_t d = ((w | kHighs) - k) ^ ((w ^ ~k) & kHighs);
      memcpy(out, &d, 8);
      p += 8;
      out += 8;
    }
    if (p >= e) break;
    // Scalar takes at least one byte or reports a keyword, so the outer loop always moves on.
    p = Scalar(p, p + 8 < e ? p + 8 : e, e, out, st, keyword);
    if (keyword) break;
  }
  return {reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out), keyword};
}

#if defined(__x86_64__) || defined(__i386__)

// For each 8-bit mask, the positions of its set bits in order (the rest 0x80,
// which gives 0): a byte shuffle that packs the kept bytes of eight together.
constexpr std::array<uint64_t, 256> kPack = [] {
  std::array<uint64_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    uint64_t v = 0;
    unsigned n = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (m & (1u << b)) v |= static_cast<uint64_t>(b) << (8 * n++);
    for (; n < 8; ++n) v |= 0x80ull << (8 * n);
    t[m] = v;
  }
  return t;
}();

// The cases the block decoders leave to the byte rules: a dot or "=" at a
// line's start (dot-stuffing, a keyword line, an escape there), a line that
// starts with a line end (the line start moves on), "==", and an "=" before a
// line end.
inline bool NeedsRules(uint64_t eq, uint64_t crlf, uint64_t dot, uint64_t lineStarts) {
  // The right shifts line up each "=" with the byte after it: "a==b" has eq = 0110 and eq >> 1 =
  // 0011, which meet in one bit. An "=" in the block's last place has no visible successor, so the
  // callers leave it for the next block.
  return ((lineStarts & (dot | eq | crlf)) | (eq & (eq >> 1)) | (eq & (crlf >> 1))) != 0;
}

__attribute__((target("ssse3,popcnt"))) TYencStop DecodeSsse3(const char* in, const char* end, char* to) {
  auto* p = reinterpret_cast<const UChar*>(in);
  const auto* e = reinterpret_cast<const UChar*>(end);
  auto* out = reinterpret_cast<UChar*>(to);
  TState st;
  bool keyword = false;
  const __m128i kEq = _mm_set1_epi8('='), kCr = _mm_set1_epi8('\r'), kLf = _mm_set1_epi8('\n'),
                kDot = _mm_set1_epi8('.'), k42 = _mm_set1_epi8(42), k64 = _mm_set1_epi8(64),
                kHighHalf = _mm_set_epi64x(0x0808080808080808ll, 0);
  while (p < e) {
    while (!st.escape && e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i eqv = _mm_cmpeq_epi8(v, kEq);
      const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(eqv));
      const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kLf)));
      const unsigned crlf = lf | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kCr)));
      const unsigned dot = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kDot)));
      // Bit i is set when byte i begins a line: the byte before it is a line feed, or for bit 0
      // the state says so. A line feed in the last place falls out of the mask and is carried on
      // in st.lineStart.
      const unsigned lineStarts = ((lf << 1) | (st.lineStart ? 1u : 0u)) & 0xFFFFu;
      // Dots matter only at a line's start, so a block with dots elsewhere still takes this short
      // way.
      if ((eq | crlf) == 0 && !(lineStarts & dot)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi8(v, k42));
        p += 16;
        out += 16;
        st.lineStart = false;
        continue;
      }
      if (NeedsRules(eq, crlf, dot, lineStarts)) break;
      // An "=" in the last place waits for its byte in the next block.
      const unsigned len = (eq & 0x8000u) ? 15 : 16;
      const unsigned valid = (1u << len) - 1;
      // Moves each "=" mark onto the byte after it and turns it into 64, the extra amount that
      // only escaped bytes lose.
      const __m128i escaped = _mm_and_si128(_mm_slli_si128(eqv, 1), k64);
      const __m128i dec = _mm_sub_epi8(_mm_sub_epi8(v, k42), escaped);
      const unsigned keep = ~(eq | crlf) & valid;
      const unsigned lo = keep & 0xFFu, hi = keep >> 8;
      // The high half's positions count from 8 (a position 0x80 stays "none").
      const __m128i shuffle = _mm_add_epi8(
          _mm_set_epi64x(static_cast<long long>(kPack[hi]), static_cast<long long>(kPack[lo])), kHighHalf);
      const __m128i packed = _mm_shuffle_epi8(dec, shuffle);
      // Stores eight bytes although fewer may be kept; out advances by the kept ones alone, so the
      // next store covers the surplus. As out is never ahead of p, both stores stay within the 16
      // bytes already loaded.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
      out += __builtin_popcount(lo);
      if (len == 16) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_srli_si128(packed, 8));
      } else {
        // Eight bytes could reach the "=" left for the next block when decoding in place.
        alignas(16) unsigned char tail[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tail), packed);
        memcpy(out, tail + 8, static_cast<size_t>(__builtin_popcount(hi)));
      }
      out += __builtin_popcount(hi);
      p += len;
      st.lineStart = (lf >> (len - 1)) & 1u;
    }
    if (p >= e) break;
    // Gives the byte rules a block's worth of input, after which the block loop gets another try.
    p = Scalar(p, p + 16 < e ? p + 16 : e, e, out, st, keyword);
    if (keyword) break;
  }
  return {reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out), keyword};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) TYencStop DecodeAvx512(const char* in,
                                                                                      const char* end, char* to) {
  auto* p = reinterpret_cast<const UChar*>(in);
  const auto* e = reinterpret_cast<const UChar*>(end);
  auto* out = reinterpret_cast<UChar*>(to);
  TState st;
  bool keyword = false;
  const __m512i kEq = _mm512_set1_epi8('='), kCr = _mm512_set1_epi8('\r'), kLf = _mm512_set1_epi8('\n'),
                kDot = _mm512_set1_epi8('.'), k42 = _mm512_set1_epi8(42), k64 = _mm512_set1_epi8(64);
  while (p < e) {
    while (!st.escape && e - p >= 64) {
      const __m512i v = _mm512_loadu_si512(p);
      const uint64_t eq = _mm512_cmpeq_epi8_mask(v, kEq);
      const uint64_t lf = _mm512_cmpeq_epi8_mask(v, kLf);
      const uint64_t crlf = lf | _mm512_cmpeq_epi8_mask(v, kCr);
      const uint64_t dot = _mm512_cmpeq_epi8_mask(v, kDot);
      // The same line-start mask as in DecodeSsse3; here the 64-bit shift itself drops a line feed
      // in the last place.
      const uint64_t lineStarts = (lf << 1) | (st.lineStart ? 1u : 0u);
      const __m512i dec = _mm512_sub_epi8(v, k42);
      if ((eq | crlf) == 0 && !(lineStarts & dot)) {
        _mm512_storeu_si512(out, dec);
        p += 64;
        out += 64;
        st.lineStart = false;
        continue;
      }
      if (NeedsRules(eq, crlf, dot, lineStarts)) break;
      const unsigned len = (eq >> 63) ? 63 : 64;
      const uint64_t valid = len == 64 ? ~0ull : ~0ull >> 1;
      // Only bytes right after an "=" lose the further 64; the others pass through from dec.
      const __m512i bytes = _mm512_mask_sub_epi8(dec, (eq << 1) & valid, dec, k64);
      const uint64_t keep = ~(eq | crlf) & valid;
      // The register form of the compression, then a plain store: the bytes
      // stored beyond the kept ones lie inside this block's input, unless an
      // "=" was left for the next block (then only the kept ones are stored).
      const __m512i packed = _mm512_maskz_compress_epi8(keep, bytes);
      const unsigned kept = static_cast<unsigned>(__builtin_popcountll(keep));
      if (len == 64)
        _mm512_storeu_si512(out, packed);
      else
        _mm512_mask_storeu_epi8(out, (1ull << kept) - 1, packed);
      out += kept;
      p += len;
      st.lineStart = (lf >> (len - 1)) & 1u;
    }
    if (p >= e) break;
    p = Scalar(p, p + 64 < e ? p + 64 : e, e, out, st, keyword);
    if (keyword) break;
  }
  return {reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out), keyword};
}

// Answers for AVX-512 on any value but kSsse3, so kPortable must be sorted out before, as
// YencKernelAvailable does. The processor is asked once per kernel and the answer kept.
bool CpuHas(TYencKernel k) {
  static const bool ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  }();
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  }();
  return k == TYencKernel::kSsse3 ? ssse3 : avx512;
}

#endif

TYencKernel BestKernel() {
  static const TYencKernel best = [] {
    // The widest kernel comes first, since the first available one is taken.
    for (TYencKernel k : {TYencKernel::kAvx512, TYencKernel::kSsse3})
      if (YencKernelAvailable(k)) return k;
    return TYencKernel::kPortable;
  }();
  return best;
}

}  // namespace

bool YencKernelAvailable(TYencKernel kernel) {
  if (kernel == TYencKernel::kPortable) return true;
#if defined(__x86_64__) || defined(__i386__)
  return CpuHas(kernel);
#else
  return false;
#endif
}

// Does not test availability: running a kernel the processor lacks would hit an illegal
// instruction. On other architectures every value leads to the portable decoder.
TYencStop YencDecodeWith(TYencKernel kernel, const char* in, const char* end, char* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernel == TYencKernel::kAvx512) return DecodeAvx512(in, end, out);
  if (kernel == TYencKernel::kSsse3) return DecodeSsse3(in, end, out);
#endif
  (void)kernel;
  return DecodePortable(in, end, out);
}

TYencStop YencDecode(const char* in, const char* end, char* out) { return YencDecodeWith(BestKernel(), in, end, out); }

// ---------------------------------------------------------------- parts

bool DecodeYencPart(const char* at, const char* end, char* out, TYencPart& part) {
  part = TYencPart{};
  const char* data = ParseYencHeader(at, end, part.head);
  if (data == nullptr) return false;
  part.data = data;
  const TYencStop r = YencDecode(data, end, out);
  part.decoded = r.outEnd - out;
  // Taken over the decoded bytes, since the CRC values in the trailer describe the file's content
  // and not its encoded form.
  part.crc = Crc32(0, out, static_cast<size_t>(part.decoded));
  part.blockEnd = end;
  // The keyword line reached may be another than "=yend"; hasTrailer then stays false. Without any
  // keyword line blockEnd remains at end.
  if (r.keyword) {
    part.hasTrailer = ParseYencTrailer(r.stop, end, part.tail);
    const auto* lf = static_cast<const char*>(memchr(r.stop, '\n', static_cast<size_t>(end - r.stop)));
    part.blockEnd = lf ? lf + 1 : end;
  }
  return true;
}

namespace {
std::string Hex(uint32_t v) {
  char buf[9];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}
std::string N(int64_t v) { return std::to_string(v); }
}  // namespace

// The first mismatch found is the one reported. The order matters: the file size is known to be
// present before the offsets and lengths are measured against it.
std::string YencPartProblem(const TYencPart& p) {
  const TYencBegin& h = p.head;
  if (!p.hasTrailer) return "the part ends without its \"=yend\" line (it is cut short)";
  if (h.size < 0) return "its \"=ybegin\" line gives no file size";
  // A trailer without a readable size has -1 here and passes, leaving the later checks to decide.
  if (p.tail.size >= 0 && p.tail.size != p.decoded)
    return "it holds " + N(p.decoded) + " bytes where its \"=yend\" line gives " + N(p.tail.size);
  if (h.part == 0 && !h.hasPartLine) {
    if (p.decoded != h.size) return "it holds " + N(p.decoded) + " bytes where the file size is " + N(h.size);
  } else {
    if (!h.hasPartLine && h.part > 1) return "its \"=ypart\" line is missing";
    // A first part without "=ypart" is taken to start at byte 1 and to end where its data ends. A
    // missing begin or end is -1 and fails the range test below.
    const int64_t b = h.hasPartLine ? h.begin : 1, e = h.hasPartLine ? h.end : p.decoded;
    if (b < 1 || e < b || e > h.size)
      return "its offsets " + N(b) + " to " + N(e) + " do not fit a file of " + N(h.size) + " bytes";
    // Both offsets are inclusive: begin 101 and end 200 stand for 100 bytes.
    if (e - b + 1 != p.decoded)
      return "it holds " + N(p.decoded) + " bytes where its offsets " + N(b) + " to " + N(e) + " give " +
             N(e - b + 1);
    // A total of 0 means that the header gave none, so the last part cannot be recognised and the
    // test is skipped.
    if (h.total > 0 && h.part == h.total && e != h.size)
      return "the last part ends at byte " + N(e) + " of a file of " + N(h.size) + " bytes";
  }
  if (p.tail.hasPcrc && p.tail.pcrc32 != p.crc)
    return "its CRC-32 is " + Hex(p.crc) + " where its \"=yend\" line gives " + Hex(p.tail.pcrc32);
  // The whole file's CRC-32 is this part's when the part is the whole file.
  const bool whole = !h.hasPartLine ? h.part <= 1 : (h.begin == 1 && h.end == h.size);
  // With a file size of 100, a part from 1 to 100 is compared with crc32; one from 1 to 60 is not,
  // because that value covers bytes it does not hold.
  if (whole && p.tail.hasCrc && p.tail.crc32 != p.crc)
    return "its CRC-32 is " + Hex(p.crc) + " where its \"=yend\" line gives " + Hex(p.tail.crc32) +
           " for the file";
  return {};
}

}  // namespace skerry
