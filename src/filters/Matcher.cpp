#include "filters/Matcher.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "platform/Files.h"

namespace skerry {

namespace {

constexpr uint32_t kMaxStateIndex = 0xFFFFFF;  // 24 bits of a transition

constexpr uint8_t Sym(uint32_t tr) { return static_cast<uint8_t>(tr & 0xFF); }
constexpr uint32_t Target(uint32_t tr) { return tr >> 8; }
constexpr uint32_t Transition(uint8_t sym, uint32_t next) { return (next << 8) | sym; }

constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLetter(uint8_t c) { return IsLower(c) || IsUpper(c); }

// Symbols that stand for a class of characters or a run ("*"); they go to the
// front of a state. Every other non-zero symbol is a literal byte.
constexpr bool IsWildSymbol(uint8_t s) {
  return (s >= 1 && s <= TMatcher::kSymHighClassLast) || (s >= TMatcher::kSymDigit && s <= TMatcher::kSymStar);
}

// Whether one text character is matched by a class symbol (1..16, 29, 30).
constexpr bool ClassMatches(uint8_t sym, uint8_t c) {
  if (sym == TMatcher::kSymAny) return true;
  if (!IsDigit(c)) return false;
  if (sym == TMatcher::kSymDigit) return true;
  if (sym <= TMatcher::kSymLowClassLast) return c - '0' <= sym;
  return c - '0' >= sym - TMatcher::kSymLowClassLast;
}

constexpr bool IsBoundary(uint8_t c) { return c == '-' || c == '_'; }

bool HasAccept(const TState& st) {
  for (uint32_t tr : st)
    if (tr == TMatcher::kAccept) return true;
  return false;
}

const uint32_t* FindSymbol(const TState& st, uint8_t sym) {
  for (const uint32_t& tr : st)
    if (tr != TMatcher::kAccept && Sym(tr) == sym) return &tr;
  return nullptr;
}

// The walk of Match as the states lie: transitions in their order (or, for
// Strip, from the last to the first), backtracking only at wildcards. With a
// trail it records the text positions matched by elements other than "*".
class TWalker {
 public:
  TWalker(const TMachine& m, std::string_view text, bool reverse, std::vector<size_t>* trail)
      : m_(m), text_(reinterpret_cast<const uint8_t*>(text.data())), reverse_(reverse), trail_(trail) {}

  bool Step(size_t k, uint32_t s) {
    const size_t mark = trail_ ? trail_->size() : 0;
    while (k > 0) {
      const uint8_t c = text_[k - 1];
      const TState& st = m_[s];
      // A pattern that ends here matches the rest after a boundary, even when a
      // longer pattern continues with that "-" or "_" as a literal.
      if (IsBoundary(c) && HasAccept(st)) return true;
      bool took = false;
      const size_t n = st.size();
      for (size_t j = 0; j < n; ++j) {
        const uint32_t tr = st[reverse_ ? n - 1 - j : j];
        const uint8_t sym = Sym(tr);
        if (tr == TMatcher::kAccept) {
          continue;
        } else if (sym == TMatcher::kSymStar) {
          if (Star(Target(tr), k)) return true;
        } else if (IsWildSymbol(sym)) {
          if (ClassMatches(sym, c) && Step(k - 1, Target(tr))) return Keep(k - 1);
        } else if (sym == c) {
          Keep(k - 1);
          s = Target(tr);
          --k;
          took = true;
          break;
        }
      }
      if (!took) return Fail(mark);
    }
    const TState& st = m_[s];
    if (HasAccept(st)) return true;
    for (uint32_t tr : st)
      if (tr != TMatcher::kAccept && Sym(tr) == TMatcher::kSymStar && Step(0, Target(tr))) return true;
    return Fail(mark);
  }

  // "*" may absorb any run at the end of the characters 1..k.
  bool Star(uint32_t t, size_t k) {
    const TState& st = m_[t];
    const size_t n = st.size();
    for (size_t j = 0; j < n; ++j) {
      const uint32_t tr = st[reverse_ ? n - 1 - j : j];
      const uint8_t sym = Sym(tr);
      if (tr == TMatcher::kAccept) return true;
      // Consecutive asterisks act as one.
      if (sym == TMatcher::kSymStar) {
        if (Star(Target(tr), k)) return true;
        continue;
      }
      const bool wild = IsWildSymbol(sym);
      for (size_t i = 1; i <= k; ++i) {
        const uint8_t c = text_[i - 1];
        if ((wild ? ClassMatches(sym, c) : sym == c) && Step(i - 1, Target(tr))) return Keep(i - 1);
      }
    }
    return false;
  }

