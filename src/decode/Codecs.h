#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace skerry {

// Base64 decoding table: the alphabet gives 0..63, '=' gives the pad mark
// 65, every other byte 255 (passed over by the decoder).
inline constexpr uint8_t kBase64Pad = 65;
inline constexpr uint8_t kBase64Skip = 255;
inline constexpr std::array<uint8_t, 256> gBase64Table = [] {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBase64Skip;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = kBase64Pad;
  return t;
}();

// Where a decoder stopped reading and where its output ends. Output starts at
// the position the decoder was given and never overtakes the input.
struct TDecodeStop {
  char* stop;
  char* outEnd;
};

// Decodes uuencoded lines in place from pos. The text must be NUL-terminated;
// nothing at or beyond the NUL is read. Tolerates the doubled leading dot of
// the transport and trailing characters lost before the line end (the last
// group of a line may end in its carriage return or line feed; the missing
// characters count as 0).
TDecodeStop UUDecode(char* pos);
// The same, where end is the NUL that terminates the text (NULs before it
// still end the decoding where they stand).
TDecodeStop UUDecode(char* pos, const char* end);
// The same into `out`, which has room for end - pos bytes (it may be pos
// itself); the stop lies in the input, the output end in `out`.
TDecodeStop UUDecodeTo(const char* pos, const char* end, char* out);
// The decoders of whole 60-character lines UUDecodeTo uses: the portable one
// and those of the processor (UUDecodeTo takes the best one available).
enum class TUUKernel { kPortable, kSsse3, kAvx512 };
bool UUKernelAvailable(TUUKernel kernel);
// UUDecodeTo with the given (available) line decoder.
TDecodeStop UUDecodeToWith(TUUKernel kernel, const char* pos, const char* end, char* out);

// Decodes base64 in place from pos up to the NUL or the first group with a
// pad in third or fourth place; bytes outside the alphabet are passed over.
TDecodeStop Base64Decode(char* pos);
// The same, where end is the NUL that terminates the text.
TDecodeStop Base64Decode(char* pos, const char* end);
// The same into `out`, as UUDecodeTo.
TDecodeStop Base64DecodeTo(const char* pos, const char* end, char* out);

// Decodes quoted-printable text [pos, end) into `out` (room for end - pos
// bytes; it may be pos itself): "=" and two hexadecimal digits give a byte, "="
// at a line end joins the lines, blanks before a line end are dropped, and
// anything else (an "=" without digits too) is kept as it stands.
TDecodeStop QuotedPrintableDecodeTo(const char* pos, const char* end, char* out);

// The standard CRC-32 (reflected polynomial 0xEDB88320, preset and result
// inverted) carried as a running value that starts at 0, as zlib's crc32:
// Crc32(Crc32(0, a), b) is the CRC-32 of a followed by b. Uses carry-less
// multiplication where the processor has it.
uint32_t Crc32(uint32_t crc, const void* data, size_t n);
// The CRC-32 of a followed by b from the CRC-32s of both and b's length.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, int64_t lengthB);

}  // namespace skerry
