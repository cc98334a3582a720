#include "decode/Codecs.h"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace skerry {

namespace {

inline unsigned UUValue(unsigned char x) { return (x - 32u) & 63u; }

inline void PutGroup(unsigned char* out, unsigned a, unsigned b, unsigned c, unsigned d, unsigned count) {
  out[0] = static_cast<unsigned char>(a << 2 | b >> 4);
  if (count > 1) out[1] = static_cast<unsigned char>(b << 4 | c >> 2);
  if (count > 2) out[2] = static_cast<unsigned char>(c << 6 | d);
}

// The next alphabet character's value, passing over skipped bytes; the pad
// mark at the NUL, which is not passed.
inline unsigned NextOrPad(const unsigned char*& p) {
  for (;;) {
    const unsigned char ch = *p;
    if (ch == 0) return kBase64Pad;
    ++p;
    const unsigned v = gBase64Table[ch];
    if (v != kBase64Skip) return v;
  }
}

// The next alphabet character's value, or false at the NUL.
inline bool NextValue(const unsigned char*& p, unsigned& v) {
  for (;;) {
    const unsigned char ch = *p;
    if (ch == 0) return false;
    ++p;
    v = gBase64Table[ch];
    if (v != kBase64Skip) return true;
  }
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline bool HasZeroByte(uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

// Eight characters (two groups) to 48 bits, the first output byte highest.
// (x - 32) mod 64 is the low six bits of x with bit 5 flipped.
inline uint64_t DecodeTwoGroups(uint64_t w) {
  const uint64_t v = (w & 0x3f3f3f3f3f3f3f3full) ^ 0x2020202020202020ull;
  const uint64_t t = ((v & 0x003f003f003f003full) << 6) | ((v >> 8) & 0x003f003f003f003full);
  const uint64_t u = ((t & 0x00000fff00000fffull) << 12) | ((t >> 16) & 0x00000fff00000fffull);
  return ((u & 0xffffff) << 24) | ((u >> 32) & 0xffffff);
}

// The 60 characters of a full line at `in` into 45 bytes at `out` (which may
// overlap the input: everything is read before anything is written). False,
// with nothing written, when a NUL stands among the characters.
inline bool DecodeFullLine(const unsigned char* in, unsigned char* out) {
  uint64_t w[7];
  uint64_t zero = 0;
  for (int k = 0; k < 7; ++k) {
    w[k] = Load64(in + 8 * k);
    zero |= (w[k] - kOnes) & ~w[k] & kHighs;
  }
  uint32_t last;
  memcpy(&last, in + 56, 4);
  if (zero != 0 || HasZeroByte(last | 0xffffffff00000000ull)) return false;
  uint64_t d[7];
  for (int k = 0; k < 7; ++k) d[k] = __builtin_bswap64(DecodeTwoGroups(w[k]) << 16);
  const unsigned a = UUValue(static_cast<unsigned char>(last)), b = UUValue(static_cast<unsigned char>(last >> 8)),
                 c = UUValue(static_cast<unsigned char>(last >> 16)), e = UUValue(static_cast<unsigned char>(last >> 24));
  for (int k = 0; k < 7; ++k) memcpy(out + 6 * k, &d[k], k < 6 ? 8 : 6);
  PutGroup(out + 42, a, b, c, e, 3);
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen characters (four groups) into 12 bytes: the six-bit values, pairs
// combined into 12 bits, those into 24, then the three bytes of each group
// in order.
__attribute__((target("ssse3"))) inline __m128i PackFourGroups(__m128i v) {
  const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// Sixteen base64 characters at p into 12 bytes at out (out <= p). False, with
// nothing written, unless all sixteen are in the alphabet (no pad, line
// break, NUL or other byte): the classification and values match gBase64Table.
__attribute__((target("ssse3"))) bool DecodeBase64Run(const unsigned char* p, unsigned char* out) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
  const __m128i lo = _mm_and_si128(in, nibble);
  const __m128i loClass = _mm_shuffle_epi8(
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A), lo);
  const __m128i hiClass = _mm_shuffle_epi8(
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10), hi);
  if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(loClass, hiClass), _mm_setzero_si128())) != 0) return false;
  const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
  const __m128i roll = _mm_shuffle_epi8(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
                                        _mm_add_epi8(slash, hi));
  const __m128i bytes = PackFourGroups(_mm_add_epi8(in, roll));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  memcpy(out + 8, &tail, 4);
  return true;
}