 private:
  bool Keep(size_t pos) {
    if (trail_) trail_->push_back(pos);
    return true;
  }
  bool Fail(size_t mark) {
    if (trail_) trail_->resize(mark);
    return false;
  }

  const TMachine& m_;
  const uint8_t* text_;
  bool reverse_;
  std::vector<size_t>* trail_;
};

void PutU32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Whether a "<" followed by this text would be read as a digit class.
bool StartsDigitClass(std::string_view rest) {
  if (rest.size() < 4) return false;
  auto in18 = [](char c) { return c >= '1' && c <= '8'; };
  return (rest[0] == '0' && in18(rest[2])) || (in18(rest[0]) && rest[2] == '9');
}

// ASCII letters in lower case, eight bytes at a time: a byte gets 0x20 added
// when its low seven bits lie in "A".."Z" and its high bit is clear.
void LowerCase(const uint8_t* in, size_t n, uint8_t* out) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    const uint64_t low7 = w & ~kHigh;
    const uint64_t fromA = low7 + (0x80 - 'A') * kOnes;      // high bit: >= "A"
    const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: > "Z"
    const uint64_t upper = (fromA ^ pastZ) & ~w & kHigh;
    w |= upper >> 2;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) out[i] = IsUpper(in[i]) ? static_cast<uint8_t>(in[i] | 0x20) : in[i];
}

}  // namespace

// The states flattened for Match: per state the wildcard transitions and the
// accept marks in their order, and a lookup of its literals by character
// (a 256-entry table for states with many literals).
//
// "*" searches are bounded two ways. Every state that a "*" leads to has a
// slot in a per-thread table that records up to which text position its search
// already failed in the current Match: the positions a search tries do not
// depend on where the text left of them ends, so a later search of the same
// state only tries the positions beyond. And a state with many transitions
// gets a filter of the three characters a position must start with (from the
// right) to have any chance, so that most positions cost one table look-up
// instead of a walk into the tree.
struct TMatcher::TIndex {
  static constexpr uint32_t kNoLit = 0xFFFFFFFF;
  static constexpr uint32_t kNoFilter = 0xFFFFFFFF;
  struct Op {
    uint8_t sym;
    uint8_t order;  // position among the state's transitions
    uint32_t next;
  };
  // kMoreLiterals: the state holds a literal symbol more than once (a compiled
  // file, or a letter added next to a lone other case). A step takes the first
  // of them; a "*" search tries all of them, the others are in moreLiterals.
  enum : uint8_t { kDense = 1, kHasAccept = 2, kHasStar = 4, kPlain = 8, kMoreLiterals = 16 };
  // A state with few literals keeps them inline, so that a step touches one
  // half cache line.
  static constexpr size_t kInline = 4;
  struct alignas(32) Node {
    uint32_t packed[kInline] = {};  // order << 24 | next of the inline literals
    uint32_t syms = 0;              // their symbols, the first in the low byte
    uint32_t opBegin = 0;
    uint32_t litBegin = 0;  // the first of 256 entries of dense
    uint16_t opCount = 0;
    uint8_t litCount = 0;  // inline literals
    uint8_t flags = 0;     // kPlain: literals only
  };

  // Characters are mapped to one of 64 groups (letters without case, bytes
  // that no transition near the state uses in group 0, and when more than 63
  // others occur, some of them sharing a group). Bit g3 of tri[g1 * 64 + g2]
  // is set when a walk from the state may get past the text characters of
  // groups g1, g2, g3 read from the right; a clear bit proves it cannot.
  using GroupSet = uint64_t;
  static constexpr size_t kGroups = 64;
  // Fewer transitions than this leave a state without a filter: its look-ups
  // stay in one cache line anyway.
  static constexpr size_t kFilterMinTransitions = 8;
  // Filters beyond this number are not built (32 KB each).
  static constexpr size_t kMaxFilters = 64;
  // A filter judges positions with at least this many characters to their left
  // and including them, so that the walk it stands for cannot run out of text.
  static constexpr size_t kFilterDepth = 4;
  struct Filter {
    uint8_t group[256] = {};
    GroupSet tri[kGroups * kGroups] = {};
  };

  // When every state holds each letter with its case twin, to the same state
  // and with no wildcard between them (as Add builds them), literals are kept
  // in lower case only and Match looks up the text in lower case.
  bool folded = false;
  std::vector<Node> nodes;
  std::vector<Op> ops;
  std::vector<uint32_t> dense;
  std::vector<uint32_t> starSlot;  // per state its slot in the search memo, for the targets of "*"
  uint32_t starSlots = 0;
  std::vector<uint32_t> filterOf;  // per state the index into filters, or kNoFilter
  std::vector<std::unique_ptr<Filter>> filters;
  std::unordered_map<uint32_t, std::vector<std::pair<uint8_t, uint32_t>>> moreLiterals;  // symbol, next node

