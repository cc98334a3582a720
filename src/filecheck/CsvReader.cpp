/*
 * Turns a CSV file list on disk into one TCsvLine per call of Next, passing over lines that break
 * the layout. Fill slides the unread bytes to the front of a fixed buffer and tops it up; Peek and
 * SkipLine call it when they run out of data. Next parses with raw pointers into that buffer, so
 * it fills first and copies name and directory into members before SkipLine can move the bytes.
 * Without an open file, Next returns false.
 */
#include "filecheck/CsvReader.h"

#include <cstring>

namespace skerry {

namespace {
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsDelimiter(int c) { return c == '\\' || c == '/'; }
}  // namespace

bool TCsvReader::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  eof_ = false;
  pos_ = end_ = 0;
  buf_[0] = '\0';
  return true;
}

void TCsvReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  // With eof_ set, Fill returns before it would touch the null file_.
  eof_ = true;
  pos_ = end_ = 0;
}

void TCsvReader::Fill(size_t need) {
  if (end_ - pos_ >= need || eof_) return;
  std::memmove(buf_, buf_ + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  // Another block is read only while it still fits behind at most 4096 carried bytes, which leaves
  // buf_[end_] free for the NUL. A short read counts as the end of the list.
  while (!eof_ && end_ < need && end_ + kBlock <= 2 * kBlock) {
    const size_t got = std::fread(buf_ + end_, 1, kBlock, file_);
    end_ += got;
    if (got < kBlock) eof_ = true;
  }
  buf_[end_] = '\0';
}

int TCsvReader::Peek(size_t ahead) {
  if (pos_ + ahead >= end_) Fill(ahead + 1);
  return pos_ + ahead < end_ ? static_cast<unsigned char>(buf_[pos_ + ahead]) : -1;
}

void TCsvReader::SkipLine() {
  for (;;) {
    const void* nl = std::memchr(buf_ + pos_, '\n', end_ - pos_);
    if (nl) {
      pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1;
      return;
    }
    pos_ = end_;
    if (eof_) return;
    Fill(1);
    if (pos_ == end_) return;
  }
}

bool TCsvReader::Next(TCsvLine& line) {
  if (!file_) return false;
  for (;;) {
    // Blank lines and line ends before a name.
    int c;
    while ((c = Peek(0)) >= 0 && c <= ' ') ++pos_;
    if (c < 0) return false;
    // Everything a valid line needs lies within this many bytes.
    Fill(kMaxField + 40 + kMaxField + 2);
    // In `a,b.rar,120,1F,/x/,` the first comma is followed by a letter, so the name is `a,b.rar`,
    // the size 120, the crc 31 and the directory `/x/`.
    const char* p = buf_ + pos_;
    const char* e = buf_ + end_;
    // Name: up to the first comma followed by a digit, at most 254 bytes.
    const char* q = p;
    while (q < e && *q != '\n' && !(*q == ',' && q + 1 < e && IsDigit(static_cast<unsigned char>(q[1])))) ++q;
    if (q >= e || *q != ',' || q == p || static_cast<size_t>(q - p) > kMaxField) {
      SkipLine();
      continue;
    }
    name_.assign(p, q);
    ++q;
    // Size: decimal digits, within 32 bits.
    int64_t size = 0;
    bool sizeOk = true;
    while (q < e && IsDigit(static_cast<unsigned char>(*q))) {
      size = size * 10 + (*q - '0');
      // The clamp keeps a long run of digits from overflowing int64_t. 2147483648 is already one
      // too many, and its line is dropped below.
      if (size > INT32_MAX) sizeOk = false, size = INT32_MAX;
      ++q;
    }
    uint32_t crc = 0;
    bool withDir = false;
    const char* dirStart = nullptr;
    const char* dirEnd = nullptr;
    if (q < e && *q == ',') {
      ++q;
      int h;
      while (q < e && (h = HexValue(static_cast<unsigned char>(*q))) >= 0) {
        // Beyond eight digits the oldest are shifted out: 123456789 gives 0x23456789.
        crc = (crc << 4) | static_cast<uint32_t>(h);
        ++q;
      }
      if (q < e && *q == ',' && q + 1 < e && IsDelimiter(static_cast<unsigned char>(q[1]))) {
        // Directory: to the first delimiter followed by a comma, that delimiter included.
        const char* d = q + 1;
        const char* limit = d + kMaxField < e ? d + kMaxField : e;
        for (const char* r = d; r < limit && *r != '\n'; ++r)
          if (IsDelimiter(static_cast<unsigned char>(*r)) && r + 1 < e && r[1] == ',') {
            withDir = true;
            dirStart = d;
            dirEnd = r + 1;
            break;
          }
      }
    }
    pos_ = static_cast<size_t>(q - buf_);
    if (withDir) {
      // Consecutive lines with the same directory keep one string.
      if (static_cast<size_t>(dirEnd - dirStart) != dir_.size() ||
          !std::equal(dirStart, dirEnd, dir_.begin(), [](char a, char b) { return (a == '\\' ? '/' : a) == b; })) {
        dir_.assign(dirStart, dirEnd);
        for (char& ch : dir_)
          if (ch == '\\') ch = '/';
      }
    }
    // q has not passed this line's '\n', so the skip ends here and not one line further.
    SkipLine();
    if (!sizeOk) continue;
    line.name = name_;
    line.size = static_cast<int32_t>(size);
    line.crc = crc;
    line.dir = withDir ? std::string_view(dir_) : std::string_view();
    return true;
  }
}

}  // namespace skerry
