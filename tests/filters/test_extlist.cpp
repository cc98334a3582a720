/*
 * Checks how a TExtList picks a file name out of free text such as a subject line, and how its
 * known extensions are stored and loaded. The name tests hand tables of texts to ExpectNames,
 * which runs FindFileName and holds the name, length and position against each other. The others
 * walk the extension tree with Next, fill lists from small type files in a temporary directory,
 * and try the program-wide list.
 */
#include <gtest/gtest.h>

#include <string>

#include "filters/ExtList.h"
#include "support/TestFiles.h"

using namespace skerry;

namespace {

// Leaves out AddRegisteredTypes, so the expected names do not depend on the types a machine has
// registered.
TExtList FixedOnly() {
  TExtList l;
  l.AddFixedExtensions();
  return l;
}

struct NameCase {
  const char* text;
  size_t start;  // kNoPos or the index after which the name is expected
  const char* name;
};

void ExpectNames(const TExtList& list, std::initializer_list<NameCase> cases) {
  for (const auto& c : cases) {
    std::string_view text(c.text), name;
    // pos goes in as the hint from the case and comes back as the index where the name begins, so
    // each text needs its own copy.
    size_t pos = c.start;
    size_t len = list.FindFileName(text, pos, name);
    EXPECT_EQ(name, c.name) << "text: " << c.text;
    EXPECT_EQ(len, name.size()) << c.text;
    if (name.empty()) {
      EXPECT_EQ(pos, kNoPos) << c.text;
    } else {
      // Leaves the function when no position came back, as substr throws for a start beyond the
      // text; the remaining cases are then not run.
      ASSERT_NE(pos, kNoPos) << c.text;
      EXPECT_EQ(text.substr(pos, len), name) << c.text;
    }
  }
}

}  // namespace

// Without a start a blank limits the name, so "[03/10] - my file.jpg" yields "file.jpg"; start 7,
// just behind the "]", yields "my file.jpg". Names ending in .mp3 may hold blanks without a start.
TEST(FindFileName, NamesInSubjects) {
  ExpectNames(FixedOnly(), {
                               {"My holiday - pic02.jpg (1/1)", kNoPos, "pic02.jpg"},
                               {"run setup.com now", kNoPos, ""},
                               {"run setup.COM now", kNoPos, "setup.COM"},  // only ".com" exactly is refused
                               {"[03/10] - my file.jpg (1/3)", 7, "my file.jpg"},
                               {"[03/10] - my file.jpg (1/3)", kNoPos, "file.jpg"},
                               {"01 - Some Band - Some Song.mp3 (1/5)", kNoPos, "01 - Some Band - Some Song.mp3"},
                               {"file.r01 (03/40)", kNoPos, "file.r01"},
                               {"archive.part1.rar yEnc", kNoPos, "archive.part1.rar"},
                               {"photo.jpeg", kNoPos, "photo.jpeg"},
                               {"photo.JPEG", kNoPos, "photo.JPEG"},
                               {"\"quoted name.zip\" yEnc (1/7)", kNoPos, "name.zip"},
                               {"\"quoted name.zip\" yEnc (1/7)", 1, "quoted name.zip"},
                               {"a,b.jpg", kNoPos, "b.jpg"},
                               {"nothing here", kNoPos, ""},
                               {".jpg", kNoPos, ""},              // the first character is never the dot
                               {"x .jpg", kNoPos, ""},            // nothing in front of the dot
                               {"file.jpgx", kNoPos, ""},         // known extension must end
                               {"file.abcd more", kNoPos, ""},    // four letters, not known
                               {"file.tx", kNoPos, ""},           // too short for any extension
                               {"a.b.txt]", kNoPos, "a.b.txt"},   // "]" ends a three-character extension
                               {"name.txt.", kNoPos, ""},  // "." does not end a three-character extension
                               {"__name.zip", kNoPos, "name.zip"},  // names start at a letter, digit, ! or #
                               {"!name.zip", kNoPos, "!name.zip"},
                           });
}

// In "ab my file.jpg" start 2 is the first blank, so the name begins at 3 and keeps its inner
// blank.
TEST(FindFileName, GivenStartPosition) {
  ExpectNames(FixedOnly(), {
                               // The start must lie after the first character and before the dot.
                               {"[1] - my file.jpg", 0, "file.jpg"},
                               {"ab my file.jpg", 2, "my file.jpg"},
                               // An invalid character between start and dot limits the name.
                               {"ab my: file.jpg", 2, "file.jpg"},
                               // A start after the dot is ignored.
                               {"my file.jpg (1/2)", 14, "file.jpg"},
                           });
}

