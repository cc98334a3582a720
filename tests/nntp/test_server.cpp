// Server settings, scheduling bookkeeping without network, texts and helpers.

#include <netdb.h>

#include <cerrno>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "nntp/NntpDate.h"
#include "nntp/PasswordStore.h"
#include "nntp/Transport.h"
#include "NntpFixture.h"

namespace skerry::test {
namespace {

// Takes server settings from SKR.ini through gServerList into TServer objects and back, and drives
// their states, traffic figures, log and status texts by hand. A typical test writes the ini file,
// calls Reload, changes a server through its setters and compares the object with what gTIni or
// the file then holds. After each Reload the server is fetched again from gServerList, not reached
// through an older pointer. AddServer(119) just sets a port here: no test starts a connection. The
// last two tests check plain conversion functions and need no fixture.
class ServerSettings : public NntpTest {
 protected:
  void Reload() { ReloadSettings(); }
};

// The file order is b, Other, A, but the list must come out as A, b. Only sections whose name
// begins with "S\" become servers, so [Other] does not count. FindByHost compares the host with
// its exact case.
TEST_F(ServerSettings, SortedByNameAndDefaultsOfAHostOnlySection) {
  home.Write("SKR.ini", "[S\\b]\r\nHost=news.b\r\n[Other]\r\nX=1\r\n[S\\A]\r\nHost=news.a\r\n");
  Reload();
  ASSERT_EQ(gServerList->Count(), 2);
  TServer* a = gServerList->Items(0);
  EXPECT_EQ(a->Name(), "A");
  EXPECT_EQ(gServerList->Items(1)->Name(), "b");
  EXPECT_EQ(gServerList->Items(1)->Index, 1);
  EXPECT_EQ(a->Port(), 119);
  EXPECT_EQ(a->RetryPeriod(), 1);
  EXPECT_EQ(a->HdrCnt(), 250000);
  EXPECT_EQ(a->MaxConn(), 1);
  EXPECT_EQ(a->IntFlags(), kSfAlways);
  EXPECT_EQ(gServerList->FindByHost("news.b"), gServerList->Items(1));
  EXPECT_EQ(gServerList->FindByHost("NEWS.B"), nullptr);

  a->SetPort(120);
  a->SetPort(119);  // changed, but every value is the default again
  a->Save();
  // Port is absent because a value equal to its default is not written. IntFlags is written even
  // though kSfAlways is also what a section without that key yields.
  EXPECT_EQ(gTIni->ReadSectionKeys("S\\A"), (std::vector<std::string>{"Host", "IntFlags"}));
}

TEST_F(ServerSettings, OldFlagsKeyRenameAndNewServerWithoutHost) {
  home.Write("SKR.ini", "[S\\Old]\r\nHost=h\r\nFlags=0900\r\nUser=u\r\n");
  Reload();
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->IntFlags(), kSfNeedsAuth | kSfAutoRetry);
  EXPECT_EQ(s->User(), "u");

  // Renaming drops the old section immediately, while the new one is written by Save. Between the
  // two steps the ini has no section for this server and its settings exist in the object alone.
  s->SetName("New");
  EXPECT_FALSE(gTIni->SectionExists("S\\Old"));  // at once
  EXPECT_FALSE(gTIni->SectionExists("S\\New"));  // at the next save
  s->Save();
  EXPECT_TRUE(gTIni->SectionExists("S\\New"));
  EXPECT_EQ(gTIni->ReadInteger("S\\New", "IntFlags", 0), kSfNeedsAuth | kSfAutoRetry);
  // The save has replaced the old "Flags" key with "IntFlags", so a later load no longer depends
  // on the conversion.
  EXPECT_FALSE(gTIni->ValueExists("S\\New", "Flags"));

