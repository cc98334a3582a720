/*
 * Turns a choice of file names, subject or sender into filter patterns, using few patterns for a
 * numbered series. Preselect derives the starting choice from the fields, and Ok converts the
 * final choice and hands each pattern to the caller's `add`. FormSet finds the digits in which two
 * names differ, and the other set functions work on those positions p..q. NamePatterns splits a
 * sorted list into runs of consecutive numbers, and Range covers each run recursively, one digit
 * place at a time from the right.
 */
#include "ui/dialogs/KillCriteria.h"

#include "foundation/Utils.h"

namespace skerry {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 0-to-d (d = 1..8) is the character of code d, d-to-9 the one of code 8 + d.
char LowClass(char d) { return static_cast<char>(d - '0'); }
char HighClass(char d) { return static_cast<char>(8 + (d - '0')); }

void Add(std::vector<std::string>& out, std::string s) { out.push_back(std::move(s)); }

// Expects lo below or equal to hi, with lo[p] and hi[p] already different when p < q. For 001 to
// 120 it gives 00 with class 1-9, 120 itself, 0 with class 1-9 and "#", and 1 with class 0-1 and
// "#": 9 + 1 + 90 + 20 = 120 names in four patterns.
void Range(const std::string& lo, const std::string& hi, size_t p, size_t q, std::vector<std::string>& out) {
  if (lo.size() != hi.size() || q >= lo.size() || p > q) return;
  if (p == q) {
    if (lo == hi) return Add(out, lo);
    const char a = lo[p], b = hi[p];
    std::string s = lo;
    if (a == '0') {
      s[p] = b == '9' ? '#' : LowClass(b);
      return Add(out, s);
    }
    if (b == '9') {
      s[p] = HighClass(a);
      return Add(out, s);
    }
    // A range touching neither 0 nor 9 has no class, so 3 to 5 becomes three patterns.
    for (char c = a; c <= b; ++c) {
      s[p] = c;
      Add(out, s);
    }
    return;
  }
  // The partial decade at the low end, then the whole ones, then the partial one at the top.
  std::string L = lo;
  if (lo[q] != '0') {
    std::string top = lo;
    top[q] = '9';
    Range(lo, top, q, q, out);
    // Carries into the next decade, as from 09x to 10x. Since lo[p] is below hi[p], the carry
    // stops at p at the latest.
    for (size_t i = q; i-- > p;) {
      if (L[i] == '9') {
        L[i] = '0';
        continue;
      }
      ++L[i];
      break;
    }
  }
  L[q] = '#';
  std::string H = hi;
  if (hi[q] != '9') {
    std::string bottom = hi;
    bottom[q] = '0';
    Range(bottom, hi, q, q, out);
    // The same downwards: the last whole decade lies before the partial one, so 120 leaves 11#.
    for (size_t i = q; i-- > p;) {
      if (H[i] == '0') {
        H[i] = '9';
        continue;
      }
      --H[i];
      break;
    }
  }
  H[q] = '#';
  const int order = L.compare(H);
  if (order == 0) return Add(out, L);
  // No whole decade lies between the two ends. For 08 to 13, L is 1# and H is 0#, and the partial
  // decades have covered everything.
  if (order > 0) return;
  // Skips digits that have become equal, because the next level treats its ends as lying in
  // different decades; otherwise it would cover names outside the range.
  size_t from = p;
  while (from < q - 1 && L[from] == H[from]) ++from;
  Range(L, H, from, q - 1, out);
}

}  // namespace

bool FormSet(std::string_view a, std::string_view b, size_t& p, size_t& q) {
  if (a.size() != b.size()) return false;
  bool found = false;
  size_t taken = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      if (!IsDigit(a[i]) || !IsDigit(b[i])) return false;
      if (!found) p = i;
      found = true;
      // `taken` is the last position of the run so far. Equal digits join only directly after it:
      // img101 and img120 give p..q = 4..5, leaving the shared 1 outside.
      q = taken = i;
    } else if (found && taken + 1 == i && IsDigit(a[i])) {
      q = taken = i;
    }
  }
  if (!found) return false;
  // Refuses names that differ in two separate numbers, such as a1b2 and a2b3, where the "b" lies
  // between p and q. Checking `a` is enough, as differing characters were found to be digits in
  // both.
  for (size_t i = p; i <= q; ++i)
    if (!IsDigit(a[i])) return false;
  return true;
}