  // Nodes are numbered breadth first from the root, so that the states near
  // the root and near a "*", which most walks visit, share cache lines.
  explicit TIndex(const TMachine& m, uint32_t count) {
    std::vector<uint32_t> stateOf{0}, nodeOf(count + 1, kNoLit);
    nodeOf[0] = 0;
    for (size_t i = 0; i < stateOf.size(); ++i)
      for (uint32_t tr : m[stateOf[i]])
        if (tr != kAccept && nodeOf[Target(tr)] == kNoLit) {
          nodeOf[Target(tr)] = static_cast<uint32_t>(stateOf.size());
          stateOf.push_back(Target(tr));
        }
    const size_t reachable = stateOf.size();
    folded = std::all_of(stateOf.begin(), stateOf.end(), [&](uint32_t st) { return CanFold(m[st]); });
    nodes.resize(reachable);
    starSlot.assign(reachable, 0);
    filterOf.assign(reachable, kNoFilter);
    for (uint32_t node = 0; node < reachable; ++node) {
      const TState& st = m[stateOf[node]];
      Node& n = nodes[node];
      n.opBegin = static_cast<uint32_t>(ops.size());
      size_t literals = 0;
      for (size_t j = 0; j < st.size(); ++j) {
        const uint32_t tr = st[j];
        const uint8_t sym = Sym(tr);
        if (tr == kAccept || IsWildSymbol(sym)) {
          ops.push_back(Op{sym, static_cast<uint8_t>(j), tr == kAccept ? 0 : nodeOf[Target(tr)]});
          if (tr == kAccept) n.flags |= kHasAccept;
          if (tr != kAccept && sym == kSymStar) {
            n.flags |= kHasStar;
            starSlot[nodeOf[Target(tr)]] = starSlots++;
          }
        } else {
          ++literals;
        }
      }
      n.opCount = static_cast<uint16_t>(ops.size() - n.opBegin);
      if (n.opCount == 0) n.flags |= kPlain;
      if (folded) {
        literals = 0;
        for (uint32_t tr : st) literals += tr != kAccept && !IsWildSymbol(Sym(tr)) && !IsUpper(Sym(tr));
      }
      if (literals > kInline) {
        n.flags |= kDense;
        n.litBegin = static_cast<uint32_t>(dense.size());
        dense.resize(dense.size() + 256, kNoLit);
      }
      for (size_t j = 0; j < st.size(); ++j) {
        const uint32_t tr = st[j];
        const uint8_t sym = Sym(tr);
        if (tr == kAccept || IsWildSymbol(sym)) continue;
        if (folded && IsUpper(sym)) continue;
        size_t order = j;
        if (folded && IsLower(sym))
          for (size_t u = 0; u < j; ++u)
            if (st[u] != kAccept && Sym(st[u]) == (sym ^ 0x20)) order = u;
        const uint32_t packed = static_cast<uint32_t>(order) << 24 | nodeOf[Target(tr)];
        if (Lookup(n, sym) != kNoLit) {
          n.flags |= kMoreLiterals;
          moreLiterals[node].emplace_back(sym, nodeOf[Target(tr)]);
        } else if (n.flags & kDense) {
          dense[n.litBegin + sym] = packed;
        } else {
          n.syms |= uint32_t{sym} << (8 * n.litCount);
          n.packed[n.litCount++] = packed;
        }
      }
    }
    BuildFilters(m, stateOf, nodeOf);
  }