  TServer* fresh = gServerList->AddServer();
  EXPECT_EQ(fresh->Name(), "Unnamed");
  EXPECT_EQ(fresh->IntFlags(), kSfAlways);  // no dial-up connection on this platform
  fresh->SetMaxConn(4);                     // saved at once, but not without a host
  EXPECT_FALSE(gTIni->SectionExists("S\\Unnamed"));
}

TEST_F(ServerSettings, PasswordIsStoredProtectedAndOldClearValueIsRewritten) {
  home.Write("SKR.ini", "[S\\Old]\r\nHost=h\r\nIntFlags=1\r\nUser=u\r\nPass=clear-pw-123\r\n");
  Reload();
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->Pass(), "clear-pw-123");
  // home.Read looks at the file itself, so pending ini changes are written out first.
  gTIni->UpdateFile();
  const std::string ini = home.Read("SKR.ini");
  EXPECT_EQ(ini.find("clear-pw-123"), std::string::npos);
  EXPECT_NE(ini.find("Pass=enc1:"), std::string::npos);

  s->SetPass("n3w");
  s->Save();
  Reload();
  EXPECT_EQ(gServerList->Items(0)->Pass(), "n3w");
  EXPECT_EQ(home.Read("SKR.ini").find("n3w"), std::string::npos);

  // Two protections of the same password differ (random nonce); a damaged value is refused.
  EXPECT_NE(ProtectSecret("x"), ProtectSecret("x"));
  std::string clear;
  std::string bad = ProtectSecret("abc");
  // The random nonce makes this character differ from run to run. The conditional guarantees a
  // real change: an 'A' becomes 'B', anything else becomes 'A'.
  bad[20] = bad[20] == 'A' ? 'B' : 'A';  // inside the ciphertext
  EXPECT_FALSE(UnprotectSecret(bad, clear));
  EXPECT_EQ(clear, "");
}