int64_t SetNumber(std::string_view name, size_t p, size_t q, int64_t unreadable) {
  // 18 digits are sure to fit in an int64_t; 19 may not.
  if (p > q || q >= name.size() || q - p + 1 > 18) return unreadable;
  int64_t n = 0;
  for (size_t i = p; i <= q; ++i) {
    if (!IsDigit(name[i])) return unreadable;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::string FillSetForm(std::string_view name, size_t p, size_t q, int64_t number) {
  std::string digits = std::to_string(number < 0 ? 0 : number);
  const size_t width = q - p + 1;
  // Pads but does not cut: 9 in three places gives "009", while a number with more digits than the
  // run makes the name longer.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return std::string(name.substr(0, p)) + digits + std::string(name.substr(q + 1));
}

std::vector<std::string> RangePatterns(const std::string& lo, const std::string& hi, size_t p, size_t q) {
  std::vector<std::string> out;
  Range(lo, hi, p, q, out);
  return out;
}

std::vector<std::string> NamePatterns(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  auto write = [&out](const std::string& s, const std::string& e) {
    size_t p = 0, q = 0;
    if (s == e || !FormSet(s, e, p, q)) return out.push_back(s);
    Range(s, e, p, q, out);
  };
  std::string s = names.front(), e = s;
  for (size_t k = 1; k < names.size(); ++k) {
    const std::string& n = names[k];
    size_t p = 0, q = 0;
    // Compares with the start of the run, not its end, so the digit range widens as the run grows:
    // a008 to a009 differ in one digit, a008 to a010 in two.
    if (FormSet(s, n, p, q)) {
      const int64_t num = SetNumber(n, p, q, -1), start = SetNumber(s, p, q, -1);
      // The name belongs to the run if the number before it gives exactly the run's last name.
      // After a008 and a009, a010 yields a009 and joins; a012 yields a011 and starts a new run.
      if (num >= 0 && start >= 0 && num >= start && FillSetForm(s, p, q, num - 1) == e) {
        e = n;
        continue;
      }
    }
    write(s, e);
    s = e = n;
  }
  // The loop writes a run only when another name breaks it, so the last one is still due.
  write(s, e);
  return out;
}

bool TNameOrder::operator()(const std::string& a, const std::string& b) const { return TextCompare(a, b) < 0; }

// Later steps override earlier ones: a subject wins over a sender, and file names win over both. A
// choice whose data is gone falls back to kNone.
void TKillCriteria::Preselect() {
  if (!from.empty()) {
    fromEnabled = true;
    choice = kFrom;
  } else {
    fromEnabled = false;
    if (choice == kFrom) choice = kNone;
  }
  if (!subject.empty()) choice = kSubject;
  if (names.size() > 1) {
    selectedEnabled = true;
    const std::string& f = *names.begin();
    const std::string& l = *names.rbegin();
    size_t p = 0, q = 0;
    if (FormSet(f, l, p, q)) {
      first = f;
      last = l;
      choice = kSet;
      // A set with gaps: the names as they are.
      if (SetNumber(l, p, q, 0) - SetNumber(f, p, q, 1) + 1 != static_cast<int64_t>(names.size())) choice = kSelected;
      fileName = f;
      for (size_t i = p; i <= q; ++i) fileName[i] = '#';
    } else {
      fileName = f;
      choice = kSelected;
      first.clear();
      last.clear();
    }
  } else {
    selectedEnabled = false;
    if (choice == kSelected || choice == kSet) choice = kNone;
    if (names.size() == 1) {
      fileName = first = last = *names.begin();
      choice = kFileName;
    } else {
      fileName.clear();
      first.clear();
      last.clear();
    }
  }
}

std::string TKillCriteria::SelectedCaption() const {
  return "All selected filenames (" + std::to_string(names.size()) + " names selected)";
}

TKillCriteria::TResult TKillCriteria::Ok(const TAdd& add, std::string& message) {
  message.clear();
  std::vector<std::string> patterns;
  if (choice == kSet) {
    names.clear();
    size_t p = 0, q = 0;
    // Equal first and last names are refused too, as FormSet finds no differing digit in them.
    if (!FormSet(first, last, p, q) || SetNumber(last, p, q, -1) < SetNumber(first, p, q, -1) ||
        SetNumber(first, p, q, -1) < 0) {
      message = "The specified set is invalid!";
      return kStay;
    }
    // Every name from the first to the last is one run: its range patterns.
    patterns = RangePatterns(first, last, p, q);
  } else if (choice == kSelected) {
    if (names.empty()) return kStay;
    patterns = NamePatterns(std::vector<std::string>(names.begin(), names.end()));
  } else {
    std::string pattern;
    const char* field = nullptr;
    switch (choice) {
      case kFileName:
        pattern = fileName;
        field = kFileNameField;
        break;
      case kSubject:
        pattern = subject;
        field = kSubjectField;
        // A subject without wildcards is meant to match anywhere: "linux" becomes "*linux*".
        if (!pattern.empty() && pattern.find_first_of("*?") == std::string::npos) pattern = "*" + pattern + "*";
        break;
      case kFrom:
        pattern = from;
        field = kFromField;
        break;
      default:
        break;
    }
    // With nothing chosen or an empty field the dialog stays open, and `message` remains empty.
    if (!field || pattern.empty()) return kStay;
    // Shortens each run of stars to one, a star per pass: "a***b" ends as "a*b".
    for (size_t at; (at = pattern.find("**")) != std::string::npos;) pattern.erase(at, 1);
    return add(field, pattern) ? kOk : kCancel;
  }
  // Each pattern is offered even after one was new; kCancel means that `add` accepted none.
  bool any = false;
  for (const std::string& pattern : patterns)
    if (add(kFileNameField, pattern)) any = true;
  return any ? kOk : kCancel;
}

}  // namespace skerry
