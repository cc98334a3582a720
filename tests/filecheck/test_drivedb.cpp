// The removable drive database's writer (volumes added, replaced, deleted,
// always through a temporary file), its tree of directories, and the volume
// facts the editor gets from the platform.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filecheck/DriveDb.h"
#include "filecheck/FileList.h"
#include "foundation/Exceptions.h"
#include "foundation/Globals.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "platform/Mounts.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

using test::ProgramDirTest;

// Everything a reader sees, one line per item.
std::vector<std::string> Items(const std::string& path) {
  std::vector<std::string> seen;
  TDriveDbReader r;
  if (!r.Open(path)) return seen;
  for (TDriveDbReader::TKind k; (k = r.Next()) != TDriveDbReader::TKind::End;) {
    if (k == TDriveDbReader::TKind::Volume) seen.push_back("V" + std::to_string(r.Serial()) + ":" + r.Label());
    if (k == TDriveDbReader::TKind::Directory) seen.push_back("D" + r.Name());
    if (k == TDriveDbReader::TKind::File) seen.push_back(r.Name() + "=" + std::to_string(r.Size()));
  }
  return seen;
}

uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

class DriveDbTest : public ProgramDirTest {
 protected:
  void SetUp() override {
    disk = home.Path("disk");  // stands in for a mounted volume
    Put("a.jpg", 10);
    Put("empty.txt", 0);
    Put("pics/b.jpg", 20);
    Put("pics/new/c.jpg", 30);
    Put(".hidden/x.jpg", 5);
    Put("zz/d.rar", 40);
    db = home.Path("RemDrvDB.skr");
  }
  void Put(const std::string& rel, size_t size) {
    const std::string p = disk + "/" + rel;
    MakeDirectories(p.substr(0, p.rfind('/')));
    test::WriteFileText(p, std::string(size, 'x'));
  }
  bool Add(uint32_t serial, const std::string& label, const TDriveDbVolume* replace = nullptr,
           TDriveDbAddResult* result = nullptr) {
    return TDriveDbEditor(db).AddVolume(serial, label, disk, replace, [this](const std::string& d) { dirs.push_back(d); },
                                        result);
  }
  std::string disk, db;
  std::vector<std::string> dirs;
};

TEST_F(DriveDbTest, AddToMissingDatabaseRecordsTheTree) {
  TDriveDbAddResult result;
  ASSERT_TRUE(Add(0xABCD, "HOLIDAY", nullptr, &result));
  const std::string root = disk + "/";
  // Root record first; per directory its files of size above 0, then its
  // subdirectories in name order; names beginning with "." left out.
  EXPECT_EQ(Items(db), (std::vector<std::string>{"V43981:HOLIDAY", "D" + root, "a.jpg=10", "D" + root + "pics/",
                                                 "b.jpg=20", "D" + root + "pics/new/", "c.jpg=30", "D" + root + "zz/",
                                                 "d.rar=40"}));
  EXPECT_EQ(dirs, (std::vector<std::string>{root, root + "pics/", root + "pics/new/", root + "zz/"}));
  EXPECT_EQ(result.directories, 4u);
  EXPECT_EQ(result.files, 4u);
  const std::string bytes = test::ReadFileText(db);
  EXPECT_EQ(Le32At(bytes, 4), bytes.size());  // the header's end offset is the file size
  EXPECT_FALSE(FileExists(db + ".$$$"));
}

