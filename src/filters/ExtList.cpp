#include "filters/ExtList.h"

#include <cstddef>

#include "foundation/Utils.h"
#include "platform/Files.h"

namespace skerry {

namespace {

constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlnum(uint8_t c) { return IsDigit(c) || IsLetter(c); }

// A set of character codes; codes 128 and above are in no set.
struct TCharSet {
  std::array<bool, 256> in{};
  constexpr TCharSet(int controlsUpTo, std::string_view members) {
    for (int c = 0; c <= controlsUpTo; ++c) in[static_cast<size_t>(c)] = true;
    for (char c : members) in[static_cast<uint8_t>(c)] = true;
  }
  constexpr bool operator()(uint8_t c) const { return in[c]; }
};

constexpr TCharSet kInvalid(31, "\"*/:<>?\\|");
constexpr TCharSet kMp3Stop(31, "\"*/:<>?\\");
constexpr TCharSet kStop(32, "\"*,/:<>?\\|");

// The start set without code 0: the end of the text ends every forward walk.
constexpr bool IsStart(uint8_t c) { return c == '!' || c == '#' || IsAlnum(c); }

// What may follow a three-character extension that is not a known one.
constexpr bool EndsThreeCharExtension(uint8_t c) {
  return c <= 45 || c == '[' || c == '\\' || c == ']' || c == '`' || c == '{' || c == '|' || c == '}';
}

// Text as the scanner sees it: the end reads as code 0.
struct TText {
  std::string_view s;
  uint8_t operator[](ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < s.size() ? static_cast<uint8_t>(s[static_cast<size_t>(i)]) : 0;
  }
  ptrdiff_t size() const { return static_cast<ptrdiff_t>(s.size()); }
};

constexpr int16_t kMaxStates = INT16_MAX;
constexpr size_t kGrowStates = 100;

}  // namespace

TExtList::TExtList() { NewState(); }

int16_t TExtList::NewState() {
  if (count_ >= static_cast<size_t>(kMaxStates)) return kNone;
  if (count_ == states_.size()) states_.resize(states_.size() + kGrowStates);
  states_[count_].fill(kNone);
  return static_cast<int16_t>(count_++);
}

void TExtList::AddExtension(std::string_view ext) {
  if (ext.size() < 2 || ext[0] != '.') return;
  for (char ch : ext.substr(1)) {
    auto c = static_cast<uint8_t>(ch);
    if (c <= 32 || c >= 127) return;
  }
  int16_t s = 0;
  for (char ch : ext.substr(1)) {
    auto c = static_cast<uint8_t>(ch);
    int16_t next = states_[static_cast<size_t>(s)][c];
    if (next < 0) {
      next = NewState();
      if (next < 0) return;  // the table is full
      states_[static_cast<size_t>(s)][c] = next;
      if (IsLetter(c)) states_[static_cast<size_t>(s)][c ^ 0x20] = next;
    }
    s = next;
  }
  for (int c = 0; c < 128; ++c)
    if (!IsAlnum(static_cast<uint8_t>(c))) states_[static_cast<size_t>(s)][static_cast<size_t>(c)] = kEnd;
}

void TExtList::AddFixedExtensions() {
  for (const char* e : {".csv", ".mp3", ".enc", ".jpg", ".jpeg", ".zip"}) AddExtension(e);
}

// Calls fn for every line of text that is neither empty nor a "#" comment.
template <class Fn>
static void ForEachDataLine(const std::string& text, Fn fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + at, eol - at);
    at = eol + 1;
    if (!line.empty() && line[0] != '#') fn(line);
  }
}

static bool IsComExtension(std::string_view ext) { return TextCompare(ext, ".com") == 0; }

bool TExtList::AddRegisteredTypes(const std::string& globs2, const std::string& mimeTypes) {
  std::string content;
  if (ReadWholeFile(globs2, content) == 0) {
    // weight:type:glob[:flags]
    ForEachDataLine(content, [this](std::string_view line) {
      size_t c1 = line.find(':');
      size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
      if (c2 == std::string_view::npos) return;
      std::string_view glob = line.substr(c2 + 1);
      glob = glob.substr(0, glob.find(':'));
      if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return;
      std::string_view ext = glob.substr(1);
      if (ext.find_first_of("*?[") != std::string_view::npos || IsComExtension(ext)) return;
      AddExtension(ext);
    });
    return true;
  }
  if (ReadWholeFile(mimeTypes, content) == 0) {
    // type ext ext ...
    ForEachDataLine(content, [this](std::string_view line) {
      constexpr std::string_view kBlanks = " \t\r";
      size_t p = line.find_first_of(kBlanks);
      while (p != std::string_view::npos) {
        size_t b = line.find_first_not_of(kBlanks, p);
        if (b == std::string_view::npos) break;
        p = line.find_first_of(kBlanks, b);
        std::string ext = "." + std::string(line.substr(b, p == std::string_view::npos ? p : p - b));
        if (!IsComExtension(ext)) AddExtension(ext);
      }
    });
    return true;
  }
  return false;
}

