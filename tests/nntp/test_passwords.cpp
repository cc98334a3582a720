// Stored server passwords: damaged values, a key that cannot decrypt them, the key
// file itself, and the login that has no password to send.

#include <sys/stat.h>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "nntp/PasswordStore.h"
#include "NntpFixture.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

class PasswordTest : public NntpTest {
 protected:
  void Reload() { ReloadSettings(); }
  std::string KeyPath() const { return SecretKeyPath(); }
  std::string StoredPass() const { return TSKRIniFile(home.Path("SKR.ini")).ReadString("S\\News", "Pass", "<absent>"); }
};

// A damaged "Pass" value is a password that cannot be read: logged, never a failed start.
TEST_F(PasswordTest, DamagedValuesAreUnreadableNeverAnError) {
  ASSERT_FALSE(ProtectSecret("make the key").empty());
  for (const char* bad : {"enc1:", "enc1:====", "enc1:A===", "enc1:AA=A", "enc1:AAAA", "enc1:*&^%", "enc1:QUJD"}) {
    std::string clear = "stale";
    EXPECT_FALSE(UnprotectSecret(bad, clear)) << bad;
    EXPECT_EQ(clear, "") << bad;
  }
  home.Write("SKR.ini", "[S\\News]\r\nHost=h\r\nIntFlags=3\r\nUser=u\r\nPass=enc1:====\r\n");
  ASSERT_NO_THROW(Reload());
  ASSERT_EQ(gServerList->Count(), 1);
  EXPECT_EQ(gServerList->Items(0)->Pass(), "");
  EXPECT_TRUE(gServerList->Items(0)->PassUnreadable());
  EXPECT_NE(home.ErrorLog().find("The password of server \"News\" cannot be decrypted"), std::string::npos);
}

// A password that the key cannot decrypt (the key file was replaced) keeps its stored value through
// every save, so that it is readable again once the old key is back; a new password replaces it.
TEST_F(PasswordTest, UndecryptablePasswordKeepsItsStoredValueUntilANewOneIsEntered) {
  home.Write("SKR.ini", "[S\\News]\r\nHost=h\r\nIntFlags=3\r\nUser=u\r\nPass=first-pw\r\n");
  Reload();  // the clear value of an older file is stored protected at once
  const std::string protectedPass = StoredPass();
  ASSERT_EQ(protectedPass.rfind("enc1:", 0), 0u);
  const std::string oldKey = ReadFileText(KeyPath());
  WriteFileText(KeyPath(), std::string(32, 'k'));  // another key

  Reload();
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->Pass(), "");
  EXPECT_TRUE(s->PassUnreadable());
  s->SetMaxConn(3);  // saved at once
  s->SetUser("u2");
  s->Save();
  EXPECT_EQ(StoredPass(), protectedPass);

  WriteFileText(KeyPath(), oldKey);
  Reload();
  s = gServerList->Items(0);
  EXPECT_EQ(s->Pass(), "first-pw");
  EXPECT_FALSE(s->PassUnreadable());

  WriteFileText(KeyPath(), std::string(32, 'k'));
  Reload();
  s = gServerList->Items(0);
  s->SetPass("second-pw");
  s->Save();
  EXPECT_NE(StoredPass(), protectedPass);
  Reload();
  EXPECT_EQ(gServerList->Items(0)->Pass(), "second-pw");
}

// A key file that is there is never replaced, also when it cannot be used: a new key
// would make every password stored with the old one unreadable.
TEST_F(PasswordTest, ExistingKeyFileIsNeverReplaced) {
  ASSERT_FALSE(ProtectSecret("x").empty());
  struct stat st {};
  ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = ReadFileText(KeyPath());
  const std::string stored = ProtectSecret("pw");
  std::string clear;

  WriteFileText(KeyPath(), "short");  // damaged
  EXPECT_EQ(ProtectSecret("pw"), "");
  EXPECT_FALSE(UnprotectSecret(stored, clear));
  EXPECT_EQ(ReadFileText(KeyPath()), "short");

  ASSERT_EQ(::unlink(KeyPath().c_str()), 0);
  ASSERT_EQ(::mkdir(KeyPath().c_str(), 0700), 0);  // cannot be read as a file
  EXPECT_EQ(ProtectSecret("pw"), "");
  ASSERT_EQ(::rmdir(KeyPath().c_str()), 0);

  WriteFileText(KeyPath(), key);
  EXPECT_TRUE(UnprotectSecret(stored, clear));
  EXPECT_EQ(clear, "pw");
  const auto log = home.ErrorLogEntries();
  ASSERT_EQ(log.size(), 2u) << "each problem once";
  EXPECT_NE(log[0].find("holds 5 bytes instead of 32; it is left as it is"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("cannot be read"), std::string::npos) << log[1];
}

// A server that wants a password when none can be sent: no "authinfo pass" with an empty
// password; the server shows "Error!" and says why in its log.
TEST_F(PasswordTest, EmptyPasswordIsNeverSent) {
  TFakeNntp fake;
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfNeedsAuth);
  s->SetUser("alice");
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_TRUE(fake.HasCommand("authinfo user alice"));
  EXPECT_FALSE(fake.HasCommand("authinfo pass"));
  EXPECT_EQ(s->State(), kSrvError);
  EXPECT_TRUE(LogHas("News0: The server asks for a password, and none is stored"));
}

}  // namespace
}  // namespace skerry::test
