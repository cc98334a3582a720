/*
 * Builds the contents of demo postings in memory, from raw bytes to finished text lines or picture
 * files. The line encoders walk their input once and append to one string; YencBlock cuts a part
 * out of a file, passes it through YencLines and wraps it in header and trailer lines. The picture
 * writers hand the pixel rows of a TImage to zlib or libjpeg and throw when the library reports an
 * error. No state is kept between calls.
 */
#include "Encoders.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

namespace skerry::newsd {

namespace {

// The offset of 32 turns 1 to 63 into "!" to "_", so a full line's count of 45 becomes "M". Zero
// would become a space, which is easily lost at a line's end.
char UuChar(unsigned v) { return static_cast<char>((v & 63) ? (v & 63) + 32 : '`'); }

void PutBe32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// The length field counts the data alone, while the CRC covers type and data, so the two are
// joined first. type must have at least four characters.
void PngChunk(std::string& png, const char* type, std::string_view data) {
  PutBe32(png, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body.append(data);
  png += body;
  PutBe32(png, static_cast<uint32_t>(
                   ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string UuencodeLines(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 62 / 45 + 64);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t pos = 0; pos < data.size(); pos += 45) {
    const size_t n = std::min<size_t>(45, data.size() - pos);
    out += UuChar(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; i += 3) {
      // Bytes past the end count as zero, so a short last group still gives four characters; the
      // count character tells how many bytes are real. "Cat" becomes "#0V%T": the count 3, then
      // the values 16, 54, 5 and 52.
      const unsigned a = p[pos + i], b = i + 1 < n ? p[pos + i + 1] : 0, c = i + 2 < n ? p[pos + i + 2] : 0;
      out += UuChar(a >> 2);
      out += UuChar(((a << 4) | (b >> 4)) & 63);
      out += UuChar(((b << 2) | (c >> 6)) & 63);
      out += UuChar(c & 63);
    }
    out += "\r\n";
  }
  return out;
}

std::string Base64Lines(std::string_view data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    const unsigned v = (p[i] << 16) | ((i + 1 < data.size() ? p[i + 1] : 0) << 8) | (i + 2 < data.size() ? p[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
    column += 4;
    // 76 characters are 19 groups, or 57 input bytes. With exactly 57 bytes, column is 0 again
    // after the loop and no empty line follows.
    if (column == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column) out += "\r\n";
  return out;
}

std::string YencLines(std::string_view data, int line) {
  std::string out;
  out.reserve(data.size() + data.size() / 32 + 64);
  int col = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // The sum wraps at 256: byte 214 gives 0 and is written as "=@", byte 19 gives 61 ("=") and is
    // written as "=}".
    const auto o = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) + 42);
    const bool first = col == 0, last = col >= line - 1 || i + 1 == data.size();
    const bool escape = o == 0 || o == '\n' || o == '\r' || o == '=' ||
                        ((o == '\t' || o == ' ') && (first || last)) || (o == '.' && first);
    if (escape) {
      out += '=';
      out += static_cast<char>(o + 64);
      // col counts output characters, so an escape begun at column 127 of a 128-character line
      // ends it at 129 and is not split over two lines.
      col += 2;
    } else {
      out += static_cast<char>(o);
      ++col;
    }
    if (col >= line) {
      out += "\r\n";
      col = 0;
    }
  }
  if (col > 0) out += "\r\n";
  return out;
}

// begin counts from 0 and must not exceed file.size(), or substr throws; n may reach past the end
// and is clipped. part counts from 1.
std::string YencBlock(std::string_view file, std::string_view name, size_t begin, size_t n, int part, int total,
                      int line) {
  auto crc = [](std::string_view d) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x",
                  static_cast<unsigned>(::crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()))));
    return std::string(hex);
  };
  const std::string_view chunk = file.substr(begin, n);
  const std::string size = std::to_string(file.size()), line_ = std::to_string(line);
  std::string out;
  if (total > 1) {
    // The =ypart range counts from 1 and includes both ends: the second 1000-byte part of a
    // 1500-byte file has begin 1000 and is written as begin=1001 end=1500.
    out = "=ybegin part=" + std::to_string(part) + " total=" + std::to_string(total) + " line=" + line_ +
          " size=" + size + " name=" + std::string(name) + "\r\n=ypart begin=" + std::to_string(begin + 1) +
          " end=" + std::to_string(begin + chunk.size()) + "\r\n";
  } else {
    out = "=ybegin line=" + line_ + " size=" + size + " name=" + std::string(name) + "\r\n";
  }
  out += YencLines(chunk, line);
  out += "=yend size=" + std::to_string(chunk.size());
  if (total > 1) out += " part=" + std::to_string(part) + " pcrc32=" + crc(chunk);
  if (total <= 1 || part == total) out += " crc32=" + crc(file);
  out += "\r\n";
  return out;
}

// image.rgb must hold width * height * 3 bytes. Every row gains a leading filter byte before
// compression, so a row of 2 pixels takes 7 bytes.
std::string EncodePng(const TImage& image, std::string_view comment) {
  std::string raw;
  raw.reserve(static_cast<size_t>(image.height) * (1 + 3 * static_cast<size_t>(image.width)));
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';  // filter type None
    raw.append(reinterpret_cast<const char*>(image.rgb.data()) + static_cast<size_t>(y) * 3 * image.width,
               3 * static_cast<size_t>(image.width));
  }
  uLongf zlen = ::compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("zlib cannot compress the picture");
  z.resize(zlen);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(image.width));
  PutBe32(ihdr, static_cast<uint32_t>(image.height));
  // The explicit length is needed because the literal holds NUL bytes, at which the plain
  // constructor would stop.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace
  PngChunk(png, "IHDR", ihdr);
  if (!comment.empty()) PngChunk(png, "tEXt", std::string("Comment") + '\0' + std::string(comment));
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", "");
  return png;
}

std::string EncodeJpeg(const TImage& image, int quality) {
  struct TErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  } errors{};
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  // libjpeg requires that error_exit does not return, so it jumps to the setjmp below. The cast
  // from info->err works because mgr is the first member of TErrors.
  errors.mgr.error_exit = [](j_common_ptr info) {
    auto* e = reinterpret_cast<TErrors*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
  };
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // A longjmp runs no destructors, so no object that needs one may be alive across the libjpeg
  // calls that follow.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    throw std::runtime_error(std::string("JPEG error: ") + errors.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() +
                                        static_cast<size_t>(cinfo.next_scanline) * 3 * static_cast<size_t>(image.width));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and memSize are final only after jpeg_finish_compress. The buffer was allocated by libjpeg
  // and is ours to free, hence the copy first.
  std::string out(reinterpret_cast<const char*>(mem), memSize);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

// Each step yields 8 bytes, lowest first, whatever the machine's byte order. For n = 10 the second
// value gives only 2 bytes, so with one seed a shorter result is the start of a longer one.
std::string PseudoRandomBytes(uint64_t seed, size_t n) {
  std::string out(n, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i < n; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>((z >> (8 * k)) & 0xff);
  }
  return out;
}

}  // namespace skerry::newsd
