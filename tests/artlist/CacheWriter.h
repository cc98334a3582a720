#pragma once

#include <cstdint>
#include <string>

namespace skerry::test {

// The fields of one article record, as they are stored.
struct TCacheRecord {
  int32_t numbers[31] = {};
  int32_t fileSize = 0;
  uint32_t flags = 0;  // with the "same as before" markers
  int32_t date = 0;
  int32_t partSize = 0;
  uint16_t part = 0, parts = 0, fileNo = 0, fileCount = 0;
  uint8_t priority = 2;
  // Message-ID, subject, file name, author, subdirectory (version 4 only); empty = length 0.
  std::string strings[5];
};

// Builds cache files field by field, as the layouts of the format give them.
struct TCacheWriter {
  std::string out;
  void I32(int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  void U16(uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
  void U8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  void F64(double v) { out.append(reinterpret_cast<const char*>(&v), 8); }
  void Str(const std::string& s) { out += s; }
  // Header with one slot (slot 0: `host`, base, entries).
  void Header(int32_t records, int32_t base, int32_t entries, const std::string& host, uint8_t version) {
    I32(records);
    for (int i = 0; i < 31; ++i) I32(i == 0 ? base : 0);
    for (int i = 0; i < 31; ++i) I32(i == 0 ? entries : 0);
    for (int i = 0; i < 31; ++i) U8(i == 0 ? static_cast<uint8_t>(host.size()) : 0);
    U8(version);
  }
  // A record of version 2, 3 or 4: the fixed part (157 bytes, 158 with the
  // subdirectory length of version 4), then the strings.
  void Record(const TCacheRecord& r, uint8_t version) {
    for (int32_t n : r.numbers) I32(n);
    I32(0);  // reserved
    I32(r.fileSize);
    I32(static_cast<int32_t>(r.flags));
    I32(r.date);
    I32(r.partSize);
    U16(r.part), U16(r.parts), U16(r.fileNo), U16(r.fileCount);
    U8(r.priority);
    const int strings = version == 4 ? 5 : 4;
    for (int k = 0; k < strings; ++k) U8(static_cast<uint8_t>(r.strings[k].size()));
    for (int k = 0; k < strings; ++k) Str(r.strings[k]);
  }
};

}  // namespace skerry::test
