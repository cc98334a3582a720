#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// "No position" for FindFileName.
inline constexpr size_t kNoPos = std::string_view::npos;

// The known file extensions: a tree of states over the characters after the
// dot. Each state maps a character code (top bit ignored) to the next state,
// -1 for no transition, or -2 for "a known extension ends here" (set for every
// character that is neither a digit nor an ASCII letter in the state reached by
// a complete extension). State 0 is the state after the leading dot. Letters
// are stored in both cases. Read-only once built; any thread may read it.
class TExtList {
 public:
  static constexpr int16_t kNone = -1;
  static constexpr int16_t kEnd = -2;
  using TExtState = std::array<int16_t, 128>;

  TExtList();

  // Adds an extension given with its leading dot (".jpg"). Texts without the
  // dot, with nothing after it, or with bytes outside printable ASCII are ignored.
  void AddExtension(std::string_view ext);

  // Adds the extensions of the registered file types: those of the shared MIME
  // database file `globs2` ("weight:type:*.ext" lines) when it can be read,
  // else those of `mimeTypes` ("type ext ext..." lines); ".com" is left out.
  // Returns false when neither file could be read.
  bool AddRegisteredTypes(const std::string& globs2, const std::string& mimeTypes);
  // The six extensions that are always known: .csv .mp3 .enc .jpg .jpeg .zip.
  void AddFixedExtensions();

  // The state after character c in state s (kNone, kEnd or a state number).
  int16_t Next(int16_t s, uint8_t c) const { return states_[static_cast<size_t>(s)][c & 0x7F]; }
  size_t StateCount() const { return count_; }

  // Finds the file name in a subject. `pos` is on entry kNoPos or the index
  // after which the name is expected (the place just after a file-set number);
  // on return the index where the name starts, or kNoPos. `name` is set to the
  // name inside `text` (empty when none). Returns the name's length.
  size_t FindFileName(std::string_view text, size_t& pos, std::string_view& name) const;

 private:
  bool KnownExtensionEnd(std::string_view text, size_t dot, size_t& end) const;
  int16_t NewState();

  std::vector<TExtState> states_;
  size_t count_ = 0;  // states in use
};

// The program-wide extension list: the registered types of this system
// (/usr/share/mime/globs2, else /etc/mime.types) and the six fixed
// extensions. Built on first use (thread-safe), kept until the program ends.
const TExtList& ExtList();

// FindFileName on the program-wide extension list.
size_t FindFileName(std::string_view text, size_t& pos, std::string_view& name);

}  // namespace skerry