__attribute__((target("ssse3"))) inline __m128i DecodeFourGroups(__m128i chars) {
  const __m128i v = _mm_xor_si128(_mm_and_si128(chars, _mm_set1_epi8(0x3f)), _mm_set1_epi8(0x20));
  return PackFourGroups(v);
}
__attribute__((target("ssse3"))) bool DecodeFullLineSsse3(const unsigned char* in, unsigned char* out) {
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
  const __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 44));  // groups 11 to 14
  const __m128i zero = _mm_setzero_si128();
  const __m128i nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c0, zero), _mm_cmpeq_epi8(c1, zero)),
                                   _mm_or_si128(_mm_cmpeq_epi8(c2, zero), _mm_cmpeq_epi8(c3, zero)));
  if (_mm_movemask_epi8(nul) != 0) return false;
  const __m128i d0 = DecodeFourGroups(c0), d1 = DecodeFourGroups(c1), d2 = DecodeFourGroups(c2),
                d3 = DecodeFourGroups(c3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), d1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24), d2);
  const uint32_t tail2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(d2, 8)));
  memcpy(out + 32, &tail2, 1);  // byte 32; bytes 33 to 44 come from the last four groups
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 33), d3);
  const uint32_t tail3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(d3, 8)));
  memcpy(out + 41, &tail3, 4);
  return true;
}

#endif

#if defined(__x86_64__)
// The 60 characters of a full line at `in` into 45 bytes at `out` (which may
// overlap the input), fifteen groups at once; reads and writes nothing beyond
// the line. False, with nothing written, when a NUL stands among them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool DecodeFullLineAvx512(const unsigned char* in,
                                                                                 unsigned char* out) {
  constexpr __mmask64 kLine = (__mmask64{1} << 60) - 1;
  const __m512i chars = _mm512_maskz_loadu_epi8(kLine, in);
  if (_mm512_mask_testn_epi8_mask(kLine, chars, chars) != 0) return false;
  const __m512i v = _mm512_xor_si512(_mm512_and_si512(chars, _mm512_set1_epi8(0x3f)), _mm512_set1_epi8(0x20));
  const __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
  const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  // Bytes 2, 1, 0 of each of the fifteen groups, in order.
  alignas(64) static const uint8_t kOrder[64] = {2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16,
                                                 22, 21, 20, 26, 25, 24, 30, 29, 28, 34, 33, 32, 38, 37, 36,
                                                 42, 41, 40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57, 56};
  constexpr __mmask64 kBytes = (__mmask64{1} << 45) - 1;
  const __m512i bytes =
      _mm512_maskz_permutexvar_epi8(kBytes, _mm512_load_si512(reinterpret_cast<const void*>(kOrder)), groups);
  _mm512_mask_storeu_epi8(out, kBytes, bytes);
  return true;
}
#endif

// Full lines ('M', 60 characters without a NUL, CR LF) from *in on, as many
// as follow each other before stop; *in and *out move past them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void DecodeFullLinesAvx512(const unsigned char*& in,
                                                                                  const unsigned char* stop,
                                                                                  unsigned char*& out) {
  const unsigned char* p = in;
  unsigned char* o = out;
  while (stop - p >= 63 && p[0] == 'M' && p[61] == '\r' && p[62] == '\n' && DecodeFullLineAvx512(p + 1, o)) {
    __builtin_prefetch(p + 4096);
    p += 63;
    o += 45;
  }
  in = p;
  out = o;
}

bool HaveAvx512Vbmi() {
#if defined(__x86_64__)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
  }();
  return have;
#else
  return false;
