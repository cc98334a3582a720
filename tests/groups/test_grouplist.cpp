/*
 * Tests TGroupList: merging server answers into a sorted list, the file "grplist.skr", the views,
 * and the list's place in program start and end. An entry is a name with a 32-bit set, in which
 * bit i stands for server i and the top bit marks a new group. Because server indexes can change
 * between runs, the file stores host names with its slots and loading translates the bits. File
 * tests either build the bytes with TFileBuilder or read back what Save() wrote. The fixture makes
 * the global list, and a test that needs servers calls Servers() before it loads or merges.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "GroupListFixture.h"
#include "foundation/Exceptions.h"
#include "foundation/Startup.h"
#include "nntp/Hooks.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

using namespace skerry;
using test::GroupListTest;
using TItems = std::vector<std::pair<std::string, uint32_t>>;

namespace {

// The top bit of the set, so a new group on servers 0 and 1 has 0x80000003. Bit 31 can therefore
// not stand for a server.
constexpr uint32_t kNew = kGroupNewBit;

// Builds a "grplist.skr" by hand.
struct TFileBuilder {
  // The fixed head is 292 bytes: the count in 4, then 32 dates of 8 bytes from offset 4, then 32
  // host lengths of one byte from offset 260. Unused slots stay zero.
  std::string bytes = std::string(kGlHostsOffset, '\0');
  std::string hosts;
  // The count is given by the caller and not taken from the records, so a test can write one that
  // does not match.
  explicit TFileBuilder(int32_t n) { std::memcpy(bytes.data(), &n, 4); }
  // Host names are joined without a separator and can be told apart by their lengths alone, so
  // slots must be added in ascending order.
  TFileBuilder& Slot(size_t slot, const std::string& host, double date) {
    std::memcpy(bytes.data() + kGlDatesOffset + slot * 8, &date, 8);
    bytes[kGlLengthsOffset + slot] = static_cast<char>(host.size());
    hosts += host;
    return *this;
  }
  // A record takes 6 bytes plus the name: the set, a reserved byte and the name length. The length
  // has one byte, so a name may have at most 255 characters.
  TFileBuilder& Record(uint32_t set, const std::string& name, uint8_t reserved = 0) {
    records.append(reinterpret_cast<const char*>(&set), 4);
    records += static_cast<char>(reserved);
    records += static_cast<char>(name.size());
    records += name;
    return *this;
  }
  // Hosts and records are collected apart, so the hosts come first in the file in whatever order
  // Slot and Record were called.
  std::string Text() const { return bytes + hosts + records; }
  std::string records;
};

uint32_t LE32At(const std::string& s, size_t at) {
  uint32_t v;
  // Copied and not read through a cast pointer, because records follow names of varying length and
  // can start at odd offsets such as 311.
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

double DoubleAt(const std::string& s, size_t at) {
  double v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

// Lines may lack the numbers, and the last one may lack its line end. Blank lines are passed over
// without being counted, whereas the three unusable names make up the result. Of the two long
// names, 255 characters is accepted and 256 is not.
TEST_F(GroupListTest, FirstListIsSortedAndEverythingIsNew) {
  Servers({"news.a"});
  TGroupList& list = *gGroupList;
  const std::string answer =
      "\r\n\r\nzeta.group 10 1 y\r\nalpha.b 5 3 m\r\nBeta.c 0 1 y\r\nalpha.b 9 9 y\r\n"
      "bare.name\r\n..dotted 1 1 y\r\n\r\n"
      "bad\x01name 1 1 y\r\n" + std::string(256, 'x') + " 1 1 y\r\n" + std::string(255, 'l') + " 1 1 y\r\n"
      " leading.blank 1 1 y\r\nlast.line.without.crlf 1 1 y";
  EXPECT_EQ(list.Merge(0, answer), 3u) << "control byte, too long, no name";
  TItems items = Items(list);
  std::vector<std::string> names;
  for (auto& [n, s] : items) {
    names.push_back(n);
    EXPECT_EQ(s, 1u | kNew) << n;
  }
  // Byte order puts "." before capitals and capitals before small letters, hence ".dotted",
  // "Beta.c", "alpha.b".
  EXPECT_EQ(names, (std::vector<std::string>{".dotted", "Beta.c", "alpha.b", "bare.name", "last.line.without.crlf",
                                             std::string(255, 'l'), "zeta.group"}))
      << "sorted by character codes, duplicates joined, dot-stuffing removed";
  EXPECT_TRUE(list.Changed());
}

// Merging adds a server's bit to a known name: b.two goes from 1 to 3 and stays new. Saving resets
// Changed(), which shows that the empty answers after it leave the list alone.
TEST_F(GroupListTest, SecondServerAndNewgroups) {
  Servers({"news.a", "news.b"});
  TGroupList& list = *gGroupList;
  list.Merge(0, "a.one 1 1 y\r\nb.two 1 1 y\r\n");
  list.SetGroupView(kGvNew);
  ASSERT_EQ(list.ViewCount(), 2);
  list.Merge(1, "b.two 1 1 y\r\nc.three 1 1 y\r\n");
  EXPECT_EQ(Items(list), (TItems{{"a.one", 1u | kNew}, {"b.two", 3u | kNew}, {"c.three", 2u | kNew}}));
  EXPECT_EQ(list.ViewCount(), 3) << "the merge outdated the view";

  // An empty "newgroups" answer changes nothing.
  ASSERT_NO_THROW(list.Save());
  EXPECT_FALSE(list.Changed());
  EXPECT_EQ(list.Merge(1, ""), 0u);
  EXPECT_EQ(list.Merge(1, "\r\n"), 0u);
  EXPECT_FALSE(list.Changed());
  list.Merge(1, "d.four\r\n");
  EXPECT_TRUE(list.Changed());
  EXPECT_EQ(list.ServerSet("d.four"), 2u | kNew);
}

// Compares the list with a std::map filled from the same names. The map sorts by character codes
// too, and the mix of ".x" and ".Y" would expose an order that ignores case. The fixed seed makes
// each run use the same names.
TEST_F(GroupListTest, LargeAndSmallMergesAgreeWithASetUnion) {
  Servers({"a", "b", "c"});
  std::mt19937 rng(7);
  std::map<std::string, uint32_t> expected;
  auto answer = [&](int server, int count, int range) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string name = "g." + std::to_string(rng() % range) + (rng() % 2 ? ".x" : ".Y");
      text += name + " 1 2 y\r\n";
      // Names drawn twice, or by several servers, add up to one entry with the bits joined.
      expected[name] |= (1u << server) | kNew;
    }
    return text;
  };
  gGroupList->Merge(0, answer(0, 3000, 4000));
  gGroupList->Merge(1, answer(1, 3000, 8000));  // many additions: the merging pass
  gGroupList->Merge(2, answer(2, 20, 20000));   // a few: inserted one by one
  gGroupList->Merge(0, answer(0, 500, 30000));
  const TItems items = Items(*gGroupList);
  EXPECT_EQ(items, TItems(expected.begin(), expected.end()));
  for (const auto& [name, set] : expected) {
    size_t at;
    TReadLock l(gGroupList->Sync());
    EXPECT_TRUE(gGroupList->Find(name, at));
  }
}

// When a name is missing, the position is where it would have to be inserted: between b and d that
// is 1, and after the last entry it equals the count. The read lock is held because a position is
// valid only while the list does not change.
TEST_F(GroupListTest, FindGivesTheInsertPosition) {
  gGroupList->Merge(0, "b\r\nd\r\n");
  TReadLock l(gGroupList->Sync());
  size_t at;
  EXPECT_FALSE(gGroupList->Find("a", at));
  EXPECT_EQ(at, 0u);
  EXPECT_FALSE(gGroupList->Find("c", at));
  EXPECT_EQ(at, 1u);
  EXPECT_TRUE(gGroupList->Find("d", at));
  EXPECT_EQ(at, 1u);
  EXPECT_FALSE(gGroupList->Find("e", at));
  EXPECT_EQ(at, 2u);
}

TEST_F(GroupListTest, SavedBytesFollowTheLayout) {
  Servers({"news.a", "nb"});
  gServerList->Items(0)->SetLastListDate(37246.5);
  gGroupList->Merge(0, "b.two 1 2 y\r\na.one 3 4 m\r\n");
  gGroupList->Merge(1, "a.one\r\n");
  // Sets a bit with no server behind it; the saved set below must not contain it.
  gGroupList->Merge(5, "a.one\r\n");  // a server index that does not exist
  gGroupList->Save();
  const std::string f = home.Read("grplist.skr");
  // 292 bytes of head, 8 of host names, and two records of 4 + 1 + 1 + 5 = 11 bytes. The records
  // therefore start at 300 and 311.
  ASSERT_EQ(f.size(), 322u);
  EXPECT_EQ(LE32At(f, 0), 2u);
  EXPECT_EQ(DoubleAt(f, 4), 37246.5);
  for (size_t slot = 1; slot < 32; ++slot) EXPECT_EQ(DoubleAt(f, 4 + slot * 8), 0.0) << slot;
  EXPECT_EQ(f[260], 6);
  EXPECT_EQ(f[261], 2);
  EXPECT_EQ(f.substr(262, 30), std::string(30, '\0'));
  EXPECT_EQ(f.substr(292, 8), "news.anb");
  EXPECT_EQ(LE32At(f, 300), 0x80000003u) << "bit 5 is no existing server";
  EXPECT_EQ(f[304], 0);
  EXPECT_EQ(f[305], 5);
  EXPECT_EQ(f.substr(306, 5), "a.one");
  EXPECT_EQ(LE32At(f, 311), 0x80000001u);
  EXPECT_EQ(f.substr(315, 7), std::string("\0\x05" "b.two", 7));
  EXPECT_FALSE(gGroupList->Changed());

  EXPECT_EQ(home.progress.Text(), "Saving newsgroup list...");
  EXPECT_FALSE(home.progress.Visible());
  // A leftover temporary name would mean that the finished file was not moved into place.
  for (const auto& e : std::filesystem::directory_iterator(home.Dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file is left";
}

TEST_F(GroupListTest, SaveOnlyWhenNeeded) {
  Servers({"news.a"});
  gGroupList->Save();
  EXPECT_FALSE(FileExists(home.Path("grplist.skr"))) << "empty list";
  home.Write("grplist.skr", TFileBuilder(1).Slot(0, "news.a", 0).Record(1, "a.b").Text());
  gGroupList->Load();
  ASSERT_EQ(gGroupList->Count(), 1);
  // Text that is no valid list serves as a probe, since any write by Save() would replace it.
  home.Write("grplist.skr", "untouched");
  gGroupList->Save();
  EXPECT_EQ(home.Read("grplist.skr"), "untouched") << "not changed, no new groups shown";
}

// The new mark survives saving and loading until the view of new groups has been shown. After that
// Save() writes the file once more, although nothing was merged, and leaves the mark out.
TEST_F(GroupListTest, NewGroupsStayNewUntilShown) {
  Servers({"news.a"});
  gGroupList->Merge(0, "a.b\r\nc.d\r\n");
  gGroupList->Save();
  delete gGroupList;
  gGroupList = new TGroupList();
  gGroupList->Load();
  EXPECT_EQ(gGroupList->ServerSet("a.b"), 1u | kNew) << "new across runs";
  EXPECT_FALSE(gGroupList->Changed());

  gGroupList->SetGroupView(kGvNew);
  EXPECT_EQ(gGroupList->ViewCount(), 2);
  EXPECT_TRUE(gGroupList->NewShown());
  gGroupList->Save();
  const std::string f = home.Read("grplist.skr");
  // 292 + 6 bytes of "news.a" give 298 for the first record; "a.b" takes 9 bytes, so the next one
  // follows at 307.
  EXPECT_EQ(LE32At(f, 298), 1u) << "written again without the new bit";
  EXPECT_EQ(LE32At(f, 298 + 9), 1u);
}

// Bits follow the host name and not the slot number. hostB moves from slot 1 to server 0, so 0x3
// and 0x2 both become 0x1, and the date 2.5 moves with it. Dropped are g.a, known just to the
// deleted hostA, g.gone, whose slot has no host, and the record without a name. The reserved byte
// 0x7F has no effect.
TEST_F(GroupListTest, LoadRemapsSlotsToTheServersOfThisRun) {
  // Written with hostA in slot 0 and hostB in slot 1; hostA has been deleted since.
  home.Write("grplist.skr", TFileBuilder(5)
                                .Slot(0, "hostA", 1.0)
                                .Slot(1, "hostB", 2.5)
                                .Record(0x1, "g.a")
                                .Record(0x3, "g.ab", 0x7F)
                                .Record(0x0, "")
                                .Record(kNew | 0x2, "g.b")
                                .Record(0x4, "g.gone")
                                .Text());
  Servers({"hostB", "hostC"});
  gGroupList->Load();
  EXPECT_EQ(Items(*gGroupList), (TItems{{"g.ab", 0x1}, {"g.b", kNew | 0x1}}));
  EXPECT_TRUE(gGroupList->Changed()) << "groups carried only by the deleted server were dropped";
  EXPECT_EQ(gServerList->Items(0)->LastListDate(), 2.5);
  EXPECT_EQ(gServerList->Items(1)->LastListDate(), 0.0);
}

// With the same host in the same slot the sets come through unchanged, and the list does not ask
// to be saved.
TEST_F(GroupListTest, LoadWithoutRemapping) {
  home.Write("grplist.skr",
             TFileBuilder(2).Slot(0, "hostA", 1.25).Record(0x1, "a.x").Record(kNew | 0x1, "b.y").Text());
  Servers({"hostA"});
  gGroupList->Load();
  EXPECT_EQ(Items(*gGroupList), (TItems{{"a.x", 0x1}, {"b.y", kNew | 0x1}}));
  EXPECT_FALSE(gGroupList->Changed());
  EXPECT_EQ(gServerList->Items(0)->LastListDate(), 1.25);
  gGroupList->Load();
  EXPECT_EQ(gGroupList->Count(), 2) << "loading again does nothing while the list holds groups";
}

// 0x1 | 0x6 keeps just bit 0, since slots 1 and 2 have no host. For b.gone nothing but the new
// mark remains, and that alone does not keep a group.
TEST_F(GroupListTest, LoadKeepsOnlyTheServersOfHostedSlots) {
  // A damaged file: bits of slots that name no host. They stand for no server, so a
  // group carried only by them is dropped, as it would be after the next save.
  home.Write("grplist.skr", TFileBuilder(3)
                                .Slot(0, "hostA", 0)
                                .Record(0x1 | 0x6, "a.x")
                                .Record(kNew | 0xFFFFFF00, "b.gone")
                                .Record(kNew | 0x1, "c.y")
                                .Text());
  Servers({"hostA"});
  gGroupList->Load();
  EXPECT_EQ(Items(*gGroupList), (TItems{{"a.x", 0x1}, {"c.y", kNew | 0x1}}));
  EXPECT_TRUE(gGroupList->Changed());
}

TEST_F(GroupListTest, UnsortedFileIsSortedOnLoad) {
  home.Write("grplist.skr",
             TFileBuilder(3).Slot(0, "hostA", 0).Record(0x1, "z.z").Record(0x1, "a.a").Record(kNew | 0x1, "z.z").Text());
  Servers({"hostA"});
  gGroupList->Load();
  EXPECT_EQ(Items(*gGroupList), (TItems{{"a.a", 0x1}, {"z.z", kNew | 0x1}}));
  EXPECT_EQ(gGroupList->ServerSet("a.a"), 1u);
}

// One fault discards everything, even the complete record a.x before it and the date 3.0. Keeping
// the date with an empty list would be wrong, because the server would then be asked just for
// groups newer than that date.
TEST_F(GroupListTest, BrokenFilesAreRejectedAsAWhole) {
  Servers({"hostA"});
  const std::string good = TFileBuilder(2).Slot(0, "hostA", 3.0).Record(0x1, "a.x").Record(0x1, "b.y").Text();
  const std::string cases[] = {
      good.substr(0, good.size() - 1),        // last record's name cut short
      good.substr(0, good.size() - 5 - 2),    // last record's header cut short
      good.substr(0, 100),                    // header cut short
      good.substr(0, kGlHostsOffset + 2),     // host name cut short
  };
  for (const std::string& bytes : cases) {
    home.Write("grplist.skr", bytes);
    home.dialogs.Clear();
    // Removed before each case, so that the single entry expected below belongs to this load.
    std::remove(home.Path("errlog.log").c_str());
    gServerList->Items(0)->SetLastListDate(0);
    gGroupList->Load();
    EXPECT_EQ(gGroupList->Count(), 0) << bytes.size();
    EXPECT_FALSE(gGroupList->Changed());
    EXPECT_EQ(gServerList->Items(0)->LastListDate(), 0.0) << "the next login fetches the whole list";
    const auto log = home.ErrorLogEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("): Exception Read beyond end of file loading newsgroups!"), std::string::npos) << log[0];
    ASSERT_EQ(home.dialogs.Texts().size(), 1u);
    EXPECT_NE(home.dialogs.Texts()[0].find("Error Read beyond end of file loading newsgroups from " + home.Dir() +
                                           "grplist.skr!"),
              std::string::npos)
        << home.dialogs.Texts()[0];
  }
  // The next answers fill the list again.
  gGroupList->Merge(0, "c.z\r\n");
  EXPECT_EQ(gGroupList->Count(), 1);
}

// Reading ends with the file and not with the count, so one record loads without an error.
// Reserving room for the count as given would ask for more than two billion entries.
TEST_F(GroupListTest, AbsurdCountIsOnlyAHint) {
  Servers({"hostA"});
  home.Write("grplist.skr", TFileBuilder(INT32_MAX).Slot(0, "hostA", 0).Record(0x1, "a.x").Text());
  gGroupList->Load();
  EXPECT_EQ(gGroupList->Count(), 1);
  EXPECT_TRUE(home.dialogs.Texts().empty());
}

// When saving fails, the progress window is closed despite the exception, and the list stays
// marked as changed, so a later Save() tries again.
TEST_F(GroupListTest, WriteErrorIsRaised) {
  Servers({"hostA"});
  gGroupList->Merge(0, "a.x\r\n");
  ASSERT_EQ(::mkdir(home.Path("grplist.skr").c_str(), 0755), 0);
  test::WriteFileText(home.Path("grplist.skr/keep"), "x");  // a non-empty directory cannot be replaced
  EXPECT_THROW(gGroupList->Save(), ESkrError);
  EXPECT_FALSE(home.progress.Visible());
  EXPECT_TRUE(gGroupList->Changed());
}

// ServerSet() hides bits of servers that do not exist, while Items() shows the stored set; that is
// why the bit from Merge(7) reappears after RemoveServer.
TEST_F(GroupListTest, ServerSetsClearServerAndRemoveServer) {
  Servers({"a", "b", "c"});
  gGroupList->Merge(0, "g.x\r\ng.y\r\n");
  gGroupList->Merge(1, "g.x\r\n");
  gGroupList->Merge(2, "g.x\r\ng.z\r\n");
  gGroupList->Merge(7, "g.x\r\n");
  EXPECT_EQ(gGroupList->ServerSet("g.x"), 0x7u | kNew) << "only existing servers";
  EXPECT_EQ(gGroupList->ServerSet("g.none"), 0u);
  gGroupList->ClearServer(1, "g.x");
  gGroupList->ClearServer(1, "g.none");
  EXPECT_EQ(gGroupList->ServerSet("g.x"), 0x5u | kNew);
  gGroupList->Merge(1, "g.x\r\n");

  // Removing a server moves the bits above it down by one, as the server indexes do. In g.x, bits
  // 0, 1, 2 and 7 become 0, 1 and 6, which is 0x43. The next removal leaves bits 0 and 5, or 0x21.
  // The new mark stays in place.
  gGroupList->RemoveServer(1);
  const TItems items = Items(*gGroupList);
  EXPECT_EQ(items, (TItems{{"g.x", 0x43u | kNew}, {"g.y", 0x1u | kNew}, {"g.z", 0x2u | kNew}}));
  gGroupList->RemoveServer(0);
  EXPECT_EQ(Items(*gGroupList)[0].second, 0x21u | kNew);
  // Nobody uses bit 30, -1 is no index, and 31 would hit the new mark, so the sets must come out
  // unchanged.
  gGroupList->RemoveServer(30);
  gGroupList->RemoveServer(-1);
  gGroupList->RemoveServer(31);
  EXPECT_EQ(Items(*gGroupList)[0].second, 0x21u | kNew);
}

// A position outside the view, negative or too large, gives the first entry's name, or an empty
// text when the view has none; ViewHasServer answers false instead.
TEST_F(GroupListTest, Views) {
  Servers({"a", "b"});
  TGroupList& list = *gGroupList;
  EXPECT_EQ(list.ViewCount(), 0);
  EXPECT_EQ(list.ViewName(0), "");
  list.Merge(0, "alt.test\r\nb.two\r\nc.three\r\n");
  list.Merge(1, "c.three\r\n");
  EXPECT_EQ(list.ViewCount(), 3);
  EXPECT_EQ(list.ViewName(1), "b.two");
  EXPECT_EQ(list.ViewName(3), "alt.test") << "beyond the view: the first entry";
  EXPECT_EQ(list.ViewName(-1), "alt.test");
  EXPECT_TRUE(list.ViewHasServer(2, 1));
  EXPECT_FALSE(list.ViewHasServer(1, 1));
  EXPECT_FALSE(list.ViewHasServer(9, 0));

  list.SetGroupView(kGvSearch);
  list.SetSearchText("t");
  EXPECT_EQ(list.ViewCount(), 3);
  list.SetSearchText("t.t");
  EXPECT_EQ(list.ViewCount(), 1);
  EXPECT_EQ(list.ViewName(0), "alt.test");
  list.SetSearchText("T");
  EXPECT_EQ(list.ViewCount(), 0) << "case matters";

  // The subscribed view takes its names from this global list. "not.listed" is subscribed but no
  // server carries it, so the view leaves it out. TearDown deletes the object.
  gSubList = new TSubList();
  gSubList->Subscribe("c.three");
  gSubList->Subscribe("not.listed");
  gSubList->Subscribe("alt.test");
  list.SetGroupView(kGvSubscribed);
  EXPECT_EQ(list.ViewCount(), 2);
  EXPECT_EQ(list.ViewName(0), "c.three") << "in the order of the subscriptions";
  EXPECT_EQ(list.ViewName(1), "alt.test");
  EXPECT_FALSE(list.NewShown());

  list.SetGroupView(kGvNew);
  EXPECT_EQ(list.ViewCount(), 3);
  EXPECT_TRUE(list.NewShown());
}

// Opening an empty view of new groups does not count as having shown them, so NewShown() stays
// false.
TEST_F(GroupListTest, NewViewOfAListWithoutNewGroups) {
  home.Write("grplist.skr", TFileBuilder(1).Slot(0, "hostA", 0).Record(0x1, "a.x").Text());
  Servers({"hostA"});
  gGroupList->Load();
  gGroupList->SetGroupView(kGvNew);
  EXPECT_EQ(gGroupList->ViewCount(), 0);
  EXPECT_FALSE(gGroupList->NewShown());
}

TEST_F(GroupListTest, ProcessResponseNeedsAServer) {
  // The size passed below leaves out the closing zero byte of the array.
  char data[] = "a.x 1 1 y\r\n";
  // Without a server there is no bit to set for the names, so the answer is dropped and one entry
  // goes to the error log.
  gGroupList->ProcessResponse(nullptr, nullptr, kPieceWhole, "list", data, sizeof data - 1, "215 list");
  EXPECT_EQ(gGroupList->Count(), 0);
  ASSERT_EQ(home.ErrorLogEntries().size(), 1u);
}

// The program's start and end keep the list in "grplist.skr" with the servers' dates.
TEST_F(GroupListTest, StartupAndTeardown) {
  // CreateGlobalObjects makes its own list, so the fixture's is removed first.
  delete gGroupList;
  gGroupList = nullptr;
  home.Write("SKR.ini", "[S\\one]\nHost=news.one\n[S\\two]\nHost=news.two\n");
  ModuleInitAt(home.Dir());
  CreateGlobalObjects();
  ASSERT_TRUE(gGroupList && gSubList);
  EXPECT_EQ(gGroupListProvider, gGroupList);
  EXPECT_EQ(home.shell.Events().back(), "splash: Loading newsgroups...");
  gGroupList->Merge(0, "x.y 1 1 y\r\n");
  gGroupList->Merge(1, "x.y 1 1 y\r\nz.w 1 1 y\r\n");
  gServerList->Items(1)->SetLastListDate(40000.25);
  gSubList->Subscribe("x.y");
  // Freeing the globals saves the list and clears the pointers. The second start must then find
  // the groups, the server's date and the subscription in the files.
  FreeGlobalObjects();
  EXPECT_EQ(gGroupList, nullptr);
  EXPECT_EQ(gGroupListProvider, nullptr);
  EXPECT_EQ(home.progress.Text(), "Saving newsgroup list...");

  ModuleInitAt(home.Dir());
  CreateGlobalObjects();
  EXPECT_EQ(gGroupList->Count(), 2);
  EXPECT_EQ(gServerList->Items(1)->LastListDate(), 40000.25);
  EXPECT_EQ(gSubList->Count(), 1);
  // Deleting a server takes its bit out of the newsgroup list.
  gServerList->DeleteServer(gServerList->Items(0));
  // x.y had servers 0 and 1, z.w just server 1. With server 0 gone the other moves to index 0, so
  // both end with bit 0, still marked new because no view showed them.
  EXPECT_EQ(Items(*gGroupList), (TItems{{"x.y", kNew | 0x1}, {"z.w", kNew | 0x1}}));
  FreeGlobalObjects();
}

}  // namespace
