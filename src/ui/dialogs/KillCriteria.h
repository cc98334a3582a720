#pragma once

// What the kill and want criteria dialog does besides showing itself: the choice it
// starts with for the names, subject and sender it is given, the recognition of a
// numbered file set among the names (name001.jpg ... name120.jpg), and turning the
// chosen criterion into patterns, a numbered set into a few patterns with digit
// classes instead of one pattern per file. Plain classes and functions.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// ---- numbered names. Positions count from 0.
// Whether two names form a set: the same length, differing only in one run of digits
// (equal digits right after a differing one belong to the run); p..q is the run.
bool FormSet(std::string_view a, std::string_view b, size_t& p, size_t& q);
// The number of a name's digits p..q; `unreadable` when they are no number that fits.
int64_t SetNumber(std::string_view name, size_t p, size_t q, int64_t unreadable);
// The name with its digits p..q replaced by `number`, zero-padded to q - p + 1 digits.
std::string FillSetForm(std::string_view name, size_t p, size_t q, int64_t number);
// The patterns that match the names lo to hi of a set (lo and hi of equal length,
// equal outside p..q, lo's number not above hi's): "#" for a whole digit range, the
// digit classes 0-to-d (the character of code d) and d-to-9 (code 8 + d) for parts of one.
std::vector<std::string> RangePatterns(const std::string& lo, const std::string& hi, size_t p, size_t q);
// Sorted names as patterns: runs of consecutive numbers become their range patterns,
// every other name stands for itself.
std::vector<std::string> NamePatterns(const std::vector<std::string>& sortedNames);

// Case-insensitive order (ASCII letters folded) of the dialog's name list.
struct TNameOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};
using TNameList = std::set<std::string, TNameOrder>;

// The criteria dialog's state: the radio choice, the fields and which choices are offered.
class TKillCriteria {
 public:
  enum TChoice : uint8_t { kNone, kSelected, kSet, kFileName, kSubject, kFrom };
  // The list and field names of the filter.
  static constexpr const char* kFileNameField = "FileName";
  static constexpr const char* kSubjectField = "Subject";
  static constexpr const char* kFromField = "From";

  TNameList names;  // the file-name list (sorted, without duplicates regardless of case)
  std::string first, last, fileName, subject, from;
  TChoice choice = kFileName;
  bool selectedEnabled = true, fromEnabled = true;

  // Sets the choice and fields for the names, subject and sender it holds now (what the
  // dialog does when it is shown).
  void Preselect();
  // The caption of the "All selected filenames" choice.
  std::string SelectedCaption() const;

  // OK: adds the chosen criterion's patterns through `add`(field, pattern) → new.
  // Stay: the dialog stays open (`message` tells why when it is not empty).
  enum TResult : uint8_t { kStay, kOk, kCancel };
  using TAdd = std::function<bool(const std::string& field, const std::string& pattern)>;
  TResult Ok(const TAdd& add, std::string& message);
};

}  // namespace skerry