  uint32_t Lookup(const Node& n, uint8_t c) const {
    if (n.flags & kDense) return dense[n.litBegin + c];
    // The bytes of syms that equal c, among the first litCount.
    const uint32_t x = n.syms ^ (uint32_t{c} * 0x01010101u);
    const uint32_t used = n.litCount >= 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * n.litCount)) - 1;
    const uint32_t hit = ((x - 0x01010101u) & ~x & 0x80808080u) & used;
    return hit ? n.packed[std::countr_zero(hit) / 8] : kNoLit;
  }

  // Lower case of ASCII letters.
  static uint8_t FoldCase(uint8_t c) { return IsUpper(c) ? static_cast<uint8_t>(c | 0x20) : c; }

 private:
  static bool CanFold(const TState& st) {
    int order[256];
    std::fill(std::begin(order), std::end(order), -1);
    uint32_t target[256] = {};
    for (size_t j = 0; j < st.size(); ++j) {
      const uint32_t tr = st[j];
      if (tr == kAccept || IsWildSymbol(Sym(tr))) continue;
      if (order[Sym(tr)] >= 0) return false;  // only the first of a symbol is ever taken
      order[Sym(tr)] = static_cast<int>(j);
      target[Sym(tr)] = Target(tr);
    }
    for (int c = 'a'; c <= 'z'; ++c) {
      const int u = c ^ 0x20;
      if ((order[c] < 0) != (order[u] < 0)) return false;
      if (order[c] < 0) continue;
      if (target[c] != target[u]) return false;
      for (int j = std::min(order[c], order[u]) + 1; j < std::max(order[c], order[u]); ++j)
        if (st[j] == kAccept || IsWildSymbol(Sym(st[j]))) return false;
    }
    return true;
  }

  static bool IsSearch(uint32_t tr) { return tr != kAccept && Sym(tr) != kSymStar; }

  void BuildFilters(const TMachine& m, const std::vector<uint32_t>& stateOf, const std::vector<uint32_t>& nodeOf) {
    // The widest targets of "*" first.
    std::vector<std::pair<size_t, uint32_t>> wide;
    for (uint32_t node = 0; node < nodes.size(); ++node) {
      if (!(nodes[node].flags & kHasStar)) continue;
      for (uint32_t tr : m[stateOf[node]]) {
        if (tr == kAccept || Sym(tr) != kSymStar) continue;
        const uint32_t t = Target(tr);
        size_t n = 0;
        for (uint32_t u : m[t]) n += IsSearch(u);
        if (n >= kFilterMinTransitions) wide.emplace_back(n, t);
      }
    }
    std::sort(wide.begin(), wide.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (wide.size() > kMaxFilters) wide.resize(kMaxFilters);
    for (const auto& [n, t] : wide) {
      filterOf[nodeOf[t]] = static_cast<uint32_t>(filters.size());
      filters.push_back(BuildFilter(m, t));
    }
  }

  // The characters one transition matches, as a set of groups.
  static GroupSet Groups(const Filter& f, uint8_t sym) {
    GroupSet set = 0;
    if (IsWildSymbol(sym)) {
      for (int c = 0; c < 256; ++c)
        if (ClassMatches(sym, static_cast<uint8_t>(c))) set |= GroupSet{1} << f.group[c];
    } else {
      set = GroupSet{1} << f.group[sym];
    }
    return set;
  }

  static std::unique_ptr<Filter> BuildFilter(const TMachine& m, uint32_t t) {
    auto f = std::make_unique<Filter>();
    // Groups for the literal bytes of the first three levels.
    std::vector<uint8_t> bytes;
    bool seen[256] = {};
    auto collect = [&](uint32_t s, auto&& self, int depth) -> void {
      for (uint32_t tr : m[s]) {
        if (!IsSearch(tr)) continue;
        const uint8_t sym = Sym(tr);
        if (!IsWildSymbol(sym)) {
          const uint8_t b = IsUpper(sym) ? static_cast<uint8_t>(sym ^ 0x20) : sym;
          if (!seen[b]) {
            seen[b] = true;
            bytes.push_back(b);
          }
        }
        if (depth < 2) self(Target(tr), self, depth + 1);
      }
    };
    collect(t, collect, 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto g = static_cast<uint8_t>(1 + i % (kGroups - 1));
      f->group[bytes[i]] = g;
      if (IsLower(bytes[i])) f->group[bytes[i] ^ 0x20] = g;
    }
    const GroupSet boundary = GroupSet{1} << f->group['-'] | GroupSet{1} << f->group['_'];
    constexpr GroupSet kAll = ~GroupSet{0};
    // A walk that reaches an accept mark goes on only after a boundary; one
    // that reaches a "*" may go anywhere.
    for (uint32_t tr1 : m[t]) {
      if (!IsSearch(tr1)) continue;
      const GroupSet g1s = Groups(*f, Sym(tr1));
      for (uint32_t tr2 : m[Target(tr1)]) {
        GroupSet g2s = 0, rest = 0;
        if (tr2 == kAccept) {
          g2s = boundary;
          rest = kAll;
        } else if (Sym(tr2) == kSymStar) {
          g2s = kAll;
          rest = kAll;
        } else {
          g2s = Groups(*f, Sym(tr2));
          for (uint32_t tr3 : m[Target(tr2)])
            rest |= tr3 == kAccept ? boundary : Sym(tr3) == kSymStar ? kAll : Groups(*f, Sym(tr3));
        }
        for (size_t g1 = 0; g1 < kGroups; ++g1)
          if (g1s >> g1 & 1)
            for (size_t g2 = 0; g2 < kGroups; ++g2)
              if (g2s >> g2 & 1) f->tri[g1 * kGroups + g2] |= rest;
      }
    }
    return f;
  }
};

