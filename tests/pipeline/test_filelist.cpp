// The CSV and drive database readers and the directory scanner's file list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <zlib.h>

#include "filecheck/CsvReader.h"
#include "filecheck/DriveDb.h"
#include "filecheck/FileList.h"
#include "filters/Killer.h"
#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "pipeline/DriveDbWriter.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

using test::ProgramDirTest;

struct TLine {
  std::string name;
  int32_t size;
  uint32_t crc;
  std::string dir;
  bool operator==(const TLine&) const = default;
};

std::vector<TLine> ReadCsv(const std::string& path) {
  TCsvReader r;
  std::vector<TLine> out;
  if (!r.Open(path)) return out;
  TCsvLine l;
  while (r.Next(l)) out.push_back({std::string(l.name), l.size, l.crc, std::string(l.dir)});
  return out;
}

class CsvTest : public ProgramDirTest {};

TEST_F(CsvTest, LinesFollowTheLayout) {
  home.Write("a.csv",
             "a,b.jpg,1234,1A2B3C4D,\\pics\\,\r\n"    // comma in the name, CR ignored
             "plain.zip,77,deadbeef,\n"               // no directory
             "\n\n  spaced.rar,5,0,/x/y/,junk,more\n"  // blank lines, blanks before a name
             "no size here\n"                          // not a line of the layout
             "big.iso,99999999999,0,\n"                // does not fit 32 bits
             "last.txt,9,F,\\");                       // last line without line end
  const std::vector<TLine> want = {{"a,b.jpg", 1234, 0x1A2B3C4D, "/pics/"},
                                   {"plain.zip", 77, 0xDEADBEEF, ""},
                                   {"spaced.rar", 5, 0, "/x/y/"},
                                   {"last.txt", 9, 0xF, ""}};
  EXPECT_EQ(ReadCsv(home.Path("a.csv")), want);
  EXPECT_TRUE(ReadCsv(home.Path("missing.csv")).empty());
}

TEST_F(CsvTest, LinesAcrossBlockBoundariesAndOverlongFields) {
  std::string text, longName(300, 'n');
  std::vector<TLine> want;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "file" + std::to_string(i) + ".jpg";
    const std::string dir = "\\d" + std::to_string(i % 7) + "\\";
    text += name + "," + std::to_string(i + 1) + ",ABC," + dir + ",\r\n";
    want.push_back({name, i + 1, 0xABC, "/d" + std::to_string(i % 7) + "/"});
    if (i % 500 == 0) text += longName + ",1,0,\n" + "x.bin,2,0,\\" + std::string(300, 'd') + "\\,\n";
    if (i % 500 == 0) want.push_back({"x.bin", 2, 0, ""});  // directory too long: none
  }
  home.Write("big.csv", text);
  EXPECT_EQ(ReadCsv(home.Path("big.csv")), want);
}

TEST_F(CsvTest, DriveDbReaderWalksVolumes) {
  test::TDriveDbWriter w;
  w.Volume(0x1234, "CD1");
  w.Directory("/media/cd/");
  w.File("a.jpg", 10);
  w.Directory("/media/cd/sub/");
  w.File("b.jpg", 20);
  w.Volume(7, "");
  w.Directory("/media/cd/");
  w.File("c.jpg", 30);
  w.LeaveOpen();
  home.Write("db.skr", w.Bytes());
  TDriveDbReader r;
  ASSERT_TRUE(r.Open(home.Path("db.skr")));
  std::vector<std::string> seen;
  for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
    if (k == TDriveDbReader::TKind::Volume) seen.push_back("V" + std::to_string(r.Serial()) + ":" + r.Label());
    if (k == TDriveDbReader::TKind::Directory) seen.push_back("D" + r.Name());
    if (k == TDriveDbReader::TKind::File) seen.push_back(r.Name() + "=" + std::to_string(r.Size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"V4660:CD1", "D/media/cd/", "a.jpg=10", "D/media/cd/sub/", "b.jpg=20",
                                            "V7:", "D/media/cd/", "c.jpg=30"}));
  // A record cut at the end of the file is an I/O error.
  const std::string bytes = w.Bytes();
  home.Write("cut.skr", bytes.substr(0, bytes.size() - 2));
  ASSERT_TRUE(r.Open(home.Path("cut.skr")));
  EXPECT_THROW(
      {
        while (r.Next() != TDriveDbReader::TKind::End) {
        }
      },
      ESkrError);
}