TEST_F(ServerSettings, TlsFlagMovesTheDefaultPortAndPinIsWrittenOnlyWhenSet) {
  TServer* s = AddServer(119);
  // Port 119 is the default without TLS, so setting the flag moves it to 563. As 563 is then the
  // default, Save writes no Port key, and loading must derive 563 from the stored flag again.
  s->SetFlag(kSfUseTls, true);
  EXPECT_EQ(s->Port(), 563);
  s->Save();
  EXPECT_FALSE(gTIni->ValueExists("S\\News0", "Port"));
  EXPECT_FALSE(gTIni->ValueExists("S\\News0", "CertSHA256"));
  s->SetCertSHA256("ab:cd");
  s->Save();
  EXPECT_EQ(gTIni->ReadString("S\\News0", "CertSHA256", ""), "ab:cd");
  Reload();
  EXPECT_EQ(gServerList->Items(0)->Port(), 563);
  gServerList->Items(0)->SetFlag(kSfUseTls, false);
  EXPECT_EQ(gServerList->Items(0)->Port(), 119);

  const std::string hex(64, 'a');
  std::string colons;
  // Builds 32 pairs joined by 31 colons; the first pair gets no colon in front.
  for (size_t i = 0; i < 64; i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  EXPECT_EQ(TTransport::NormalizeFingerprint(hex), std::string(64, 'A'));
  EXPECT_EQ(TTransport::NormalizeFingerprint(colons), std::string(64, 'A'));
  // In order: 63 digits, 65 digits, 64 digits with a colon after the first one, two characters
  // that are not hexadecimal, and a leading colon. The result for a malformed fingerprint is an
  // empty string.
  for (const std::string& bad : std::vector<std::string>{hex.substr(1), hex + "0", "a:" + hex.substr(1), hex.substr(0, 62) + "zz", ":" + hex})
    EXPECT_EQ(TTransport::NormalizeFingerprint(bad), "") << bad;
}

TEST_F(ServerSettings, ErrorStateEndsWhenConnectionSettingsChange) {
  TServer* s = AddServer(119);
  s->SetState(kSrvError);
  s->SetUser("u");
  EXPECT_EQ(s->State(), kSrvNotConnected);
  s->SetState(kSrvError);
  s->SetUser("u");  // the same value changes nothing
  EXPECT_EQ(s->State(), kSrvError);
}

TEST_F(ServerSettings, SpeedPreferenceAndServerSets) {
  TServer* a = AddServer(119);
  TServer* b = AddServer(119, kSfAlways | kSfPrefHigh);
  // The first call just sets the starting time of 1000 ms. After the second call 2 s are measured,
  // which is too little, so Speed still reports its initial 10000.
  a->AddTraffic(0, 1000);
  a->AddTraffic(50'000'000, 3000);  // 2 s of data
  EXPECT_EQ(a->Speed(), 10000);
  a->AddTraffic(1'000'000, 11000);  // 10 s active in all
  // The 10000 ms are divided by 1024 as integers, giving 9, so Speed is 51000000 / 9 = 5666666.
  // KBPerSec keeps the fraction and yields about 4980.5.
  EXPECT_EQ(a->Speed(), static_cast<int32_t>(51'000'000 / (10000 / 1024)));
  EXPECT_NEAR(a->KBPerSec(), 51'000'000 / 10240.0, 0.01);
  EXPECT_EQ(b->Speed(), 10000);
  // The result is a bit set by server index: a is bit 0 and b is bit 1. No server is faster than
  // a, while b, still at 10000, sees a as faster.
  EXPECT_EQ(gServerList->FasterServers(a), 0u);
  EXPECT_EQ(gServerList->FasterServers(b), 1u);
  b->SetState(kSrvConnected);
  EXPECT_EQ(b->Preference(), 2);
  EXPECT_EQ(gServerList->PreferredServers(a), 2u);
  EXPECT_EQ(gServerList->PreferredServers(b), 0u);
  b->SetState(kSrvNotConnected);
  // 40 GB in 10 s (many connections on a fast link): faster than anything, not a
  // wrapped negative number that ranks it slowest.
  b->AddTraffic(0, 1000);
  // 40000000000 bytes / 9 is about 4.4 billion, beyond the 2147483647 that an int32_t holds, so
  // the speed must stop at that limit.
  for (int i = 1; i <= 10; ++i) b->AddTraffic(4'000'000'000u, 1000 + i * 1000);
  EXPECT_EQ(b->Speed(), INT32_MAX);
  EXPECT_EQ(gServerList->FasterServers(a), 2u);
}

TEST_F(ServerSettings, PauseAndResume) {
  TServer* a = AddServer(119);
  static int dispatched;
  // The counter is static so that the hook can use it without a capture, and therefore has to be
  // reset for every run of the test.
  dispatched = 0;
  gDispatchHook = [] { ++dispatched; };
  EXPECT_TRUE(a->CanConnect());
  gServerList->DisconnectAll();
  EXPECT_EQ(a->State(), kSrvDisconnected);
  EXPECT_FALSE(a->CanConnect());
  // A paused server still counts as available although it may not connect. Resume lifts the pause
  // and calls the dispatcher once, so that waiting work starts again.
  EXPECT_TRUE(a->IsAvailable());
  gServerList->Resume();
  EXPECT_EQ(a->State(), kSrvNotConnected);
  EXPECT_EQ(dispatched, 1);
}

TEST_F(ServerSettings, DeleteServerRenumbersAndTellsTheNewsgroupList) {
  AddServer(119)->Save();
  TServer* b = AddServer(119);
  b->Save();
  static std::vector<int> removed;
  removed.clear();
  // The hook receives the index the server had in the list. b then moves from 1 to 0, so anything
  // stored by server index has to be adjusted at this moment.
  gServerRemovedHook = [](int index) { removed.push_back(index); };
  gServerList->DeleteServer(gServerList->Items(0));
  gServerRemovedHook = nullptr;
  EXPECT_EQ(removed, std::vector<int>{0});
  EXPECT_EQ(b->Index, 0);
  EXPECT_FALSE(gTIni->SectionExists("S\\News0"));
}

TEST_F(ServerSettings, LogKeepsTheLast4096Characters) {
  TServer* s = AddServer(119);
  // These lines come to 4890 characters with their line ends, enough to pass the limit and force
  // old lines out.
  for (int i = 0; i < 500; ++i) s->Log("line " + std::to_string(i));
  const std::string log = s->LogText();
  EXPECT_LE(log.size(), 4096u + 200);  // one line is dropped per line added beyond the limit
  EXPECT_EQ(log.rfind("line 499\r\n"), log.size() - 10);
  EXPECT_EQ(log.rfind("line ", 0), 0u);  // starts at a whole line
}

TEST_F(ServerSettings, StatusTextsOfAConnectionRecord) {
  TServer* server = AddServer(119);
  server->SetName("News");
  TConnStatus& r = gConnStatus[7];
  r.Server = server;
  // Letter B appears in the status line as "[B]", while letter A further down leaves the bare
  // server name.
  r.Letter = 'B';
  r.State = kCsHeaders;
  r.CountDone = 1200;
  r.TotalExpected = 5000;
  EXPECT_EQ(StatusLine(7), "News[B]: 1200 of 5000 rows...");
  EXPECT_EQ(ProgressLabel(7), "Lines received:");
  r.Letter = 'A';
  r.State = kCsArticle;
  r.CountDone = 4096;
  r.TotalExpected = 10240;
  r.SetItemDescription("file.rar");
  EXPECT_EQ(StatusLine(7), "News: 4K of 10K (file.rar)...");
  EXPECT_EQ(StateText(7), "Receiving article  file.rar");
  EXPECT_EQ(ProgressText(7), "4096 of 10240 bytes ...");
  EXPECT_EQ(ProgressLabel(7), "Bytes received");
  r.State = kCsReady;
  EXPECT_EQ(StatusLine(7), "News: Ready");
  EXPECT_EQ(ProgressText(7), "");
  // The status table is global, so the record must not keep pointing to this test's server.
  r.Wipe();
  EXPECT_EQ(r.Server.load(), nullptr);
}

TEST(ConnectionTexts, SocketErrorsAndTheirMapping) {
  EXPECT_EQ(SocketErrorText(10061).rfind("Error \"WSAECONNREFUSED (Connection refused)\" ", 0), 0u);
  EXPECT_EQ(SocketErrorName(11001), "WSAHOST_NOT_FOUND (Host not found)");
  EXPECT_EQ(SocketErrorName(12345), "Unknown error (12345)");
  EXPECT_EQ(SocketCodeFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(SocketCodeFromErrno(ETIMEDOUT), 10060);
  EXPECT_EQ(SocketCodeFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(SocketCodeFromErrno(EPIPE), 10053);
  // The second argument is an errno value. It decides the result for EAI_SYSTEM, where the
  // resolver reports that the cause is in errno.
  EXPECT_EQ(SocketCodeFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(SocketCodeFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(SocketCodeFromResolver(EAI_SYSTEM, ENETUNREACH), 10051);
}

TEST(NntpDates, NewgroupsFormsAndRoundTrip) {
  const TDateTime d = EncodeDateTime({2001, 12, 21, 14, 5, 33});
  EXPECT_EQ(NewgroupsDateText(d, true), "20011221 140533");
  EXPECT_EQ(NewgroupsDateText(d, false), "011221 140533");
  // A TDateTime counts days from 30 December 1899, with the time of day as the fraction: noon on 1
  // January 2000 is 36526.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2000, 1, 1, 12, 0, 0}), 36526.5);
  // A second is 1/86400 of a day and has no exact binary fraction, so decoding must round: cutting
  // off could turn 59 seconds into 58.
  const TDateParts p = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 59}));
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second}),
            std::vector<int>({2024, 2, 29, 23, 59, 59}));
}

}  // namespace
}  // namespace skerry::test