// A track number wins over the text in front of it: "Band - 05 Title Song.mp3" begins at "05".
// Without such a number the artist stays part of the name, as in "Some Band - Title.MP3".
TEST(FindFileName, Mp3Names) {
  ExpectNames(FixedOnly(), {
                               {"01 - Some Band - Some Song.mp3 (1/5)", kNoPos, "01 - Some Band - Some Song.mp3"},
                               {"x 01 - A - B.mp3", kNoPos, "01 - A - B.mp3"},
                               {"Band - 05 Title Song.mp3", kNoPos, "05 Title Song.mp3"},
                               {"Some Band - Title.MP3 yEnc", kNoPos, "Some Band - Title.MP3"},
                               {"\"Artist - Song.mp3\"", kNoPos, "Artist - Song.mp3"},
                               {"Track2.mp3", kNoPos, "Track2.mp3"},
                           });
}

TEST(ExtList, TreeSharesPrefixesAndIgnoresTopBit) {
  TExtList l;
  l.AddExtension(".jpe");
  // Shares the states for j, p and e with ".jpe", so the state after the "e" can both end and go
  // on with "g".
  l.AddExtension(".jpeg");
  size_t before = l.StateCount();
  l.AddExtension(".JPEG");  // letters are stored in both cases already
  EXPECT_EQ(l.StateCount(), before);
  // State 0 is the root, and the walk begins with the letter after the dot.
  int16_t s = 0;
  for (char c : std::string("jPe")) s = l.Next(s, static_cast<uint8_t>(c));
  EXPECT_GT(s, 0);
  EXPECT_EQ(l.Next(s, ' '), TExtList::kEnd);
  // 0x20 | 0x80 is 0xA0, which must act like the plain blank.
  EXPECT_EQ(l.Next(s, ' ' | 0x80), TExtList::kEnd);
  EXPECT_GT(l.Next(s, 'g'), 0);
  EXPECT_EQ(l.Next(s, 'x'), TExtList::kNone);
  l.AddExtension("jpg");  // no dot: ignored
  EXPECT_EQ(l.Next(0, 'j'), l.Next(0, 'J'));
}

TEST(ExtList, RegisteredTypesFromMimeDatabase) {
  std::string dir = test::MakeTempDir();
  // The "cs" flag after "*.barn" must not become part of the extension, and "Makefile" has no
  // extension to add.
  test::WriteFileText(dir + "globs2",
                      "# comment\n50:application/x-foo:*.food\n50:application/x-dos:*.COM\n"
                      "60:application/x-sharedlib:*.so.[0-9]*\n50:text/x-makefile:Makefile\n"
                      "50:application/x-bar:*.barn:cs\n");
  test::WriteFileText(dir + "mime.types", "# comment\napplication/x-baz\t\tbazz quxx\n");
  // Four-letter extensions are found only when they are known.
  auto known = [](const TExtList& l, const char* text) {
    std::string_view name;
    size_t pos = kNoPos;
    return l.FindFileName(text, pos, name) > 0;
  };

  TExtList fromGlobs;
  EXPECT_TRUE(fromGlobs.AddRegisteredTypes(dir + "globs2", dir + "mime.types"));
  EXPECT_TRUE(known(fromGlobs, "a.food"));
  EXPECT_TRUE(known(fromGlobs, "a.barn (1/2)"));
  EXPECT_FALSE(known(fromGlobs, "a.foods"));
  EXPECT_FALSE(known(fromGlobs, "a.bazz")) << "mime.types is only the fallback";
  // ".COM" is the only entry whose extension starts with "c", so a missing first step shows that
  // it was left out.
  EXPECT_EQ(fromGlobs.Next(0, 'c'), TExtList::kNone) << ".com is never registered";
  EXPECT_EQ(fromGlobs.Next(0, 's'), TExtList::kNone) << "globs with wildcards are no extensions";

  TExtList fromTypes;
  // A missing first file brings in the second, and the result is still true.
  EXPECT_TRUE(fromTypes.AddRegisteredTypes(dir + "missing", dir + "mime.types"));
  EXPECT_TRUE(known(fromTypes, "a.bazz"));
  EXPECT_TRUE(known(fromTypes, "a.QUXX"));

  TExtList none;
  EXPECT_FALSE(none.AddRegisteredTypes(dir + "missing", dir + "missing2"));
  EXPECT_EQ(none.StateCount(), 1u);
  test::RemoveTree(dir);
}

TEST(ExtList, ProgramWideListKnowsTheFixedSix) {
  for (const char* text : {"a.csv", "a.mp3", "a.enc", "a.jpg", "a.jpeg", "a.zip"}) {
    std::string_view name;
    size_t pos = kNoPos;
    // The whole text is the name, so "a.jpeg" must give 6.
    EXPECT_EQ(FindFileName(text, pos, name), std::string_view(text).size()) << text;
  }
}