#endif
}

bool HaveSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
#else
  return false;
#endif
}

inline bool DecodeLine(const unsigned char* in, unsigned char* out, TUUKernel kernel) {
#if defined(__x86_64__)
  if (kernel == TUUKernel::kAvx512) return DecodeFullLineAvx512(in, out);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (kernel == TUUKernel::kSsse3) return DecodeFullLineSsse3(in, out);
#endif
  return DecodeFullLine(in, out);
}

TUUKernel BestUUKernel() {
  static const TUUKernel best = HaveAvx512Vbmi() ? TUUKernel::kAvx512
                                : HaveSsse3()    ? TUUKernel::kSsse3
                                                 : TUUKernel::kPortable;
  return best;
}

}  // namespace

TDecodeStop UUDecode(char* pos) { return UUDecode(pos, pos + strlen(pos)); }

TDecodeStop UUDecode(char* pos, const char* end) { return UUDecodeTo(pos, end, pos); }

bool UUKernelAvailable(TUUKernel kernel) {
  switch (kernel) {
    case TUUKernel::kPortable:
      return true;
    case TUUKernel::kSsse3:
      return HaveSsse3();
    case TUUKernel::kAvx512:
      return HaveAvx512Vbmi();
  }
  return false;
}

TDecodeStop UUDecodeTo(const char* pos, const char* end, char* to) {
  return UUDecodeToWith(BestUUKernel(), pos, end, to);
}

TDecodeStop UUDecodeToWith(TUUKernel kernel, const char* pos, const char* end, char* to) {
  auto* in = reinterpret_cast<const unsigned char*>(pos);
  auto* const first = reinterpret_cast<unsigned char*>(to);
  auto* out = first;
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  auto result = [&](const unsigned char* at) {
    return TDecodeStop{const_cast<char*>(reinterpret_cast<const char*>(at)), reinterpret_cast<char*>(out)};
  };
  for (;;) {
#if defined(__x86_64__)
    if (kernel == TUUKernel::kAvx512) DecodeFullLinesAvx512(in, stop, out);
#endif
    // The common line: 'M', 60 characters without a NUL, CR LF. It gives 45
    // bytes, as the general path below would.
    if (stop - in >= 63 && in[0] == 'M' && in[61] == '\r' && in[62] == '\n' && DecodeLine(in + 1, out, kernel)) {
      __builtin_prefetch(in + 4096);
      in += 63;
      out += 45;
      continue;
    }
    const unsigned cc = in[0];
    if (cc <= 32 || cc >= 128) break;
    const unsigned n = UUValue(static_cast<unsigned char>(cc));
    if (n == 0) break;
    ++in;
    if (cc == '.' && in[0] != 0) ++in;  // the transport's doubled leading dot

    unsigned left = n;
    // Whole groups before the last one of the line.
    while (left > 3) {
      unsigned char g0 = in[0];
      if (g0 == 0) return result(in);
      unsigned char g1 = in[1];
      if (g1 == 0) return result(in + 1);
      unsigned char g2 = in[2];
      if (g2 == 0) return result(in + 2);
      unsigned char g3 = in[3];
      if (g3 == 0) return result(in + 3);
      PutGroup(out, UUValue(g0), UUValue(g1), UUValue(g2), UUValue(g3), 3);
      out += 3;
      in += 4;
      left -= 3;
    }

    // The last group, and the line end after it. A carriage return or line
    // feed inside the group is the line end: the characters it lacks were
    // trailing blanks lost in transport and count as 0.
    unsigned v[4] = {0, 0, 0, 0};
    int k = 0;
    for (; k < 4; ++k) {
      const unsigned char ch = in[k];
      if (ch == 0) return result(in + k);
      if (ch == '\r' || ch == '\n') break;
      v[k] = UUValue(ch);
    }
    const unsigned char* next = nullptr;  // start of the next line, or none: decoding ends after this group
    const unsigned char* e = in + k;      // where the line end should stand
    if (e[0] == '\r' && e[1] == '\n')
      next = e + 2;
    else if (e[0] == '\n' && (k < 4 || n % 3 == 0))  // a line feed alone
      next = e + 1;
    PutGroup(out, v[0], v[1], v[2], v[3], left);
    out += left;
    if (next == nullptr) {
      in = e;
      break;
    }
    in = next;
  }
  return result(in);
}