bool TExtList::KnownExtensionEnd(std::string_view text, size_t dot, size_t& end) const {
  TText t{text};
  int16_t s = 0;
  for (auto j = static_cast<ptrdiff_t>(dot) + 1;; ++j) {
    int16_t e = Next(s, t[j]);
    if (e == kEnd) {
      end = static_cast<size_t>(j);
      return true;
    }
    // Code 0 (the end of the text) never leads to a state, so the walk stops there.
    if (e < 0) return false;
    s = e;
  }
}

size_t TExtList::FindFileName(std::string_view text, size_t& pos, std::string_view& name) const {
  TText t{text};
  const ptrdiff_t len = t.size();
  name = {};

  // The extension: the last dot (not the first character) that starts a known
  // extension or any three letters and digits followed by a separator.
  ptrdiff_t dot = -1;
  size_t end = 0;
  for (ptrdiff_t i = len - 1; i >= 1; --i) {
    if (t[i] != '.') continue;
    if (KnownExtensionEnd(text, static_cast<size_t>(i), end)) {
      dot = i;
      break;
    }
    if (IsAlnum(t[i + 1]) && IsAlnum(t[i + 2]) && IsAlnum(t[i + 3]) && EndsThreeCharExtension(t[i + 4]) &&
        text.substr(static_cast<size_t>(i), 4) != ".com") {
      dot = i;
      end = static_cast<size_t>(i) + 4;
      break;
    }
  }
  if (dot < 0) {
    pos = kNoPos;
    return 0;
  }

  auto found = [&](ptrdiff_t start) {
    pos = static_cast<size_t>(start);
    name = text.substr(pos, end - pos);
    return name.size();
  };

  // After a file-set number the name may contain blanks: it starts at the
  // first letter or digit after the given place (or after the last invalid
  // character before the dot).
  if (pos != kNoPos && pos > 0 && static_cast<ptrdiff_t>(pos) < dot) {
    auto k = dot;
    const auto from = static_cast<ptrdiff_t>(pos);
    while (k > from && !kInvalid(t[k - 1])) --k;
    while (k < len && !IsAlnum(t[k])) ++k;
    if (k < dot) return found(k);
  }

  const ptrdiff_t limit = dot - 1;

  // An mp3 name may contain blanks and one hyphen group ("artist - title")
  // and begins at a track number followed by a separator.
  if (static_cast<ptrdiff_t>(end) == dot + 4 && (t[dot + 1] | 0x20) == 'm' && (t[dot + 2] | 0x20) == 'p' &&
      t[dot + 3] == '3') {
    ptrdiff_t k = limit;
    int hyphens = 0;
    while (k >= 0) {
      const uint8_t c = t[k];
      if (kMp3Stop(c)) break;
      if (IsDigit(c) && k != limit) {
        const uint8_t n = t[k + 1];
        if (n == ' ' || n == '-' || n == '.' || n == '_') break;
      }
      if (c == '-' && ++hyphens == 2) {
        --k;
        while (k >= 0 && (t[k] == ' ' || IsDigit(t[k]))) --k;
        ++k;
        break;
      }
      --k;
    }
    while (k >= 0 && IsDigit(t[k])) --k;
    if (k < 0) k = 0;
    while (k < len && !IsStart(t[k])) ++k;
    if (k <= limit) return found(k);
  }

  // A name without blanks: the run of allowed characters that ends with the extension.
  ptrdiff_t k = limit;
  while (k >= 0 && !kStop(t[k])) --k;
  ++k;
  while (k < len && !IsStart(t[k])) ++k;
  if (k > limit) {
    pos = kNoPos;
    return 0;
  }
  return found(k);
}

const TExtList& ExtList() {
  static const TExtList list = [] {
    TExtList l;
    l.AddRegisteredTypes("/usr/share/mime/globs2", "/etc/mime.types");
    l.AddFixedExtensions();
    return l;
  }();
  return list;
}

size_t FindFileName(std::string_view text, size_t& pos, std::string_view& name) {
  return ExtList().FindFileName(text, pos, name);
}

}  // namespace skerry
