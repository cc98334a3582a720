#pragma once

#include <cstdint>
#include <string>

namespace skerry::test {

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
};

}  // namespace skerry::test