// A tree of local files for the scanner and the places they are checked against.
class FileListTest : public ProgramDirTest {
 protected:
  void SetUp() override {
    root = home.Path("scan");
    MakeDirectories(root + "/sub");
    MakeDirectories(root + "/.hidden");
    MakeDirectories(home.Path("dl/deep"));
    Put(root + "/Pic01.jpg", std::string(100, 'a'));
    Put(root + "/sub/movie.avi", std::string(300, 'm'));
    Put(root + "/.hidden/x.jpg", "x");
    Put(root + "/empty.txt", "");
    Put(root + "/same.bin", std::string(50, 's'));
    places.decodeDir = home.Path("dl/");
    places.flags = 1u << 9;  // with subfolders
  }
  static void Put(const std::string& p, const std::string& c) { test::WriteFileText(p, c); }
  std::map<std::string, std::pair<int, std::string>> States() {
    std::map<std::string, std::pair<int, std::string>> m;
    for (size_t i = 0; i < list.Count(); ++i)
      if (const auto& e = list.Item(i).Exist) m[list.Item(i).Name] = {e->State, e->Volume + "|" + e->Path};
    return m;
  }
  std::string root;
  TCheckPlaces places;
  TFileList list;
  std::vector<std::string> status;
  TCheckUi ui{[this](std::string_view s) { status.emplace_back(s); }, nullptr};
};

TEST_F(FileListTest, LoadSortsAndFinds) {
  Put(root + "/pic01.JPG", std::string(7, 'b'));
  Put(root + "/pic0.jpg", std::string(7, 'c'));
  std::string longest;
  list.Load(root + "/", true, longest);
  ASSERT_EQ(list.Count(), 5u);  // no empty file, nothing below ".hidden"
  EXPECT_EQ(longest, root + "/sub");
  std::vector<std::string> names;
  for (size_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i).Name);
  EXPECT_EQ(names[0], "movie.avi");
  EXPECT_EQ(names[1], "pic0.jpg");  // shorter first on an equal prefix
  EXPECT_EQ(list.FindName("PIC01.jpg"), 2u);  // the first of the equal names
  EXPECT_EQ(list.FindName("zzz"), list.Count());
  list.Load(root, false, longest);
  EXPECT_EQ(list.Count(), 4u);
}

// Listings follow symbolic links, but a link back up the tree adds no directory twice:
// the scanner's list and the check's scan both end, each directory walked once.
TEST_F(FileListTest, SymbolicLinkLoopsAreWalkedOnce) {
  ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/again").c_str()), 0);
  ASSERT_EQ(::symlink(home.Path("dl").c_str(), (root + "/sub/dl").c_str()), 0);  // elsewhere: followed
  Put(home.Path("dl/deep/far.jpg"), "far");
  std::string longest;
  list.Load(root, true, longest);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"far.jpg", "movie.avi", "Pic01.jpg", "same.bin"}));

  ASSERT_EQ(::symlink(home.Path("dl").c_str(), home.Path("dl/deep/loop").c_str()), 0);
  list.Check(places, ui, 0);
  EXPECT_EQ(status.back().rfind("Checked against a total of 1 files in ", 0), 0u) << status.back();
}

TEST_F(FileListTest, SourcesGiveTheirStatesAndSelfIsNoMatch) {
  // The decode directory holds a copy with the same name and size; the CSV
  // list names the scanned file itself (its own directory) and another one.
  Put(home.Path("dl/deep/Pic01.jpg"), std::string(100, 'z'));
  home.Write("list.csv", "Pic01.jpg,100,0," + root + "/,\nmovie.avi,300,0,\\elsewhere\\,\n");
  test::TDriveDbWriter w;
  w.Volume(1, "");
  w.Directory("/media/cd/");
  w.File("same.bin", 50);
  home.Write("RemDrvDB.skr", w.Bytes());
  places.fccsv = {home.Path("*.csv")};
  places.flags |= 1u << 11;
  std::string longest;
  list.Load(root, true, longest);
  list.Check(places, ui, 0);
  const auto s = States();
  EXPECT_EQ(s.at("Pic01.jpg"), std::make_pair(6, "|" + home.Path("dl/deep/Pic01.jpg")));
  EXPECT_EQ(s.at("movie.avi"), std::make_pair(5, home.Path("list.csv") + "|/elsewhere/movie.avi"));
  EXPECT_EQ(s.at("same.bin"), std::make_pair(5, std::string("|/media/cd/same.bin")));
  EXPECT_EQ(list.Examined(), 1u + 2u + 1u);
  EXPECT_NE(std::find(status.begin(), status.end(), "Checking RemDrvDB.skr in ..."), status.end());
  EXPECT_EQ(status.back().rfind("Checked against a total of 4 files in ", 0), 0u);

}

