#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// The settings file: an INI text file of [sections] with key=value lines.
// Section and key names compare without regard to case; values are read
// without surrounding blanks and without enclosing double quotes. A UTF-8
// byte-order mark at the start of the file is skipped. The file is
// read once at construction; writes change the copy in memory and UpdateFile
// writes it back atomically (temporary file renamed over the old one).
class TSKRIniFile {
 public:
  explicit TSKRIniFile(std::string fileName);
  ~TSKRIniFile() = default;
  TSKRIniFile(const TSKRIniFile&) = delete;
  TSKRIniFile& operator=(const TSKRIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // A comma-separated list value split into its items (SplitList); the
  // enclosing quotes of an item stay part of the list form, so a value that
  // begins and ends with a quoted item keeps both. `def` is the list text of
  // a missing key.
  std::vector<std::string> ReadList(std::string_view section, std::string_view key,
                                    std::string_view def = {}) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);
  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Bytes as 2n upper-case hexadecimal digits, first byte first, high digit first.
  void ReadBinary(std::string_view section, std::string_view key, size_t n, void* dest) const;
  void WriteBinary(std::string_view section, std::string_view key, size_t n, const void* src);

  // Writes the file when anything changed since it was read or written, or
  // when it does not exist yet. Returns 0 or the errno value of the failure.
  int UpdateFile();

  // The comma-separated list form: items containing a blank, a comma or a
  // double quote are quoted with inner quotes doubled; blanks outside quotes
  // are skipped. Splitting keeps empty items; callers drop what they do not want.
  static std::string JoinList(const std::vector<std::string>& items);
  static std::vector<std::string> SplitList(std::string_view text);

  static std::string HexEncode(const void* src, size_t n);
  static void HexDecode(std::string_view text, size_t n, void* dest);

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  void Load();
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  const Entry* FindEntry(std::string_view section, std::string_view key) const;

  const std::string fileName_;
  mutable std::mutex mutex_;
  std::vector<Section> sections_;
  bool dirty_ = false;
};

}  // namespace skerry