// Match over the index; one per call, so that several threads may match at once.
struct TIndexWalker {
  using TIndex = TMatcher::TIndex;
  using Node = TIndex::Node;
  using Op = TIndex::Op;
  static constexpr uint32_t kNoLit = TIndex::kNoLit;
  static constexpr uint8_t kSymStar = TMatcher::kSymStar;

  // Per slot of a "*" target: the Match call (high half) and the text
  // position up to which its search failed (low half).
  struct TScratch {
    std::vector<uint64_t> failedUpTo;
    uint32_t call = 0;
  };

  const TIndex& x;
  const uint8_t* text;
  uint64_t* memo;
  uint64_t call;

  TIndexWalker(const TIndex& index, const uint8_t* t) : x(index), text(t) {
    thread_local TScratch scratch;
    if (scratch.failedUpTo.size() < x.starSlots) scratch.failedUpTo.resize(x.starSlots, 0);
    if (++scratch.call == 0) {
      std::fill(scratch.failedUpTo.begin(), scratch.failedUpTo.end(), 0);
      scratch.call = 1;
    }
    memo = scratch.failedUpTo.data();
    call = uint64_t{scratch.call} << 32;
  }

  bool Step(size_t k, uint32_t s) {
    for (;;) {
      const Node& n = x.nodes[s];
      if (k == 0) {
        if (n.flags & TIndex::kHasAccept) return true;
        if (n.flags & TIndex::kHasStar)
          for (uint16_t i = 0; i < n.opCount; ++i) {
            const Op& op = x.ops[n.opBegin + i];
            if (op.sym == kSymStar && Step(0, op.next)) return true;
          }
        return false;
      }
      const uint8_t c = text[k - 1];
      const uint32_t lit = x.Lookup(n, c);
      if (!(n.flags & TIndex::kPlain)) {
        if ((n.flags & TIndex::kHasAccept) && IsBoundary(c)) return true;
        const uint32_t litOrder = lit == kNoLit ? 256 : lit >> 24;
        // Wildcards in front of the literal are tried first.
        for (uint16_t i = 0; i < n.opCount; ++i) {
          const Op& op = x.ops[n.opBegin + i];
          if (op.order > litOrder) break;
          if (op.sym == 0) continue;
          if (op.sym == kSymStar) {
            if (Star(op.next, k)) return true;
          } else if (ClassMatches(op.sym, c) && Step(k - 1, op.next)) {
            return true;
          }
        }
      }
      if (lit == kNoLit) return false;
      s = lit & kMaxStateIndex;
      --k;
    }
  }

  // The element after "*" at text position p (1-based); the "*" absorbs the
  // characters after it.
  [[gnu::always_inline]] bool TryAt(const Node& n, size_t p) {
    const uint8_t c = text[p - 1];
    for (uint16_t i = 0; i < n.opCount; ++i) {
      const Op& op = x.ops[n.opBegin + i];
      if (op.sym != 0 && op.sym != kSymStar && ClassMatches(op.sym, c) && Step(p - 1, op.next)) return true;
    }
    const uint32_t lit = x.Lookup(n, c);
    if (lit == kNoLit) return false;
    if (Step(p - 1, lit & kMaxStateIndex)) return true;
    if (n.flags & TIndex::kMoreLiterals)
      for (const auto& [sym, next] : x.moreLiterals.at(static_cast<uint32_t>(&n - x.nodes.data())))
        if (sym == c && Step(p - 1, next)) return true;
    return false;
  }