TEST_F(DriveDbTest, ReplaceKeepsOthersAndDeleteRemovesEveryMatchingVolume) {
  ASSERT_TRUE(Add(1, "CD1"));
  ASSERT_TRUE(Add(2, "CD2"));
  Put("later.jpg", 7);
  // "Yes" to the replace question: the old record goes, the new one is last.
  const TDriveDbVolume old{1, "CD1"};
  ASSERT_TRUE(Add(1, "CD1", &old));
  EXPECT_EQ(DriveDbVolumes(db), (std::vector<TDriveDbVolume>{{2, "CD2"}, {1, "CD1"}}));
  const std::vector<std::string> items = Items(db);
  EXPECT_EQ(std::count(items.begin(), items.end(), "later.jpg=7"), 1);  // only in the new record
  // "No": a second volume with the same serial and label.
  ASSERT_TRUE(Add(1, "CD1"));
  EXPECT_EQ(DriveDbVolumes(db).size(), 3u);

  // Every header's end offset leads to the next header.
  const std::string bytes = test::ReadFileText(db);
  size_t at = 0, headers = 0;
  while (at < bytes.size()) {
    ++headers;
    at = Le32At(bytes, at + 4);
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(headers, 3u);

  const std::vector<std::string> all = Items(db);
  const std::vector<std::string> cd2Before(all.begin(), all.begin() + 9);
  ASSERT_TRUE(TDriveDbEditor(db).DeleteVolume(1, "CD1"));
  EXPECT_EQ(DriveDbVolumes(db), (std::vector<TDriveDbVolume>{{2, "CD2"}}));
  EXPECT_EQ(Items(db), cd2Before);  // copied unchanged
  // A label that differs only in case is another volume.
  ASSERT_TRUE(TDriveDbEditor(db).DeleteVolume(2, "cd2"));
  EXPECT_TRUE(FileExists(db));
  // Deleting the only volume removes the file.
  ASSERT_TRUE(TDriveDbEditor(db).DeleteVolume(2, "CD2"));
  EXPECT_FALSE(FileExists(db));
  EXPECT_FALSE(FileExists(db + ".$$$"));
}

TEST_F(DriveDbTest, EmptyLabelLongLabelAndLongPaths) {
  ASSERT_TRUE(Add(5, ""));
  ASSERT_TRUE(Add(6, std::string(40, 'L')));  // cut to 31 bytes and its terminator
  EXPECT_EQ(DriveDbVolumes(db), (std::vector<TDriveDbVolume>{{5, ""}, {6, std::string(31, 'L')}}));
  ASSERT_TRUE(TDriveDbEditor(db).DeleteVolume(5, ""));
  EXPECT_EQ(DriveDbVolumes(db).size(), 1u);

  // A directory whose path does not fit the one-byte length is left out with all below it.
  std::string deep = "deep";
  while (disk.size() + deep.size() < 300) deep += "/" + std::string(40, 'n');
  Put(deep + "/far.jpg", 3);
  TDriveDbAddResult result;
  ASSERT_TRUE(Add(7, "LONG", nullptr, &result));
  EXPECT_EQ(result.skippedDirectories, 1u);
  for (const std::string& item : Items(db)) EXPECT_LE(item.size(), 256u) << item;
}

TEST_F(DriveDbTest, WritesGoThroughTheTemporaryFile) {
  ASSERT_TRUE(Add(1, "CD1"));
  const std::string before = test::ReadFileText(db);
  // The temporary name is taken by something that cannot be replaced.
  MakeDirectories(db + ".$$$/x");
  EXPECT_FALSE(Add(2, "CD2"));
  EXPECT_FALSE(TDriveDbEditor(db).DeleteVolume(1, "CD1"));
  EXPECT_EQ(test::ReadFileText(db), before);
  test::RemoveTree(db + ".$$$");

  // A damaged database raises the I/O error and stays as it was.
  test::WriteFileText(db, before.substr(0, before.size() - 3));
  EXPECT_THROW(Add(2, "CD2"), ESkrError);
  EXPECT_THROW(TDriveDbEditor(db).DeleteVolume(1, "CD1"), ESkrError);
  EXPECT_EQ(test::ReadFileText(db).size(), before.size() - 3);
  EXPECT_FALSE(FileExists(db + ".$$$"));
}

TEST_F(DriveDbTest, TreeShowsDirectoriesNestedUnderTheirVolume) {
  ASSERT_TRUE(Add(1, "CD1"));
  // An older database's volume: drive-letter paths with backslashes.
  std::string bytes = test::ReadFileText(db);
  const auto rec = [](uint32_t size, const std::string& name) {
    std::string r;
    for (int i = 0; i < 4; ++i) r += static_cast<char>(size >> (8 * i));
    return r + static_cast<char>(name.size()) + name;
  };
  std::string vol(40, '\0');
  vol[0] = 9;
  vol.replace(8, 3, "OLD");
  const std::string records = rec(0, "E:\\") + rec(0, "E:\\pics\\") + rec(3, "f.jpg") + rec(0, "E:\\pics\\new\\");
  const uint32_t end = static_cast<uint32_t>(bytes.size() + vol.size() + records.size());
  for (int i = 0; i < 4; ++i) vol[4 + static_cast<size_t>(i)] = static_cast<char>(end >> (8 * i));
  test::WriteFileText(db, bytes + vol + records);

  std::string error;
  const auto tree = DriveDbTree(db, &error);
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(tree.size(), 2u);
  const auto names = [](const std::vector<TDriveDbDir>& dirs) {
    std::vector<std::string> n;
    for (const auto& d : dirs) n.push_back(d.name);
    return n;
  };
  EXPECT_EQ(tree[0].label, "CD1");
  EXPECT_EQ(names(tree[0].dirs), (std::vector<std::string>{"pics", "zz"}));
  EXPECT_EQ(names(tree[0].dirs[0].children), (std::vector<std::string>{"new"}));
  EXPECT_EQ(tree[1].serial, 9u);
  EXPECT_EQ(names(tree[1].dirs), (std::vector<std::string>{"pics"}));
  EXPECT_EQ(names(tree[1].dirs[0].children), (std::vector<std::string>{"new"}));

  // A cut file gives what was read before the cut, and the error.
  test::WriteFileText(db, bytes + vol + records.substr(0, records.size() - 4));
  const auto cut = DriveDbTree(db, &error);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(cut.size(), 2u);
}

TEST_F(DriveDbTest, TheFileCheckFindsWhatTheEditorRecorded) {
  ASSERT_TRUE(Add(0x1234, "PICS"));
  const std::string local = home.Path("local");
  MakeDirectories(local);
  test::WriteFileText(local + "/b.jpg", std::string(20, 'y'));
  TFileList list;
  std::string longest;
  list.Load(local, false, longest);
  TCheckPlaces places;
  places.decodeDir = home.Path("dl/");
  places.flags = 1u << kGfRemovableDB;
  places.remDbName = "RemDrvDB.skr";
  list.Check(places, TCheckUi{}, 0);
  ASSERT_EQ(list.Count(), 1u);
  ASSERT_TRUE(list.Item(0).Exist);
  EXPECT_EQ(list.Item(0).Exist->State, kExistNameSizeDb);
  EXPECT_EQ(list.Item(0).Exist->Volume, "PICS");
  EXPECT_EQ(list.Item(0).Exist->Path, disk + "/pics/b.jpg");
}

TEST_F(DriveDbTest, AStoppedScanEndsEarly) {
  std::atomic<bool> stop{true};
  TFileList list;
  std::string longest;
  list.Load(disk, true, longest, &stop);
  EXPECT_EQ(list.Count(), 0u);
  stop = false;
  list.Load(disk, true, longest, &stop);
  EXPECT_EQ(list.Count(), 4u);
  ASSERT_TRUE(Add(1, "CD1"));
  TCheckPlaces places;
  places.flags = 1u << kGfRemovableDB;
  stop = true;
  list.Check(places, TCheckUi{nullptr, nullptr, &stop}, 0);
  for (size_t i = 0; i < list.Count(); ++i) EXPECT_FALSE(list.Item(i).Exist) << list.Item(i).Name;
}

TEST(Mounts, SerialsLabelsAndMountInfo) {
  EXPECT_EQ(SerialFromText("1234-ABCD"), 0x1234ABCDu);  // FAT
  EXPECT_EQ(SerialFromText("0FA1B2C3"), 0x0FA1B2C3u);
  // Wider serials fold by CRC-32 of their text: stable, and different texts differ.
  const uint32_t uuid = SerialFromText("3f2a9c4e-1b7d-4e8a-9c1f-5d6e7f809a1b");
  EXPECT_EQ(uuid, SerialFromText("3f2a9c4e-1b7d-4e8a-9c1f-5d6e7f809a1b"));
  EXPECT_NE(uuid, SerialFromText("3f2a9c4e-1b7d-4e8a-9c1f-5d6e7f809a1c"));
  EXPECT_NE(SerialFromText("2023-01-15-10-20-30-00"), 0u);

  TMountEntry m;
  ASSERT_TRUE(ParseMountInfoLine(
      "36 35 11:0 / /media/user/MY\\040DISK rw,nosuid shared:1 master:2 - iso9660 /dev/sr0 ro,utf8", m));
  EXPECT_EQ(m.mountPoint, "/media/user/MY DISK");
  EXPECT_EQ(m.fsType, "iso9660");
  EXPECT_EQ(m.source, "/dev/sr0");
  EXPECT_EQ(m.major, 11u);
  EXPECT_TRUE(IsCdRomMount(m));
  ASSERT_TRUE(ParseMountInfoLine("22 1 8:1 / / rw - ext4 /dev/sda1 rw", m));
  EXPECT_FALSE(IsCdRomMount(m));
  EXPECT_FALSE(ParseMountInfoLine("22 1 8:1 / / rw ext4 /dev/sda1", m));

  EXPECT_EQ(MountPointOf("/proc/self/status"), "/proc");
  EXPECT_EQ(MountPointOf("/proc/no/such/file"), "/proc");
  EXPECT_FALSE(IsOnCdRom("/proc"));
}

}  // namespace
}  // namespace skerry
