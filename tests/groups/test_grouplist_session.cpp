// The newsgroup list fed by real sessions against the fake news server: the
// first login's "list", the saved last list date, and "newgroups" in the next run.

#include <gtest/gtest.h>

#include "groups/GroupList.h"
#include "nntp/NntpDate.h"
#include "nntp/NntpFixture.h"

namespace skerry::test {
namespace {

class GroupListSessionTest : public NntpTest {
 protected:
  GroupListSessionTest() { UseNewList(); }
  ~GroupListSessionTest() override {
    gGroupListProvider = nullptr;
    for (int i = 0; i < gServerList->Count(); ++i) gServerList->Items(i)->Disconnect();
    delete gGroupList;
    gGroupList = nullptr;
  }
  // A fresh list object, as in a new run of the program.
  void UseNewList() {
    delete gGroupList;
    gGroupList = new TGroupList();
    gGroupListProvider = gGroupList;
  }
  bool Login(TServer* s) {
    s->StartConnection();
    if (!WaitReady(s)) return false;
    s->Disconnect();
    return WaitClosed(s);
  }
};

TEST_F(GroupListSessionTest, ListThenNewgroupsInTheNextRun) {
  TFakeNntp fake;
  // The answer arrives in several packets; one name is broken.
  fake.On("list",
          "215 list follows\r\nzz.last 10 1 y\r\nalt.binaries.test 10 1 y\r\n"
          "bad\x7f" "name 1 1 y\r\nalt.test 10 1 m\r\n.\r\n");
  fake.SetSplits({5, 30, 31, 60});
  TServer* s = AddServer(fake.Port());
  ASSERT_TRUE(Login(s));
  EXPECT_EQ(gGroupList->Count(), 3);
  EXPECT_EQ(gGroupList->ServerSet("alt.test"), 1u | kGroupNewBit);
  EXPECT_EQ(gGroupList->ServerSet("zz.last"), 1u | kGroupNewBit);
  EXPECT_NE(home.ErrorLog().find("1 line(s) of the answer of server News0 without a valid newsgroup name skipped"),
            std::string::npos);
  const TDateTime listDate = EncodeDateTime({2024, 1, 2, 3, 4, 5});
  EXPECT_DOUBLE_EQ(s->LastListDate(), listDate);
  gGroupList->Save();

  // Next run: the date comes back from "grplist.skr" and only additions are asked for.
  s->SetLastListDate(0);
  s->SetHelpAsked(false);
  UseNewList();
  gGroupList->Load();
  EXPECT_DOUBLE_EQ(s->LastListDate(), listDate);
  fake.On("newgroups", "231 new groups follow\r\nalt.new 1 1 y\r\n.\r\n");
  ASSERT_TRUE(Login(s));
  EXPECT_TRUE(fake.HasCommand("newgroups 240102 030405"));
  EXPECT_EQ(gGroupList->Count(), 4);
  EXPECT_EQ(gGroupList->ServerSet("alt.new"), 1u | kGroupNewBit);
}

}  // namespace
}  // namespace skerry::test