  // Any order of trial gives the same answer here, so positions are tried one
  // by one with every transition, from the first one not yet known to fail.
  bool Star(uint32_t t, size_t k) {
    const Node& n = x.nodes[t];
    if (n.flags & TIndex::kHasAccept) return true;
    uint64_t& failed = memo[x.starSlot[t]];
    size_t from = 1;
    if ((failed & ~uint64_t{0xFFFFFFFF}) == call) {
      from = static_cast<size_t>(failed & 0xFFFFFFFF) + 1;
      if (from > k) return false;
    }
    if (n.flags & TIndex::kHasStar)
      for (uint16_t i = 0; i < n.opCount; ++i) {
        const Op& op = x.ops[n.opBegin + i];
        if (op.sym == kSymStar && Star(op.next, k)) return true;
      }
    const uint32_t f = x.filterOf[t];
    size_t p = from;
    if (f != TIndex::kNoFilter) {
      for (; p < TIndex::kFilterDepth && p <= k; ++p)
        if (TryAt(n, p)) return true;
      if (p <= k) {
        // The groups of the characters at p - 1, p - 2, p - 3, moved along.
        const TIndex::Filter& filter = *x.filters[f];
        const uint8_t* const group = filter.group;
        const TIndex::GroupSet* const tri = filter.tri;
        const uint8_t* const chars = text;
        size_t g2 = group[chars[p - 3]], g1 = group[chars[p - 2]];
        // Up to 64 positions are judged at a time, and those that pass tried.
        size_t passed[64];
        for (size_t base = p; base <= k; base += 64) {
          const size_t end = std::min(k, base + 63);
          size_t count = 0;
          for (size_t q = base; q <= end; ++q) {
            const size_t g0 = group[chars[q - 1]];
            passed[count] = q;
            count += tri[g0 * TIndex::kGroups + g1] >> g2 & 1;
            g2 = g1;
            g1 = g0;
          }
          for (size_t i = 0; i < count; ++i)
            if (TryAt(n, passed[i])) return true;
        }
      }
    } else {
      for (; p <= k; ++p)
        if (TryAt(n, p)) return true;
    }
    failed = call | std::min<size_t>(k, 0xFFFFFFFF);
    return false;
  }
};

TMatcher::TMatcher() { Clear(); }
TMatcher::~TMatcher() = default;

void TMatcher::Clear() {
  machine_.assign(kGrowStates, TState{});
  count_ = 0;
  free_ = {0};
  Changed();
}

void TMatcher::Changed() { indexValid_.store(false, std::memory_order_release); }

const TMatcher::TIndex& TMatcher::Index() const {
  if (!indexValid_.load(std::memory_order_acquire)) {
    std::lock_guard lock(indexMutex_);
    if (!indexValid_.load(std::memory_order_relaxed)) {
      index_ = std::make_unique<TIndex>(machine_, count_);
      indexValid_.store(true, std::memory_order_release);
    }
  }
  return *index_;
}

std::vector<uint8_t> TMatcher::PatternSymbols(std::string_view p) {
  std::vector<uint8_t> out;
  out.reserve(p.size());
  const size_t n = p.size();
  auto in18 = [](char c) { return c >= '1' && c <= '8'; };
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c == 0) break;  // a pattern ends at a NUL byte
    if (c == '#') {
      out.push_back(kSymDigit);
    } else if (c == '?') {
      out.push_back(kSymAny);
    } else if (c == '*') {
      out.push_back(kSymStar);
    } else if (c == '\\') {
      if (++i >= n || p[i] == 0) break;
      out.push_back(static_cast<uint8_t>(p[i]));
    } else if (c == '<' && n - i - 1 >= 4 && p[i + 1] == '0' && in18(p[i + 3])) {
      out.push_back(static_cast<uint8_t>(p[i + 3] - '0'));
      i += 5;
      continue;
    } else if (c == '<' && n - i - 1 >= 4 && in18(p[i + 1]) && p[i + 3] == '9') {
      out.push_back(static_cast<uint8_t>(kSymLowClassLast + p[i + 1] - '0'));
      i += 5;
      continue;
    } else {
      out.push_back(c);
    }
    ++i;
  }
  return out;
}

uint32_t TMatcher::TakeFreeState(uint32_t current) {
  for (uint32_t f : free_)
    if (f != current) {
      free_.erase(f);
      return f;
    }
  ++count_;
  if (count_ >= machine_.size()) machine_.resize(machine_.size() + kGrowStates);
  machine_[count_].clear();
  return count_;
}

bool TMatcher::Add(std::string_view pattern) {
  const std::vector<uint8_t> syms = PatternSymbols(pattern);
  if (syms.empty() || syms.size() > kMaxPatternSymbols) return false;
  uint32_t s = 0;
  size_t k = syms.size();
  while (k > 0) {
    const uint32_t* tr = FindSymbol(machine_[s], syms[k - 1]);
    if (!tr) break;
    s = Target(*tr);
    --k;
  }
  if (k == 0 && HasAccept(machine_[s])) return false;
  // Refuse what the compiled form cannot hold.
  const size_t grow = k == 0 ? 1 : IsLetter(syms[k - 1]) ? 2 : 1;
  if (machine_[s].size() + grow > kMaxTransitions) return false;
  if (size_t{count_} + k > kMaxStateIndex) return false;

  for (; k > 0; --k) {
    const uint8_t sym = syms[k - 1];
    const uint32_t next = TakeFreeState(s);
    TState& st = machine_[s];
    if (IsWildSymbol(sym)) {
      st.insert(st.begin(), Transition(sym, next));
    } else {
      st.push_back(Transition(sym, next));
      if (IsLetter(sym)) st.push_back(Transition(static_cast<uint8_t>(sym ^ 0x20), next));
    }
    free_.erase(s);
    s = next;
  }
  machine_[s].push_back(kAccept);
  free_.erase(s);
  modified_ = true;
  Changed();
  return true;
}

