#include "decode/Codecs.h"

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

}  // namespace

TDecodeStop UUDecode(char* pos) {
  auto* in = reinterpret_cast<unsigned char*>(pos);
  auto* out = in;
  for (;;) {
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
      if (g0 == 0) return {reinterpret_cast<char*>(in), reinterpret_cast<char*>(out)};
      unsigned char g1 = in[1];
      if (g1 == 0) return {reinterpret_cast<char*>(in + 1), reinterpret_cast<char*>(out)};
      unsigned char g2 = in[2];
      if (g2 == 0) return {reinterpret_cast<char*>(in + 2), reinterpret_cast<char*>(out)};
      unsigned char g3 = in[3];
      if (g3 == 0) return {reinterpret_cast<char*>(in + 3), reinterpret_cast<char*>(out)};
      PutGroup(out, UUValue(g0), UUValue(g1), UUValue(g2), UUValue(g3), 3);
      out += 3;
      in += 4;
      left -= 3;
    }

    // The last group, and the line end after it.
    unsigned char g[4];
    for (int k = 0; k < 4; ++k) {
      g[k] = in[k];
      if (g[k] == 0) return {reinterpret_cast<char*>(in + k), reinterpret_cast<char*>(out)};
    }
    unsigned a = UUValue(g[0]), b = UUValue(g[1]), c = UUValue(g[2]), d = UUValue(g[3]);
    unsigned char* next = nullptr;  // start of the next line, or none: decoding ends after this group
    if (in[4] == '\r' && in[5] == '\n') {
      next = in + 6;
    } else if (n % 3 == 0) {
      if (g[3] == '\r' && in[4] == '\n') {  // one trailing character lost
        d = 0;
        next = in + 5;
      } else if (g[2] == '\r' && g[3] == '\n') {  // two trailing characters lost
        c = d = 0;
        next = in + 4;
      } else if (in[4] == '\n') {
        next = in + 5;
      }
    }
    PutGroup(out, a, b, c, d, left);
    out += left;
    if (next == nullptr) {
      in += 4;
      break;
    }
    in = next;
  }
  return {reinterpret_cast<char*>(in), reinterpret_cast<char*>(out)};
}

TDecodeStop Base64Decode(char* pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(pos);
  auto* out = reinterpret_cast<unsigned char*>(pos);
  const auto& t = gBase64Table;
  for (;;) {
    // Runs of four alphabet characters; the table gives 255 for the NUL, and
    // the evaluation order never reads past it.
    unsigned a, b, c, d;
    while ((a = t[p[0]]) < 64 && (b = t[p[1]]) < 64 && (c = t[p[2]]) < 64 && (d = t[p[3]]) < 64) {
      PutGroup(out, a, b, c, d, 3);
      out += 3;
      p += 4;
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

}  // namespace skerry