TEST_F(FileListTest, FileIsNoMatchForItself) {
  // The scanned directory itself, and a CSV line naming the file in its own directory.
  home.Write("self.csv", "Pic01.jpg,100,0," + root + "/,\nsame.bin,50,0,\\scan\\,\n");
  TCheckPlaces self;
  self.decodeDir = root;
  self.fccsv = {home.Path("self.csv")};
  std::string longest;
  list.Load(root, false, longest);
  list.Check(self, ui, TFileList::kShowNameOnly | TFileList::kSizeAlways);
  EXPECT_EQ(list.Examined(), 2u + 2u);
  EXPECT_TRUE(States().empty());
}

TEST_F(FileListTest, SizeOnlyAndNameOnlyRules) {
  std::string longest;
  list.Load(root, true, longest);
  const uint32_t crc = static_cast<uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(std::string(50, 's').data()), 50));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", crc);
  // Same-size candidates of other names; a same-name one farther and one closer in size.
  home.Write("l.csv", std::string("other.bin,50,") + hex + ",\\a\\,\nwrong.bin,50,1,\\a\\,\n");
  test::WriteFileText(home.Path("dl/renamed.avi"), std::string(300, 'm'));
  test::WriteFileText(home.Path("dl/samesize.avi"), std::string(300, 'X'));
  places.fccsv = {home.Path("l.csv")};
  places.flags = 0;

  list.Check(places, ui, 0);  // sizes never count
  EXPECT_TRUE(States().empty());

  list.Check(places, ui, TFileList::kSizeIfContentEqual);
  auto s = States();
  EXPECT_EQ(s.at("same.bin").first, 1);  // CRC of the local file equals the listed one
  EXPECT_EQ(s.at("movie.avi"), std::make_pair(2, "|" + home.Path("dl/renamed.avi")));  // contents equal

  for (size_t i = 0; i < list.Count(); ++i) list.Item(i).Exist.reset();
  // Options 1 and 4: a size match (2) and then a name match in a list (3) keeps 3;
  // of two name matches the closer size wins.
  home.Write("n.csv", "movie.avi,10,0,\\a\\,\nmovie.avi,290,0,\\b\\,\nmovie.avi,5,0,\\c\\,\n");
  places.fccsv = {home.Path("n.csv")};
  list.Check(places, ui, TFileList::kShowNameOnly | TFileList::kSizeAlways);
  s = States();
  EXPECT_EQ(s.at("movie.avi"), std::make_pair(3, home.Path("n.csv") + "|/b/movie.avi"));
}

TEST_F(FileListTest, KillWantSelectAndSort) {
  gKiller = new TKiller();
  gKiller->Add("KillFile.ini", "FileName", "*.avi");
  gKiller->Add("WantFile.ini", "FileName", "pic##.jpg");
  std::string longest;
  list.Load(root, true, longest);
  list.ApplyKillWant();
  list.Item(list.FindName("same.bin")).Flags = TFileItem::kDeleted;
  auto names = [](const std::vector<TFileItem*>& v) {
    std::vector<std::string> n;
    for (auto* i : v) n.push_back(i->Name);
    return n;
  };
  EXPECT_EQ(names(list.Select(TFileList::kViewKilled)), std::vector<std::string>{"movie.avi"});
  EXPECT_EQ(names(list.Select(TFileList::kViewWanted)), std::vector<std::string>{"Pic01.jpg"});
  auto all = list.Select(TFileList::kViewAll);
  EXPECT_EQ(all.size(), 2u);  // the deleted file is never selected
  TFileList::Sort(all, TFileList::kOrderSize);
  EXPECT_EQ(names(all), (std::vector<std::string>{"Pic01.jpg", "movie.avi"}));
  TFileList::Sort(all, TFileList::kOrderDir);
  EXPECT_EQ(names(all), (std::vector<std::string>{"Pic01.jpg", "movie.avi"}));
  delete gKiller;
  gKiller = nullptr;
}

}  // namespace
}  // namespace skerry
