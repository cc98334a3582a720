#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

class TSKRIniFile;

// A state: its transitions, each a symbol in the low 8 bits and the index of
// the next state in the upper 24 bits. The entry 0 marks the end of a pattern.
using TState = std::vector<uint32_t>;
// State 0 is the root.
using TMachine = std::vector<TState>;

// Any number of wildcard patterns merged into one tree of states, keyed by the
// pattern symbols from the last towards the first, so that a text is matched
// from its end and patterns sharing an ending share their states.
//
// Pattern text: "*" any run, "?" any character, "#" a digit, "<0-N>" a digit
// 0..N and "<N-9>" a digit N..9 (N = 1..8), "\" takes the next character
// literally. ASCII letters match in either case. A text matches when a
// pattern matches all of it or all of it after a "-" or "_".
//
// There is no lock inside: callers serialise changes against readers. Match
// may run on several threads at once.
class TMatcher {
 public:
  static constexpr uint32_t kAccept = 0;
  static constexpr uint8_t kSymDigit = 29;  // "#"
  static constexpr uint8_t kSymAny = 30;    // "?"
  static constexpr uint8_t kSymStar = 31;   // "*"
  // Symbols 1..8: a digit 0..N; 9..16: a digit (N - 8)..9.
  static constexpr uint8_t kSymLowClassLast = 8;
  static constexpr uint8_t kSymHighClassLast = 16;
  // A state's transition count is stored in one byte of the compiled file.
  static constexpr size_t kMaxTransitions = 255;
  // Longest pattern (in symbols) that Add accepts and a compiled file may hold.
  static constexpr size_t kMaxPatternSymbols = 4096;
  static constexpr size_t kGrowStates = 100;

  TMatcher();
  virtual ~TMatcher();
  TMatcher(const TMatcher&) = delete;
  TMatcher& operator=(const TMatcher&) = delete;

  // True when added, false when it was present already or is refused: an
  // empty pattern (it would match every text that ends in "-" or "_"), one
  // longer than kMaxPatternSymbols, or one for which a state would exceed
  // kMaxTransitions.
  bool Add(std::string_view pattern);
  void AddList(const std::vector<std::string>& patterns);
  // Removes a pattern given in the form Enumerate lists it; true when found.
  bool Delete(std::string_view pattern);
  // Fills the list with the text form of every pattern (letters in lower
  // case), in the order of the tree; returns Count().
  uint32_t Enumerate(std::vector<std::string>& list) const;

  bool Match(std::string_view text) const;
  // Like Match; on success removes from the text every character matched by a
  // pattern element other than "*". A text that does not match stays as it is.
  bool Strip(std::string& text) const;

  // The compiled file: count, then every state 0..count as a header
  // (index << 8 | transition count) and its transitions, all 32-bit
  // little-endian. A missing file changes nothing; a damaged one is reported
  // with "Error reading "<file>", file is corrupt!" and leaves the matcher empty.
  void LoadCompiled(const std::string& fileName);
  // Writes the file (atomically) only when the patterns changed. Returns 0 or
  // the errno value of the failed write.
  int SaveCompiled(const std::string& fileName);

  // Matches by walking the states as they are, without the lookup index that
  // Match uses; gives the same result as Match.
  bool MatchDirect(std::string_view text) const;

  // The symbols of a pattern text, first symbol first.
  static std::vector<uint8_t> PatternSymbols(std::string_view pattern);

  bool Modified() const { return modified_; }
  uint32_t Count() const { return count_; }
  const TMachine& Machine() const { return machine_; }

 protected:
  void SetModified(bool m) { modified_ = m; }
  void Clear();

 public:
  struct TIndex;  // the lookup index of Match (Matcher.cpp)

 private:
  const TIndex& Index() const;
  void Changed();
  uint32_t TakeFreeState(uint32_t current);
  bool DeleteStep(const std::vector<uint8_t>& syms, size_t k, uint32_t s, bool& deleted);
  void EnumerateStep(uint32_t s, std::vector<uint8_t>& path, std::vector<std::string>& list) const;
  bool ReadCompiled(std::string_view data);

  TMachine machine_;
  uint32_t count_ = 0;
  bool modified_ = false;
  std::set<uint32_t> free_;  // empty states among 0..count_

  mutable std::mutex indexMutex_;
  mutable std::atomic<bool> indexValid_{false};
  mutable std::unique_ptr<TIndex> index_;
};

// A matcher whose patterns live in the settings file, section "SKR", under
// its key as a comma-separated list; a missing key gives the default list.
class TRegMatcher : public TMatcher {
 public:
  TRegMatcher(std::string keyName, std::string defaultList);

  void Load(const TSKRIniFile& ini);
  // Only when modified: writes the patterns under the key and flushes the file.
  void Save(TSKRIniFile& ini);

  const std::string& KeyName() const { return keyName_; }
  const std::string& DefaultList() const { return defaultList_; }

 private:
  std::string keyName_;
  std::string defaultList_;
};

}  // namespace skerry