TDecodeStop Base64Decode(char* pos) { return Base64Decode(pos, pos + strlen(pos)); }

TDecodeStop Base64Decode(char* pos, const char* end) { return Base64DecodeTo(pos, end, pos); }

TDecodeStop Base64DecodeTo(const char* pos, const char* end, char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(pos);
  auto* out = reinterpret_cast<unsigned char*>(to);
  [[maybe_unused]] const auto* stop = reinterpret_cast<const unsigned char*>(end);
  const auto& t = gBase64Table;
#if defined(__x86_64__) || defined(__i386__)
  const bool simd = HaveSsse3();
#endif
  for (;;) {
#if defined(__x86_64__) || defined(__i386__)
    // Runs of sixteen alphabet characters (four groups) at a time.
    if (simd)
      while (stop - p >= 16 && DecodeBase64Run(p, out)) {
        p += 16;
        out += 12;
      }
#endif
    // Runs of four alphabet characters; the table gives 255 for the NUL, and
    // the evaluation order never reads past it.
    unsigned a, b, c, d;
    while ((a = t[p[0]]) < 64 && (b = t[p[1]]) < 64 && (c = t[p[2]]) < 64 && (d = t[p[3]]) < 64) {
      PutGroup(out, a, b, c, d, 3);
      out += 3;
      p += 4;
    }
    if (p[0] != 0 && t[p[0]] == kBase64Skip) {
      // Between groups (a line break): passed over as the first character's
      // search would, and the runs above take up the next line.
      do ++p;
      while (p[0] != 0 && t[p[0]] == kBase64Skip);
      continue;
    }
    if (!NextValue(p, a)) break;
    if (!NextValue(p, b)) break;
    c = NextOrPad(p);
    d = NextOrPad(p);
    if (c == kBase64Pad) {
      PutGroup(out, a, b, 0, 0, 1);
      out += 1;
      break;
    }
    if (d == kBase64Pad) {
      PutGroup(out, a, b, c, 0, 2);
      out += 2;
      break;
    }
    PutGroup(out, a, b, c, d, 3);
    out += 3;
  }
  return {const_cast<char*>(reinterpret_cast<const char*>(p)), reinterpret_cast<char*>(out)};
}

namespace {
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<unsigned char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

TDecodeStop QuotedPrintableDecodeTo(const char* pos, const char* end, char* to) {
  const char* p = pos;
  char* out = to;
  char* lineEnd = out;  // output up to the last character that is not a blank
  while (p < end) {
    const char c = *p;
    if (c == '\r' && p + 1 < end && p[1] == '\n') {
      out = lineEnd;  // blanks before a line end were added in transport
      *out++ = '\r';
      *out++ = '\n';
      lineEnd = out;
      p += 2;
    } else if (c == '\n') {
      out = lineEnd;
      *out++ = '\n';
      lineEnd = out;
      ++p;
    } else if (c == '=') {
      // A soft line break (blanks may stand before its line end), or a byte in hexadecimal.
      const char* q = p + 1;
      while (q < end && (*q == ' ' || *q == '\t')) ++q;
      if (q < end && *q == '\n') {
        p = q + 1;
      } else if (q + 1 < end && q[0] == '\r' && q[1] == '\n') {
        p = q + 2;
      } else if (q == end) {
        p = end;
      } else {
        const int hi = p + 2 < end ? HexDigit(static_cast<unsigned char>(p[1])) : -1;
        const int lo = hi >= 0 ? HexDigit(static_cast<unsigned char>(p[2])) : -1;
        if (hi >= 0 && lo >= 0) {
          *out++ = static_cast<char>(hi * 16 + lo);
          p += 3;
        } else {
          *out++ = '=';  // not an encoding: kept as it stands
          ++p;
        }
      }
      lineEnd = out;
    } else {
      *out++ = c;
      ++p;
      if (c != ' ' && c != '\t') lineEnd = out;
    }
  }
  return {const_cast<char*>(p), out};
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), lo);
}

