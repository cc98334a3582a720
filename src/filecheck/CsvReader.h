#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace skerry {

// One line of a CSV file list: name,size,crc,directory, (the line the decoder
// writes into SKR.csv).
struct TCsvLine {
  std::string_view name;  // up to 254 bytes; ends at the first comma followed by a digit
  int32_t size = 0;
  uint32_t crc = 0;
  // Without drive letter, delimiters turned into '/': "/" or "/pics/new/";
  // empty when the line has none.
  std::string_view dir;
};

// Streams the lines of a CSV file list from a 4096-byte read buffer without
// building lines, so memory does not grow with the list. The views of a line
// stay valid until the next call of Next. Lines that do not follow the
// layout are skipped.
class TCsvReader {
 public:
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kMaxField = 254;

  TCsvReader() = default;
  ~TCsvReader() { Close(); }
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // Opens a list for reading; false when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  // The next line, or false at the end of the list.
  bool Next(TCsvLine& line);

 private:
  // Makes at least `need` bytes available from pos_ (fewer at the end of the file).
  void Fill(size_t need);
  int Peek(size_t ahead);  // -1 past the end
  void SkipLine();

  std::FILE* file_ = nullptr;
  bool eof_ = true;
  // One block plus room to carry the unread part of the previous one, and a NUL.
  char buf_[2 * kBlock + 1];
  size_t pos_ = 0, end_ = 0;
  std::string name_, dir_;
};

}  // namespace skerry
