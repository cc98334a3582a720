// The editing rules shared by the configuration window and "skr server".

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "groups/Group.h"
#include "nntp/ServerEdit.h"
#include "NntpFixture.h"

namespace skerry::test {
namespace {

// Feeds raw user input to the editing functions and checks what reaches the server object and the
// ini file. Bad numbers in text fields fall back to a default, while bad names, hosts, pins,
// credentials and connection counts are refused with a message and leave the stored value alone.
// Create makes a server through CreateServer, the SetServer functions change it, and CommitServer
// saves it. The last test covers when servers may be added or removed at all.
class ServerEdit : public NntpTest {
 protected:
  // A fatal ASSERT cannot be used in a function that returns a value, so after a failed creation
  // the caller receives null.
  TServer* Create() {
    std::string why;
    TServer* s = CreateServer(why);
    EXPECT_NE(s, nullptr) << why;
    return s;
  }
  std::string message;
};

TEST(ServerEditNumbers, TextFieldsFallBackWhenNotANumberInRange) {
  struct {
    const char* text;
    bool tls;
    uint16_t port;
  } ports[] = {{"abc", false, 119}, {"abc", true, 563}, {" 8119 ", false, 8119}, {"0", false, 119},
               {"70000", true, 563}, {"-5", false, 119},  {"", false, 119},       {"12x", false, 119}};
  // Blanks around a number are ignored, but "12x" is not read as 12. 70000 exceeds 16 bits and
  // must fall back to the default instead of wrapping to 4464.
  for (const auto& c : ports) EXPECT_EQ(PortFromText(c.text, c.tls), c.port) << '"' << c.text << '"';
  EXPECT_EQ(RetryPeriodFromText("x"), 1);
  EXPECT_EQ(RetryPeriodFromText("30"), 30);
  EXPECT_EQ(RetryPeriodFromText("-1"), 1);
  EXPECT_EQ(HdrCntFromText("many"), 250000);
  EXPECT_EQ(HdrCntFromText("0"), 250000);
  EXPECT_EQ(HdrCntFromText("5000"), 5000);
  // This number does not fit into 32 bits; it must give the default, not a truncated count.
  EXPECT_EQ(HdrCntFromText("99999999999"), 250000);
}

TEST_F(ServerEdit, CertificatePinIsNormalisedOrRefusedWithoutBeingStored) {
  TServer* s = Create();
  const std::string pin(64, 'A');
  std::string colons;
  for (size_t i = 0; i < 64; i += 2) colons += std::string(i ? ":" : "") + "aa";
  ASSERT_TRUE(SetServerCertPin(*s, colons, message)) << message;
  // The pin is stored in one form, 64 upper-case digits without colons, however it was typed.
  EXPECT_EQ(s->CertSHA256(), pin);
  for (const char* bad : {"abc", "AA:AA", "ZZ", "A:AAA"}) {
    EXPECT_FALSE(SetServerCertPin(*s, bad, message)) << bad;
    EXPECT_EQ(message, kCertPinRefusal);
    EXPECT_EQ(s->CertSHA256(), pin) << "a refused pin leaves the stored one";
  }
  EXPECT_FALSE(SetServerCertPin(*s, std::string(63, 'a'), message));
  // 66 digits form whole pairs, so an even count alone is not enough: the length must be exactly
  // 64.
  EXPECT_FALSE(SetServerCertPin(*s, std::string(66, 'a'), message));
  // Blank text is no malformed pin: it succeeds and removes the stored one.
  EXPECT_TRUE(SetServerCertPin(*s, "  ", message));
  EXPECT_EQ(s->CertSHA256(), "");
}

TEST_F(ServerEdit, NewServersGetNamesOfTheirOwnAndNamesAreChecked) {
  home.Write("SKR.ini", "[S\\Unnamed]\r\nHost=old.example\r\n");
  ReloadSettings();
  TServer* fresh = Create();
  // "Unnamed" is taken by the loaded server, so numbering starts at 2. A second server with that
  // name would share its ini section and overwrite it.
  EXPECT_EQ(fresh->Name(), "Unnamed 2");
  EXPECT_EQ(Create()->Name(), "Unnamed 3");
  EXPECT_TRUE(gTIni->SectionExists("S\\Unnamed")) << "naming a new server leaves the other server's section";

  struct {
    const char* name;
    const char* refusal;
  } cases[] = {{"", "A server needs a name."},
               {"a]b", "A server name cannot contain \"]\" or control characters."},
               {"a\tb", "A server name cannot contain \"]\" or control characters."},
               {" a", "A server name cannot begin or end with a blank."},
               {"UNNAMED", "Another server is already named \"Unnamed\"."}};
  for (const auto& c : cases) {
    EXPECT_FALSE(SetServerName(*fresh, c.name, message)) << c.name;
    EXPECT_EQ(message, c.refusal);
    EXPECT_EQ(fresh->Name(), "Unnamed 2");
  }
  // The check for duplicates has to skip the server being renamed, or changing just the case of
  // its name would be refused.
  EXPECT_TRUE(SetServerName(*fresh, "UNNAMED 2", message)) << "its own name in another case";
  EXPECT_TRUE(SetServerName(*fresh, "My news", message));
  ASSERT_TRUE(SetServerHost(*fresh, "news.example", message));
  EXPECT_FALSE(SetServerHost(*fresh, "news example", message));
  EXPECT_EQ(fresh->Host(), "news.example");
  CommitServer(*fresh);
  EXPECT_EQ(gTIni->ReadString("S\\My news", "Host", ""), "news.example");
  EXPECT_EQ(gTIni->ReadString("S\\Unnamed", "Host", ""), "old.example");
}

TEST_F(ServerEdit, TlsMovesOnlyADefaultPort) {
  TServer* s = Create();
  SetServerTls(*s, true);
  EXPECT_EQ(s->Port(), 563);
  EXPECT_TRUE(s->HasFlag(kSfUseTls));
  SetServerTls(*s, false);
  EXPECT_EQ(s->Port(), 119);
  // 8119 is the default neither with nor without TLS, so it counts as the user's choice and
  // survives the switch.
  SetServerPortText(*s, "8119");
  SetServerTls(*s, true);
  EXPECT_EQ(s->Port(), 8119);
  SetServerPortText(*s, "abc");
  EXPECT_EQ(s->Port(), 563) << "with TLS a port that is not a number falls back to 563";
}

TEST_F(ServerEdit, ConnectionCountFromOneToFiftyAndOldValuesKept) {
  home.Write("SKR.ini", "[S\\Big]\r\nHost=h\r\nMaxConn=80\r\n");
  ReloadSettings();
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->MaxConn(), 80);
  // The limit of 50 applies to new input. The 80 loaded from the file stays in force, also after
  // refused changes.
  for (int64_t bad : {0, 51, -3}) {
    EXPECT_FALSE(SetServerConnections(*s, bad, message)) << bad;
    EXPECT_EQ(message, "The number of connections must be between 1 and 50.");
  }
  EXPECT_EQ(s->MaxConn(), 80);
  EXPECT_TRUE(SetServerConnections(*s, 50, message));
  // There is no CommitServer call here: this setter saves at once.
  EXPECT_EQ(gTIni->ReadInteger("S\\Big", "MaxConn", 0), 50);
}

TEST_F(ServerEdit, CredentialsRefuseLineBreaksAndThePasswordIsStoredProtected) {
  TServer* s = Create();
  SetServerHost(*s, "h", message);
  s->SetFlag(kSfNeedsAuth, true);
  // NNTP commands end at a line break, so the server would read "quit" as a command of its own.
  EXPECT_FALSE(SetServerUser(*s, "me\r\nquit", message));
  // The explicit length of 3 keeps the null byte in the string; without it the text would end
  // after "p" and test nothing.
  EXPECT_FALSE(SetServerPassword(*s, std::string("p\0w", 3), message));
  EXPECT_FALSE(SetServerPassword(*s, "pw\nquit", message));
  EXPECT_EQ(s->Pass(), "");
  ASSERT_TRUE(SetServerUser(*s, "me", message));
  ASSERT_TRUE(SetServerPassword(*s, "hunter2 secret", message));
  CommitServer(*s);
  EXPECT_EQ(home.Read("SKR.ini").find("hunter2"), std::string::npos);
  ReloadSettings();
  EXPECT_EQ(gServerList->Items(0)->Pass(), "hunter2 secret");
}

TEST_F(ServerEdit, AddingAndRemovingRefusedWhileAListIsOpenOrAtThirtyServers) {
  TArtListList registry;
  // The global points to a local object, so it is set back to null before the test returns.
  gArtListList = &registry;
  TServer* s = Create();
  TGroup group;
  group.Name = "alt.test";
  struct : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TArtList* list = registry.Open(&group, &window);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(CreateServer(message), nullptr);
  EXPECT_EQ(message, kServersInUseRefusal);
  EXPECT_FALSE(RemoveServer(s, message));
  EXPECT_EQ(gServerList->Count(), 1);
  // The list's threads must finish before its window is removed. The registry then drops the list
  // a little later, which lifts the refusal.
  RunUntil([&] { return list->ThreadCount() == 0; });
  list->RemoveWindow(&window);
  RunUntil([&] { return registry.Count() == 0; });

  EXPECT_TRUE(RemoveServer(s, message)) << message;
  EXPECT_EQ(gServerList->Count(), 0);
  // No server is left at this point, so the loop fills the list exactly to its limit and the next
  // creation must fail.
  for (int i = 0; i < kMaxUserServers; ++i) ASSERT_NE(CreateServer(message), nullptr) << message;
  EXPECT_EQ(CreateServer(message), nullptr);
  EXPECT_EQ(message, kTooManyServersRefusal);
  gArtListList = nullptr;
}

}  // namespace
}  // namespace skerry::test