// The end of the folding: four 128-bit remainders (in data order) into one,
// then the 16-byte blocks left, 128 bits to 64, and the Barrett reduction to 32.
__attribute__((target("pclmul,sse4.1"))) uint32_t FinishFold(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                             const unsigned char* p, size_t n) {
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = FoldInto(x1, x2, k);
  x1 = FoldInto(x1, x3, k);
  x1 = FoldInto(x1, x4, k);
  for (; n >= 16; p += 16, n -= 16) x1 = FoldInto(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k);
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// CRC-32 by folding 128-bit blocks with carry-less multiplication (the method
// of Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"),
// on the inverted running value. n is a multiple of 16 and at least 64. The
// constants are x^(d+32) and x^(d-32) mod P, bit-reflected and shifted left
// by one, for the folding distance d (512 bits here, 128 in FinishFold).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(uint32_t crc, const unsigned char* p, size_t n) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  n -= 64;
  // Four blocks folded in parallel.
  while (n >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00), x6 = _mm_clmulepi64_si128(x2, k, 0x00),
                  x7 = _mm_clmulepi64_si128(x3, k, 0x00), x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    n -= 64;
  }
  return FinishFold(x1, x2, x3, x4, p, n);
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq"))) inline __m512i FoldZ(__m512i acc, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                   next, 0x96);
}

// The same with 512-bit registers: four of them (256 bytes) folded by 2048
// bits at a time, then into one, which folds on by 512 bits; its four lanes
// are the four remainders of the 128-bit form. n is a multiple of 16 and at least 256.
__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) uint32_t FoldCrc32Avx512(uint32_t crc,
                                                                                               const unsigned char* p,
                                                                                               size_t n) {
  const __m512i k2048 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                         0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i k512 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                        0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128),
          z3 = _mm512_loadu_si512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  p += 256;
  n -= 256;
  while (n >= 256) {
    z0 = FoldZ(z0, k2048, _mm512_loadu_si512(p));
    z1 = FoldZ(z1, k2048, _mm512_loadu_si512(p + 64));
    z2 = FoldZ(z2, k2048, _mm512_loadu_si512(p + 128));
    z3 = FoldZ(z3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    n -= 256;
  }
  z0 = FoldZ(z0, k512, z1);
  z0 = FoldZ(z0, k512, z2);
  z0 = FoldZ(z0, k512, z3);
  for (; n >= 64; p += 64, n -= 64) z0 = FoldZ(z0, k512, _mm512_loadu_si512(p));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, z0);
  // FinishFold is SSE code: the upper halves of the vector registers are
  // cleared first, or every SSE instruction after this (here and in all code
  // that runs later on this thread) pays for the mixed state.
  _mm256_zeroupper();
  return FinishFold(_mm_load_si128(&lanes[0]), _mm_load_si128(&lanes[1]), _mm_load_si128(&lanes[2]),
                    _mm_load_si128(&lanes[3]), p, n);
}

bool HaveVpclmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("sse4.1");
  }();
  return have;
}

bool HavePclmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return have;
}
#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 64 && HavePclmul()) {
    const size_t chunk = n & ~static_cast<size_t>(15);
    crc = chunk >= 256 && HaveVpclmul() ? ~FoldCrc32Avx512(~crc, p, chunk) : ~FoldCrc32(~crc, p, chunk);
    p += chunk;
    n -= chunk;
  }
#endif
  // The rest, and everything where the instructions are missing, in blocks zlib's length type can hold.
  while (n > 0) {
    const size_t step = n < (1u << 30) ? n : (1u << 30);
    crc = static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(step)));
    p += step;
    n -= step;
  }
  return crc;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, int64_t lengthB) {
  return static_cast<uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

}  // namespace skerry
