/*
 * Tests the matcher that compiles wildcard patterns into one shared state machine. Patterns are
 * stored from their last character to the first, so common endings share states near the root, and
 * a pattern without a leading "*" must begin at the start of the text or behind "-" or "_". Many
 * tests compare Match, which uses an index, with MatchDirect, which walks the states without it.
 * Others follow patterns through Add, Delete, Enumerate and Strip, through compiled files, and
 * through the INI settings that the matchers load at start and save at teardown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filters/Matcher.h"
#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "support/TempProgramDir.h"

using namespace skerry;
using test::ProgramDirTest;

namespace {

// The order comes from the walk over the states, not from the order of Add, so expected lists
// depend on how transitions are sorted.
std::vector<std::string> Listed(const TMatcher& m) {
  std::vector<std::string> list;
  m.Enumerate(list);
  return list;
}

// Lays each word down as four bytes, lowest first, whatever the byte order of the machine: 0x102
// becomes 02 01 00 00.
std::string Le(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  return out;
}

struct MatchCase {
  std::vector<const char*> patterns;
  const char* text;
  bool match;
};

}  // namespace

TEST(Matcher, MatchesTextsAsPatternsSay) {
  // The end of the text must fit as well as the beginning: "pic#" takes "best-pic7", since "-" is
  // a boundary, but neither "bestpic7" nor "pic77". Square brackets have no special meaning, so
  // "[*]*" fits "[x] text".
  const MatchCase cases[] = {
      {{"*.jpg"}, "a.JPG", true},
      {{"*.jpg"}, ".jpg", true},
      {{"*.jpg"}, "x.jpg", true},
      {{"*.jpg"}, "x.jpeg", false},
      {{"*.JPG"}, "x.jpg", true},
      {{"pic#"}, "pic7", true},
      {{"pic#"}, "best-pic7", true},
      {{"pic#"}, "pic", false},
      {{"pic#"}, "pic77", false},
      {{"pic#"}, "bestpic7", false},
      {{"pic*"}, "pic", true},
      {{"pic*"}, "pic77", true},
      {{"<0-3>.jpg"}, "2.jpg", true},
      {{"<0-3>.jpg"}, "0.jpg", true},
      {{"<0-3>.jpg"}, "5.jpg", false},
      {{"<6-9>.jpg"}, "7.jpg", true},
      {{"<6-9>.jpg"}, "5.jpg", false},
      {{"<6-9>.jpg"}, "x.jpg", false},
      {{"\\*.txt"}, "*.txt", true},
      {{"\\*.txt"}, "a.txt", false},
      {{"a?*"}, "ab", true},
      {{"a?*"}, "abc", true},
      {{"a?*"}, "a", false},
      {{"abc.zip"}, "abc.zip", true},
      {{"abc.zip"}, "old-abc.zip", true},
      {{"abc.zip"}, "x_abc.zip", true},
      {{"abc.zip"}, "xabc.zip", false},
      {{"*sample*"}, "Movie [SAMPLE] part.avi", true},
      {{"*sample*"}, "Movie part.avi", false},
      {{"*s##e##*"}, "show.s01e02.720p.mkv", true},
      {{"*s##e##*"}, "show.s1e02.mkv", false},
      {{"a**"}, "a", true},  // consecutive asterisks act as one
      {{"**"}, "", true},
      {{"a<2-9>"}, "a1", false},
      {{"<0-5"}, "<0-5", true},  // too short for a digit class: literal
      {{"x<09>"}, "x<09>", true},
      {{"*.jpg", "*.mpg", "*.gif"}, "a.mpg", true},
      {{"*.jpg", "*.mpg", "*.gif"}, "a.png", false},
      {{"-abc", "abc"}, "x-abc", true},
      {{"[*]*"}, "[x] text", true},
      {{"\xe9t\xe9"}, "\xc9T\xc9", false},  // only ASCII letters ignore case
  };
  for (const auto& c : cases) {
    TMatcher m;
    for (const char* p : c.patterns) m.Add(p);
    EXPECT_EQ(m.Match(c.text), c.match) << c.patterns[0] << " / " << c.text;
    EXPECT_EQ(m.MatchDirect(c.text), c.match) << c.patterns[0] << " / " << c.text;
  }
}

TEST(Matcher, AddEnumerateAndCase) {
  TMatcher m;
  EXPECT_FALSE(m.Modified());
  EXPECT_TRUE(m.Add("*.jpg"));
  EXPECT_TRUE(m.Modified());
  // Letter case is not kept, so this is the pattern already held and Add reports that nothing was
  // added.
  EXPECT_FALSE(m.Add("*.JPG"));
  EXPECT_TRUE(m.Add("PIC#.Gif"));
  EXPECT_TRUE(m.Add("\\*.txt"));
  EXPECT_TRUE(m.Add("<0-3>x<4-9>?\\#\\?"));
  // The literal is split because "\x01b" would be read as the single byte 0x1B. Byte 0x01 is
  // listed as "<0-1>" and 0x1F as "*".
  EXPECT_TRUE(m.Add(std::string("a\x01" "b\x1f", 4)));  // control codes stand for their symbols
  // The pattern ending in "*" comes first although it was added last, because a "*" transition
  // goes to the front of its state.
  EXPECT_EQ(Listed(m), (std::vector<std::string>{"a<0-1>b*", "*.jpg", "pic#.gif", "\\*.txt", "<0-3>x<4-9>?\\#\\?"}));
  // Every listed form is the pattern itself again.
  for (const auto& p : Listed(m)) EXPECT_FALSE(m.Add(p)) << p;
}

TEST(Matcher, ListedFormsKeepLiteralBackslashAndLessThan) {
  TMatcher m;
  EXPECT_TRUE(m.Add("a\\\\b"));    // a literal backslash
  EXPECT_TRUE(m.Add("x\\<0-3>"));  // a literal "<", not a digit class
  // This does not have the form of a digit class, so the "<" is listed without a backslash.
  EXPECT_TRUE(m.Add("<b>"));
  const auto list = Listed(m);
  EXPECT_EQ(list, (std::vector<std::string>{"a\\\\b", "x\\<0-3>", "<b>"}));
  TMatcher again;
  again.AddList(list);
  EXPECT_TRUE(again.Match("a\\b"));
  EXPECT_TRUE(again.Match("x<0-3>"));
  // If listing dropped the backslash, "x<0-3>" would come back as a digit class and match "x2".
  EXPECT_FALSE(again.Match("x2"));
}

TEST(Matcher, TransitionOrderInStates) {
  TMatcher m;
  m.Add("a");
  m.Add("#");
  m.Add("b");
  m.Add("*");
  // A transition holds the symbol in its low byte and the target state above it. "*" moves to the
  // front and "#" behind it, while literals keep the order of Add, each letter with its other case
  // next to it.
  const TState& root = m.Machine()[0];
  ASSERT_EQ(root.size(), 6u);
  EXPECT_EQ(root[0] & 0xFF, TMatcher::kSymStar);
  EXPECT_EQ(root[1] & 0xFF, TMatcher::kSymDigit);
  EXPECT_EQ(root[2] & 0xFF, 'a');
  EXPECT_EQ(root[3] & 0xFF, 'A');
  EXPECT_EQ(root[3] >> 8, root[2] >> 8) << "case twins lead to the same state";
  EXPECT_EQ(root[4] & 0xFF, 'b');
  EXPECT_EQ(root[5] & 0xFF, 'B');
}

TEST(Matcher, DeleteKeepsSharedEndingsAndReusesStates) {
  TMatcher m;
  m.Add("*.jpg");
  m.Add("*.mpg");
  m.Add("ab.gif");
  // Five states for "*.jpg", three more for "*.mpg", which shares "g" and "p", and six for
  // "ab.gif" make 14.
  const uint32_t count = m.Count();
  EXPECT_TRUE(m.Delete("*.mpg"));
  EXPECT_FALSE(m.Delete("*.mpg"));
  EXPECT_FALSE(m.Delete("*.png"));
  EXPECT_FALSE(m.Match("a.mpg"));
  EXPECT_TRUE(m.Match("a.jpg"));
  EXPECT_TRUE(m.Match("ab.gif"));
  EXPECT_EQ(m.Count(), count) << "count never decreases";
  EXPECT_EQ(Listed(m), (std::vector<std::string>{"*.jpg", "ab.gif"}));
  // The three states freed by "m.*" are taken again; "*.mp3" needs two more.
  m.Add("*.mp3");
  EXPECT_EQ(m.Count(), count + 2);
  EXPECT_TRUE(m.Match("x.MP3"));
  // Deleting a pattern given in capitals removes both cases of its letters,
  // so no transition is left leading to a state that is taken again.
  EXPECT_TRUE(m.Delete("AB.GIF"));
  EXPECT_FALSE(m.Match("ab.gif"));
  // Takes as many states as "AB.GIF" set free, six; a leftover "F" transition would lead into
  // states of the new pattern.
  m.Add("zz.gif");
  EXPECT_FALSE(m.Match("ab.gif"));
  EXPECT_TRUE(m.Match("zz.gif"));
  EXPECT_EQ(Listed(m), (std::vector<std::string>{"*.jpg", "*.mp3", "zz.gif"}));
  EXPECT_TRUE(m.Delete("*.jpg"));
  EXPECT_TRUE(m.Match("zz.gif"));
  EXPECT_TRUE(m.Delete("zz.gif"));
  EXPECT_TRUE(m.Delete("*.mp3"));
  // With the last pattern gone the root has no transitions, though Count still includes the freed
  // states.
  EXPECT_TRUE(m.Machine()[0].empty());
  EXPECT_TRUE(Listed(m).empty());
}

// What a leading "*" absorbs stays in the text, and so does the "-" in front of a match:
// "setix5.jpg" becomes "set" and "holiday-idx.jpg" becomes "holiday-".
TEST(Matcher, StripRemovesWhatThePatternMatched) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
    const char* stripped;
  } cases[] = {
      {"*000.jpg", "flowers000.jpg", true, "flowers"},
      {"*ix#.jpg", "setix5.jpg", true, "set"},
      {"*ix.jpg", "setIX.JPG", true, "set"},
      {"*idx.jpg", "holiday-idx.jpg", true, "holiday-"},
      {"idx.jpg", "holiday-idx.jpg", true, "holiday-"},
      {"a?c", "abc", true, ""},
      {"*000.jpg", "flowers001.jpg", false, "flowers001.jpg"},
  };
  for (const auto& c : cases) {
    TMatcher m;
    m.Add(c.pattern);
    // Strip shortens the string it is given; on a failed match it must leave it whole.
    std::string text = c.text;
    EXPECT_EQ(m.Strip(text), c.match) << c.pattern << " / " << c.text;
    EXPECT_EQ(text, c.stripped) << c.pattern << " / " << c.text;
  }
  // With several patterns, literals are tried before wildcards.
  TIdxMatcher idx;
  idx.AddList(TSKRIniFile::SplitList(TIdxMatcher::kDefaults));
  std::string text = "set100.jpg";
  EXPECT_TRUE(idx.Strip(text));
  EXPECT_EQ(text, "set1");
}

TEST(Matcher, IndexedMatchAgreesWithDirectWalk) {
  // Random patterns from a small alphabet exercise sharing, wildcards and boundaries.
  std::mt19937 rng(12345);
  const std::string pieces[] = {"a", "b", "A", "-", "_", ".", "1", "7", "*", "?", "#", "<0-3>", "<5-9>", "x"};
  const std::string textChars = "abAB-_.1379xy";
  auto randomPattern = [&] {
    std::string p;
    for (int n = 1 + static_cast<int>(rng() % 5); n > 0; --n) p += pieces[rng() % std::size(pieces)];
    return p;
  };
  for (int round = 0; round < 200; ++round) {
    TMatcher m;
    // The result of Add is not looked at: a refused duplicate just makes the list shorter, and
    // both walks see the same machine.
    for (int i = 0; i < 1 + static_cast<int>(rng() % 12); ++i) m.Add(randomPattern());
    for (int t = 0; t < 200; ++t) {
      std::string text;
      for (int n = static_cast<int>(rng() % 8); n > 0; --n) text += textChars[rng() % textChars.size()];
      ASSERT_EQ(m.Match(text), m.MatchDirect(text)) << text << " in round " << round;
    }
  }
}

TEST(Matcher, IndexedMatchAgreesOnWideListsAndLongTexts) {
  // Many patterns behind one "*" get a filter of the first characters tried;
  // texts longer than the filter's reach and repeated "*" searches exercise
  // the filter, the memo of failed searches and the lower-case look-up.
  std::mt19937 rng(271828);
  // "*" stands in the list twice to be drawn twice as often, and the escaped "\*" and "\#" meet
  // the literal "*" and "#" in textChars.
  const std::string pieces[] = {"a", "b", "e", "n", "A", "E", "-", "_", ".", " ", "0", "4", "9", "*", "*",
                                "?", "#", "<0-2>", "<3-9>", "ab", "ne", "\\*", "\\#"};
  const std::string textChars = "abenABEN-_. 0149*#xX";
  auto randomPattern = [&] {
    std::string p = rng() % 3 ? "*" : "";
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) p += pieces[rng() % std::size(pieces)];
    if (rng() % 2) p += "*";
    return p;
  };
  for (int round = 0; round < 60; ++round) {
    TMatcher m;
    for (int i = 0; i < 10 + static_cast<int>(rng() % 150); ++i) m.Add(randomPattern());
    if (round % 3 == 0) {
      // Deleting leaves empty states behind that the index must skip.
      std::vector<std::string> listed;
      m.Enumerate(listed);
      for (size_t i = 0; i < listed.size(); i += 3) m.Delete(listed[i]);
    }
    for (int t = 0; t < 300; ++t) {
      std::string text;
      for (int n = static_cast<int>(rng() % 40); n > 0; --n) text += textChars[rng() % textChars.size()];
      ASSERT_EQ(m.Match(text), m.MatchDirect(text)) << text << " in round " << round;
    }
  }
}

TEST(Matcher, RepeatedStarsDoNotBacktrackWithoutBound) {
  // Every "*" can absorb any run of the text, so a walk that tries each
  // split one by one needs time that grows with the length to the power of
  // the number of "*" before it finds that the first character is wrong.
  TMatcher m;
  // Needs six "a" behind the "x", so "x" with five fails and with six fits.
  m.Add("x*a*a*a*a*a*a*");
  m.Add("z*#*#*#*#*#*");
  // Short enough for MatchDirect, which the 3000-character texts further down leave out.
  const std::string as(24, 'a'), digits(24, '7');
  for (const std::string& text : {as, "x" + as, "y" + as, "y-x" + as, "x" + as.substr(0, 5), "x" + as.substr(0, 6),
                                  digits, "z" + digits, "Z" + digits.substr(0, 4) + "a", "zz" + digits})
    EXPECT_EQ(m.Match(text), m.MatchDirect(text)) << text;
  // Far beyond what an unbounded search could walk in the life of a test.
  const std::string longAs(3000, 'a'), longDigits(3000, '1');
  EXPECT_FALSE(m.Match(longAs));
  EXPECT_FALSE(m.Match("y" + longAs));
  EXPECT_TRUE(m.Match("X" + longAs));
  EXPECT_TRUE(m.Match("y_x" + longAs));
  // Five digits are needed behind the "z", so four fail; the first "*" absorbs the run of "a"
  // before them.
  EXPECT_FALSE(m.Match("z" + longAs + longDigits.substr(0, 4)));
  EXPECT_TRUE(m.Match("z" + longAs + longDigits.substr(0, 5)));
  EXPECT_FALSE(m.Match(longDigits));
}

TEST(Matcher, MatchFromSeveralThreadsAgreesWithDirectWalk) {
  std::mt19937 rng(4242);
  TMatcher m;
  const char* const words[] = {"sample", "password", "keygen", "trailer", "x264", "part", "vol", "cd"};
  for (const char* w : words) {
    m.Add(std::string("*") + w + "*");
    m.Add(std::string("*") + w + "#*.rar");
    m.Add(std::string("*") + w + "*" + words[rng() % std::size(words)] + "*");
  }
  std::vector<std::string> texts;
  const std::string chars = "samplePASSWORDkeygentrailerx264partvolcd#.-_ 0123456789rar";
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) text += chars[rng() % chars.size()];
    texts.push_back(text);
  }
  std::vector<char> expected;
  // MatchDirect is used so that the index is not yet built when the threads start.
  for (const auto& t : texts) expected.push_back(m.MatchDirect(t));
  // The index is built by whichever thread matches first.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int n = 0; n < 4; ++n)
    threads.emplace_back([&, n] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          // Each thread steps through the texts with its own stride, shifted by one each round:
          // for n = 3 the stride is 4, so one round reaches 100 of the 400 texts and four rounds
          // reach them all.
          const size_t j = (i * (n + 1) + static_cast<size_t>(round)) % texts.size();
          if (m.Match(texts[j]) != static_cast<bool>(expected[j])) ++wrong;
        }
    });
  // The threads use m, texts and expected by reference, so they must end before the count is read
  // and the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Matcher, RefusesPatternsTheCompiledFormCannotHold) {
  TMatcher m;
  EXPECT_FALSE(m.Add("")) << "an empty pattern would match every text ending in - or _";
  EXPECT_FALSE(m.Match("name_"));
  EXPECT_FALSE(m.Add(std::string(TMatcher::kMaxPatternSymbols + 1, 'x')));
  EXPECT_TRUE(m.Add(std::string(TMatcher::kMaxPatternSymbols, 'x')));
  // The root can hold 255 transitions: fill it with one-byte patterns.
  TMatcher full;
  int added = 0;
  // A letter takes two transitions and its other case is then a duplicate, so fewer than 255 of
  // these patterns can be added.
  for (int c = 1; c < 256; ++c)
    if (full.Add(std::string(1, static_cast<char>(c)))) ++added;
  EXPECT_LE(full.Machine()[0].size(), TMatcher::kMaxTransitions);
  EXPECT_LT(added, 255);
}

TEST_F(ProgramDirTest, CompiledFileLayout) {
  TMatcher m;
  m.Add("*.jpg");
  const std::string file = home.Path("KillFile.skr");
  ASSERT_EQ(m.SaveCompiled(file), 0);
  EXPECT_FALSE(m.Modified());
  // The file is a count, which leaves out the root, and then for each state a header with the
  // index above the low byte and the number of transitions in it, followed by the transitions.
  // Here that makes 16 words or 64 bytes, and the states follow the pattern backwards from "g" to
  // "*".
  const std::string expected = Le({5,                                                 // count
                                   0x000 + 2, 1 << 8 | 'g', 1 << 8 | 'G',             // state 0
                                   0x100 + 2, 2 << 8 | 'p', 2 << 8 | 'P',             // state 1
                                   0x200 + 2, 3 << 8 | 'j', 3 << 8 | 'J',             // state 2
                                   0x300 + 1, 4 << 8 | '.',                           // state 3
                                   0x400 + 1, 5 << 8 | TMatcher::kSymStar,            // state 4
                                   0x500 + 1, TMatcher::kAccept});                    // state 5
  EXPECT_EQ(home.Read("KillFile.skr"), expected);

  // Nothing is written while unchanged.
  home.Write("KillFile.skr", "x");
  EXPECT_EQ(m.SaveCompiled(file), 0);
  EXPECT_EQ(home.Read("KillFile.skr"), "x");
}

TEST_F(ProgramDirTest, ReadsHandBuiltCompiledFile) {
  // "ab" and "#b": states in any order; state 3 left empty (free).
  home.Write("m.skr", Le({4,                                            //
                          0x000 + 2, 1 << 8 | 'b', 1 << 8 | 'B',        // root
                          0x200 + 1, TMatcher::kAccept,                 // after "ab"
                          0x100 + 3, 4 << 8 | TMatcher::kSymDigit, 2 << 8 | 'a', 2 << 8 | 'A',  //
                          0x300 + 0,                                    //
                          0x400 + 1, TMatcher::kAccept}));
  TMatcher m;
  // Must be gone after loading: a file read without error replaces the patterns held before.
  m.Add("zzz");
  m.LoadCompiled(home.Path("m.skr"));
  EXPECT_TRUE(home.dialogs.Texts().empty());
  EXPECT_FALSE(m.Modified());
  // Taken from the first word of the file, so the empty state 3 is counted too.
  EXPECT_EQ(m.Count(), 4u);
  EXPECT_TRUE(m.Match("AB"));
  EXPECT_TRUE(m.Match("x-7b"));
  EXPECT_FALSE(m.Match("zzz"));
  EXPECT_EQ(Listed(m), (std::vector<std::string>{"#b", "ab"}));
  m.Add("q");
  EXPECT_EQ(m.Count(), 4u) << "the empty state 3 is taken";

  // Letters without their case twin, or with a wildcard between the twins, are
  // looked up as they are.
  home.Write("odd.skr", Le({4,                                                                      //
                            0x000 + 4, 1 << 8 | 'x', 2 << 8 | 'a', 3 << 8 | TMatcher::kSymDigit,  // root
                            2 << 8 | 'A',                                                         //
                            0x100 + 1, TMatcher::kAccept,                                         // x
                            0x200 + 2, 4 << 8 | 'b', TMatcher::kAccept,                           // a, A
                            0x300 + 1, TMatcher::kAccept,                                         // #
                            0x400 + 1, TMatcher::kAccept}));                                      // ba
  TMatcher odd;
  odd.LoadCompiled(home.Path("odd.skr"));
  EXPECT_TRUE(home.dialogs.Texts().empty());
  for (const char* text : {"x", "X", "a", "A", "ba", "bA", "Ba", "7", "7a", "q-x", "q-X", "q_A", "", "aa"})
    EXPECT_EQ(odd.Match(text), odd.MatchDirect(text)) << text;
  EXPECT_TRUE(odd.Match("x"));
  // The root has an "x" but no "X" transition, so the index must not assume that both cases are
  // there.
  EXPECT_FALSE(odd.Match("X"));
  EXPECT_TRUE(odd.Match("ba"));
  EXPECT_FALSE(odd.Match("Ba"));
  // "qX*" with a lone capital; adding "x*" puts a second "X" into the state
  // after "*", which a "*" search must try as well.
  home.Write("lone.skr", Le({3, 0x000 + 1, 1 << 8 | TMatcher::kSymStar, 0x100 + 1, 2 << 8 | 'X',  //
                             0x200 + 1, 3 << 8 | 'q', 0x300 + 1, TMatcher::kAccept}));
  TMatcher lone;
  lone.LoadCompiled(home.Path("lone.skr"));
  // The state behind "*" then has "X" to state 2, from the file, and a pair of "x" and "X" to a
  // new state. "Xabc" matches through the new one, "qXab" through the old one.
  EXPECT_TRUE(lone.Add("x*"));
  for (const char* text : {"Xabc", "xabc", "qXab", "qxab", "aX", "q", "X"})
    EXPECT_EQ(lone.Match(text), lone.MatchDirect(text)) << text;
  EXPECT_TRUE(lone.Match("Xabc"));
  EXPECT_TRUE(lone.Match("qXab"));

  // A missing file leaves the matcher as it is.
  m.LoadCompiled(home.Path("missing.skr"));
  EXPECT_TRUE(m.Match("q"));
}

TEST_F(ProgramDirTest, DamagedCompiledFilesLeaveTheMatcherEmpty) {
  TMatcher good;
  good.Add("*.jpg");
  good.Add("abc#");
  ASSERT_EQ(good.SaveCompiled(home.Path("good.skr")), 0);
  const std::string image = home.Read("good.skr");

  // Each image breaks a rule of the format: words must be complete, indexes must not exceed the
  // count, and a state may have just one parent, so that the machine is a tree and a walk over it
  // ends. "a" and "A" may share a target, as in odd.skr above, but "*" and "?" here may not.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"cut in a state", image.substr(0, image.size() - 2)},
      {"cut after a header", image.substr(0, 4 + 4 + 8 + 4)},
      {"count beyond the file", Le({1000000, 0})},
      {"state index beyond count", Le({0, 0x100 + 0})},
      {"target beyond count", Le({1, 0x000 + 1, 7 << 8 | 'a', 0x100 + 1, 0})},
      {"back to the root", Le({1, 0x000 + 1, 1 << 8 | 'a', 0x100 + 1, 0 << 8 | 'b'})},
      {"cycle below the root", Le({2, 0x000 + 1, 1 << 8 | 'a', 0x100 + 1, 2 << 8 | '*', 0x200 + 1, 1 << 8 | '*'})},
      {"two parents", Le({2, 0x000 + 2, 1 << 8 | 'a', 2 << 8 | 'b', 0x100 + 1, 2 << 8 | 'c', 0x200 + 1, 0})},
      {"two wildcards to one state", Le({1, 0x000 + 2, 1 << 8 | '*', 1 << 8 | '?', 0x100 + 1, 0})},
      {"duplicate symbol", Le({2, 0x000 + 2, 1 << 8 | 'a', 2 << 8 | 'a', 0x100 + 1, 0, 0x200 + 1, 0})},
      {"symbol 0 with a target", Le({1, 0x000 + 1, 1 << 8, 0x100 + 1, 0})},
  };
  for (const auto& [what, bytes] : damaged) {
    home.Write("bad.skr", bytes);
    // Drops the message of the previous image, so Texts must hold just the one for this file.
    home.dialogs.Clear();
    TMatcher m;
    // Unlike a missing file, a damaged one must not leave the old patterns in place.
    m.Add("keep");
    m.LoadCompiled(home.Path("bad.skr"));
    EXPECT_EQ(home.dialogs.Texts(),
              std::vector<std::string>{"Error reading \"" + home.Path("bad.skr") + "\", file is corrupt!"})
        << what;
    EXPECT_EQ(m.Count(), 0u) << what;
    EXPECT_TRUE(Listed(m).empty()) << what;
    EXPECT_FALSE(m.Match("keep")) << what;
    // The emptied matcher must still have a root that new patterns can be added to.
    EXPECT_TRUE(m.Add("*.gif")) << what;
    EXPECT_TRUE(m.Match("a.gif")) << what;
    EXPECT_EQ(Listed(m), std::vector<std::string>{"*.gif"}) << what;
  }

  // A chain deeper than the longest pattern is refused too.
  std::vector<uint32_t> words{TMatcher::kMaxPatternSymbols + 2};
  for (uint32_t i = 0; i <= TMatcher::kMaxPatternSymbols + 1; ++i) {
    words.push_back(i << 8 | 1);
    words.push_back(i <= TMatcher::kMaxPatternSymbols ? (i + 1) << 8 | TMatcher::kSymStar : 0);
  }
  words.push_back((TMatcher::kMaxPatternSymbols + 2) << 8 | 1);
  words.push_back(0);
  std::string deep;
  for (uint32_t w : words) deep += Le({w});
  home.Write("deep.skr", deep);
  home.dialogs.Clear();
  TMatcher m;
  m.LoadCompiled(home.Path("deep.skr"));
  EXPECT_EQ(home.dialogs.Texts().size(), 1u);
  EXPECT_EQ(m.Count(), 0u);
}

TEST_F(ProgramDirTest, RegMatcherSettingsForm) {
  TExeMatcher exe;
  // The key does not exist yet, so the built-in patterns are used.
  exe.Load(*gTIni);
  EXPECT_FALSE(exe.Modified());
  EXPECT_TRUE(exe.Match("movie.AVI"));
  EXPECT_FALSE(exe.Match("setup.exe"));
  exe.Save(*gTIni);
  EXPECT_FALSE(gTIni->ValueExists("SKR", "ExePatterns")) << "unchanged lists are not written";

  exe.Add("my file.txt");
  exe.Add("a,b");
  exe.Delete("*.avi");
  exe.Save(*gTIni);
  // A second reader of the file shows that Save reached the disk and not just gTIni.
  TSKRIniFile disk(home.Path("SKR.ini"));
  const std::string stored = disk.ReadString("SKR", "ExePatterns", "");
  std::vector<std::string> listed;
  exe.Enumerate(listed);
  EXPECT_EQ(TSKRIniFile::SplitList(stored), listed);
  EXPECT_NE(stored.find("\"my file.txt\""), std::string::npos) << stored;

  TExeMatcher again;
  again.Load(disk);
  EXPECT_TRUE(again.Match("my file.txt"));
  EXPECT_TRUE(again.Match("a,b"));
  // A stored list replaces the built-in one, so the deleted pattern does not come back.
  EXPECT_FALSE(again.Match("movie.avi"));

  // A present but empty key means no patterns; stray commas add nothing.
  gTIni->WriteString("SKR", "IdxPatterns", "");
  TIdxMatcher none;
  none.Load(*gTIni);
  EXPECT_EQ(none.Count(), 0u);
  gTIni->WriteString("SKR", "IdxPatterns", "*.a,,*.b,");
  TIdxMatcher stray;
  stray.Load(*gTIni);
  EXPECT_EQ(Listed(stray), (std::vector<std::string>{"*.a", "*.b"}));
  // An empty pattern made from the stray commas would match here, as the text ends in "-".
  EXPECT_FALSE(stray.Match("x-"));

  // Quoted items at both ends of the value keep their quotes: two patterns, both with a blank.
  TIdxMatcher blanks;
  blanks.Add("my pic.jpg");
  blanks.Add("your pic.jpg");
  // These patterns were added, not loaded, so the matcher counts as modified and the value written
  // above is replaced.
  blanks.Save(*gTIni);
  TIdxMatcher quoted;
  // If reading took off the outer pair of quotes, the remaining ones would no longer enclose the
  // two names.
  quoted.Load(*gTIni);
  EXPECT_EQ(Listed(quoted), Listed(blanks));
  EXPECT_TRUE(quoted.Match("your pic.jpg"));
}

TEST_F(ProgramDirTest, EntrySequenceLoadsAndTeardownSavesThePatternLists) {
  // Must be written before CreateGlobalObjects, which loads the lists.
  gTIni->WriteString("SKR", "IdxPatterns", "*thumbs.jpg");
  CreateGlobalObjects();
  ASSERT_NE(gIdxMatcher, nullptr);
  ASSERT_NE(gExeMatcher, nullptr);
  EXPECT_TRUE(gIdxMatcher->Match("set-thumbs.jpg"));
  EXPECT_FALSE(gIdxMatcher->Match("set000.jpg"));
  EXPECT_TRUE(gExeMatcher->Match("a.nfo"));
  gExeMatcher->Add("*.pdf");
  // Saves the changed list and sets both pointers to null, so the file on disk is checked after
  // it.
  FreeGlobalObjects();
  EXPECT_EQ(gIdxMatcher, nullptr);
  EXPECT_EQ(gExeMatcher, nullptr);
  TSKRIniFile disk(home.Path("SKR.ini"));
  EXPECT_EQ(disk.ReadString("SKR", "IdxPatterns", "?"), "*thumbs.jpg");
  EXPECT_NE(disk.ReadString("SKR", "ExePatterns", "").find("*.pdf"), std::string::npos);
}
