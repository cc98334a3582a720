/*
 * Parses INI text into an ordered list of sections and entries, answers reads from that list and
 * writes it back as text. The integer, boolean and binary forms go through ReadString and
 * WriteString, which take the lock themselves. FindSection and FindEntry take no lock: outside
 * construction their callers must hold mutex_, and since it is not recursive, a method holding it
 * must not call a public method that locks. Changes set dirty_ and stay in memory until UpdateFile
 * is called.
 */
#include "foundation/IniFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

namespace {

// Returns a view into the caller's text, so that text must outlive it. The trailing '\r' goes too,
// which lets lines ending in CRLF parse like those ending in LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && TextCompare(a, b) == 0; }

}  // namespace

TSKRIniFile::TSKRIniFile(std::string fileName) : fileName_(std::move(fileName)) { Load(); }

void TSKRIniFile::Load() {
  std::string text;
  // When the file cannot be read the list stays empty, and every read gives its default.
  if (ReadWholeFile(fileName_, text) != 0) return;
  Section* current = nullptr;
  // Editors may start a UTF-8 file with a byte-order mark; it is not part of the first line.
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line break ends where the text ends.
    if (eol == std::string::npos) eol = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // Without a "]" the rest of the line is the name: "[SKR" and "[SKR]" both give "SKR".
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      // A header that appears again continues the existing section, so its entries are merged
      // there.
      current = FindSection(name);
      if (!current) {
        sections_.push_back(Section{std::string(name), {}});
        // push_back may move the sections, so the pointer is taken afresh after each insertion.
        current = &sections_.back();
      }
      continue;
    }
    // Entries before the first header belong to no section and are ignored.
    if (!current) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". Quotes and leading
    // blanks stay in the stored value, so UpdateFile writes them back unchanged; the read methods
    // remove them.
    std::string_view value = line.substr(eq + 1);
    // Of several equal keys in a section the first one wins.
    bool dup = false;
    for (const Entry& e : current->entries)
      if (SameName(e.key, key)) dup = true;
    if (!dup) current->entries.push_back(Entry{std::string(key), std::string(value)});
  }
}

TSKRIniFile::Section* TSKRIniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

const TSKRIniFile::Section* TSKRIniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

// A missing section and a missing key look the same to the caller: both give null. The pointer is
// valid only while the lock is held, since a write may move or erase entries.
const TSKRIniFile::Entry* TSKRIniFile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const Entry& e : s->entries)
    if (SameName(e.key, key)) return &e;
  return nullptr;
}

std::string TSKRIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = FindEntry(section, key);
  if (!e) return std::string(def);
  std::string_view v = Trim(e->value);
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::vector<std::string> TSKRIniFile::ReadList(std::string_view section, std::string_view key,
                                               std::string_view def) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = FindEntry(section, key);
  // The quotes belong to the list's items: "a b","c d" is two items, not one text.
  return SplitList(e ? Trim(e->value) : def);
}

void TSKRIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A line break inside a value would start a new line of the file.
  std::string clean(value);
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  std::lock_guard<std::mutex> lock(mutex_);
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Entry& e : s->entries) {
    if (SameName(e.key, key)) {
      // An equal value does not set dirty_, which spares UpdateFile a needless write.
      if (e.value != clean) {
        e.value = std::move(clean);
        dirty_ = true;
      }
      return;
    }
  }
  s->entries.push_back(Entry{std::string(key), std::move(clean)});
  dirty_ = true;
}

// Accepts an optional sign, then decimal digits, or hexadecimal ones after "$" or "0x": "-$10"
// gives -16. An empty value, trailing text or a number out of range gives def.
int64_t TSKRIniFile::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
  std::string v = ReadString(section, key, "");
  if (v.empty()) return def;
  const char* p = v.c_str();
  int base = 10;
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    ++p;
  }
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // strtoull would itself accept a blank or another sign, so "--5" and "- 5" are refused before
  // the call.
  if (!*p || *p == '-' || *p == '+' || *p == ' ') return def;
  // strtoull sets errno on overflow but does not clear it on success, so an older value must go
  // first.
  errno = 0;
  char* end = nullptr;
  const unsigned long long u = std::strtoull(p, &end, base);
  if (errno != 0 || *end != '\0') return def;
  // Only what a 64-bit integer holds: -9223372036854775808 .. 9223372036854775807.
  constexpr auto kMax = static_cast<unsigned long long>(INT64_MAX);
  if (u > kMax + (neg ? 1 : 0)) return def;
  if (!neg) return static_cast<int64_t>(u);
  // The magnitude 9223372036854775808 does not fit in int64_t, so the smallest value is returned
  // directly instead of by negation.
  return u == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(u);
}

void TSKRIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

bool TSKRIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any nonzero number is true; text that is not a number, such as "yes", gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TSKRIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TSKRIniFile::ValueExists(std::string_view section, std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindEntry(section, key) != nullptr;
}

bool TSKRIniFile::SectionExists(std::string_view section) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindSection(section) != nullptr;
}

// Returns copies, which stay valid after the lock is released, in the order of the list.
std::vector<std::string> TSKRIniFile::ReadSections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> r;
  r.reserve(sections_.size());
  for (const Section& s : sections_) r.push_back(s.name);
  return r;
}

std::vector<std::string> TSKRIniFile::ReadSectionKeys(std::string_view section) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> r;
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) r.push_back(e.key);
  return r;
}

void TSKRIniFile::EraseSection(std::string_view section) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (SameName(it->name, section)) {
      sections_.erase(it);
      dirty_ = true;
      // Leaving at once matters: erase has made the iterator invalid.
      return;
    }
  }
}

void TSKRIniFile::DeleteKey(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (SameName(it->key, key)) {
      s->entries.erase(it);
      dirty_ = true;
      return;
    }
  }
}

std::string TSKRIniFile::HexEncode(const void* src, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(src);
  std::string r(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    r[2 * i] = kDigits[p[i] >> 4];
    r[2 * i + 1] = kDigits[p[i] & 15];
  }
  return r;
}

// Fills all n bytes whatever the text holds: a character that is no hexadecimal digit counts as 0,
// and bytes beyond the text become 0. With n = 3, "1FG2" gives 0x1F, 0x02, 0x00.
void TSKRIniFile::HexDecode(std::string_view text, size_t n, void* dest) {
  auto digit = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
  };
  auto* p = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < n; ++i) {
    if (2 * i + 1 < text.size())
      p[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    else
      p[i] = 0;
  }
}

// A missing key reads as empty text, so dest is then filled with zeros.
void TSKRIniFile::ReadBinary(std::string_view section, std::string_view key, size_t n, void* dest) const {
  HexDecode(ReadString(section, key, ""), n, dest);
}

void TSKRIniFile::WriteBinary(std::string_view section, std::string_view key, size_t n, const void* src) {
  WriteString(section, key, HexEncode(src, n));
}

// Builds the text under the lock but writes it after releasing the lock, so other threads can use
// the settings during the disk access.
int TSKRIniFile::UpdateFile() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dirty_ && FileExists(fileName_)) return 0;
    for (const Section& s : sections_) {
      text += '[';
      text += s.name;
      text += "]\n";
      for (const Entry& e : s.entries) {
        text += e.key;
        text += '=';
        text += e.value;
        text += '\n';
      }
      text += '\n';
    }
    // Cleared before the write, so that a change made while the file is being written marks the
    // data again for the next call.
    dirty_ = false;
  }
  int err = WriteFileAtomic(fileName_, text, 0600);
  if (err != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a failed write the mark is restored, so the next call tries again.
    dirty_ = true;
  }
  return err;
}

// The items a b, c"d and e become "a b","c""d",e.
std::string TSKRIniFile::JoinList(const std::vector<std::string>& items) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) r += ',';
    const std::string& it = items[i];
    if (it.find_first_of(" ,\"") == std::string::npos) {
      r += it;
      continue;
    }
    r += '"';
    for (char c : it) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

// Quotes may open and close within an item, so a"b,c"d is the single item ab,cd.
std::vector<std::string> TSKRIniFile::SplitList(std::string_view text) {
  std::vector<std::string> r;
  size_t i = 0;
  const size_t n = text.size();
  // Empty text is an empty list, while a lone comma gives two empty items.
  if (n == 0) return r;
  for (;;) {
    std::string item;
    for (;;) {
      while (i < n && text[i] == ' ') ++i;
      if (i >= n || text[i] == ',') break;
      if (text[i] == '"') {
        ++i;
        // A quote that is never closed takes the rest of the text, commas included.
        while (i < n) {
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              item += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      } else {
        item += text[i++];
      }
    }
    r.push_back(std::move(item));
    // Tested after the item is stored, so a trailing comma yields a last empty item: "a," gives
    // "a" and "".
    if (i >= n) break;
    ++i;  // the comma
  }
  return r;
}

}  // namespace skerry