void TMatcher::AddList(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) Add(p);
}

bool TMatcher::DeleteStep(const std::vector<uint8_t>& syms, size_t k, uint32_t s, bool& deleted) {
  TState& st = machine_[s];
  if (k > 0) {
    const uint8_t sym = syms[k - 1];
    const uint32_t* tr = FindSymbol(st, sym);
    if (tr && DeleteStep(syms, k - 1, Target(*tr), deleted)) {
      // The child is empty now: drop the transitions that lead to it, for a
      // letter both cases, so that no transition points at a free state.
      for (uint8_t drop : {sym, static_cast<uint8_t>(IsLetter(sym) ? sym ^ 0x20 : sym)}) {
        for (auto it = st.begin(); it != st.end(); ++it)
          if (*it != kAccept && Sym(*it) == drop) {
            st.erase(it);
            break;
          }
      }
    }
  } else {
    for (auto it = st.begin(); it != st.end(); ++it)
      if (*it == kAccept) {
        st.erase(it);
        deleted = true;
        modified_ = true;
        break;
      }
  }
  if (!st.empty()) return false;
  free_.insert(s);
  return true;
}

bool TMatcher::Delete(std::string_view pattern) {
  const std::vector<uint8_t> syms = PatternSymbols(pattern);
  if (syms.size() > kMaxPatternSymbols) return false;
  bool deleted = false;
  DeleteStep(syms, syms.size(), 0, deleted);
  if (deleted) Changed();
  return deleted;
}

void TMatcher::EnumerateStep(uint32_t s, std::vector<uint8_t>& path, std::vector<std::string>& list) const {
  for (uint32_t tr : machine_[s]) {
    if (tr == kAccept) {
      // path holds the symbols from the last one; the text is built from its end.
      std::string text;
      for (uint8_t sym : path) {
        std::string piece;
        if (sym >= 1 && sym <= kSymLowClassLast) {
          piece = "<0-" + std::string(1, static_cast<char>('0' + sym)) + ">";
        } else if (sym > kSymLowClassLast && sym <= kSymHighClassLast) {
          piece = "<" + std::string(1, static_cast<char>('0' + sym - kSymLowClassLast)) + "-9>";
        } else if (sym == kSymDigit) {
          piece = "#";
        } else if (sym == kSymAny) {
          piece = "?";
        } else if (sym == kSymStar) {
          piece = "*";
        } else if (sym == '#' || sym == '*' || sym == '?' || sym == '\\' || (sym == '<' && StartsDigitClass(text))) {
          // Escaped so that adding the listed text again gives the same pattern.
          piece = std::string("\\") + static_cast<char>(sym);
        } else {
          piece = std::string(1, static_cast<char>(sym));
        }
        text.insert(0, piece);
      }
      list.push_back(std::move(text));
    } else if (!IsUpper(Sym(tr))) {
      path.push_back(Sym(tr));
      EnumerateStep(Target(tr), path, list);
      path.pop_back();
    }
  }
}

uint32_t TMatcher::Enumerate(std::vector<std::string>& list) const {
  list.clear();
  std::vector<uint8_t> path;
  EnumerateStep(0, path, list);
  return count_;
}

bool TMatcher::Match(std::string_view text) const {
  const TIndex& index = Index();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (index.folded) {
    thread_local std::vector<uint8_t> lower;
    if (lower.size() < text.size()) lower.resize(text.size());
    LowerCase(bytes, text.size(), lower.data());
    bytes = lower.data();
  }
  TIndexWalker walk(index, bytes);
  return walk.Step(text.size(), 0);
}

bool TMatcher::MatchDirect(std::string_view text) const {
  return TWalker(machine_, text, false, nullptr).Step(text.size(), 0);
}

bool TMatcher::Strip(std::string& text) const {
  std::vector<size_t> trail;
  if (!TWalker(machine_, text, true, &trail).Step(text.size(), 0)) return false;
  std::vector<bool> drop(text.size(), false);
  for (size_t p : trail) drop[p] = true;
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!drop[i]) kept.push_back(text[i]);
  text = std::move(kept);
  return true;
}

int TMatcher::SaveCompiled(const std::string& fileName) {
  if (!modified_) return 0;
  std::string data;
  PutU32(data, count_);
  for (uint32_t i = 0; i <= count_; ++i) {
    const TState& st = machine_[i];
    PutU32(data, (i << 8) + static_cast<uint32_t>(st.size() & 0xFF));
    for (uint32_t tr : st) PutU32(data, tr);
  }
  const int err = WriteFileAtomic(fileName, data);
  if (err == 0) modified_ = false;
  return err;
}

// Reads the memory image of the tree. Everything a damaged or hostile file
// could do is refused here: indices out of range, states reached twice,
// cycles, or paths deeper than the longest pattern, so that no walk can leave
// the machine or fail to end.
bool TMatcher::ReadCompiled(std::string_view data) {
  if (data.size() < 4) return false;
  const uint32_t count = GetU32(data.data());
  // The writer writes a header for every state 0..count.
  if (count > kMaxStateIndex || uint64_t{count} + 1 > (data.size() - 4) / 4) return false;
  TMachine m((count + kGrowStates) / kGrowStates * kGrowStates);
  size_t at = 4;
  while (at < data.size()) {
    if (data.size() - at < 4) return false;
    const uint32_t header = GetU32(data.data() + at);
    at += 4;
    const uint32_t index = header >> 8, n = header & 0xFF;
    if (index > count || (data.size() - at) / 4 < n) return false;
    TState& st = m[index];
    st.resize(n);
    for (uint32_t j = 0; j < n; ++j, at += 4) st[j] = GetU32(data.data() + at);
  }

  // Every state but the root has at most one parent state; only a letter and
  // its other case may lead from that parent to the same child. Symbols are
  // unique within a state.
  std::vector<uint32_t> parent(count + 1, UINT32_MAX);
  std::vector<uint8_t> viaSymbol(count + 1, 0);
  for (uint32_t s = 0; s <= count; ++s) {
    bool seen[256] = {};
    bool accept = false;
    for (uint32_t tr : m[s]) {
      if (tr == kAccept) {
        if (accept) return false;
        accept = true;
        continue;
      }
      const uint8_t sym = Sym(tr);
      const uint32_t next = Target(tr);
      if (sym == 0 || seen[sym] || next == 0 || next > count) return false;
      seen[sym] = true;
      if (parent[next] == UINT32_MAX) {
        parent[next] = s;
        viaSymbol[next] = sym;
      } else if (parent[next] != s || !IsLetter(sym) || (viaSymbol[next] ^ 0x20) != sym) {
        return false;
      }
    }
  }
  // Depth from the root, breadth first; a state in a cycle is never reached.
  std::vector<uint32_t> level{0}, nextLevel;
  for (size_t depth = 0; !level.empty(); ++depth) {
    if (depth > kMaxPatternSymbols) return false;
    nextLevel.clear();
    for (uint32_t s : level)
      for (uint32_t tr : m[s])
        if (tr != kAccept && viaSymbol[Target(tr)] == Sym(tr)) nextLevel.push_back(Target(tr));
    level.swap(nextLevel);
  }

  machine_ = std::move(m);
  count_ = count;
  free_.clear();
  for (uint32_t s = 0; s <= count_; ++s)
    if (machine_[s].empty()) free_.insert(s);
  return true;
}

void TMatcher::LoadCompiled(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return;
  std::string data;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed || !ReadCompiled(data)) {
    Clear();
    Ui().dialogs->Error("Error reading \"" + fileName + "\", file is corrupt!");
  }
  modified_ = false;
  Changed();
}

TRegMatcher::TRegMatcher(std::string keyName, std::string defaultList)
    : keyName_(std::move(keyName)), defaultList_(std::move(defaultList)) {}

void TRegMatcher::Load(const TSKRIniFile& ini) {
  for (const auto& p : ini.ReadList("SKR", keyName_, defaultList_))
    if (!p.empty()) Add(p);  // an empty item is a stray comma, not a pattern
  SetModified(false);
}

void TRegMatcher::Save(TSKRIniFile& ini) {
  if (!Modified()) return;
  std::vector<std::string> list;
  Enumerate(list);
  ini.WriteString("SKR", KeyName(), TSKRIniFile::JoinList(list));
  ini.UpdateFile();
  SetModified(false);
}

}  // namespace skerry
