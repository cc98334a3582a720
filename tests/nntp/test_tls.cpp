// NNTPS: certificate checks against the CA store, pinning, and failures.

#include <cstdlib>

#include "NntpFixture.h"
#include "nntp/ServerEdit.h"

namespace skerry::test {
namespace {

using TlsTest = NntpTest;

TEST_F(TlsTest, TrustedCertificateReachesReady) {
  const TTestCert cert = MakeTestCertificate(home.Dir());
  ::setenv("SSL_CERT_FILE", cert.certFile.c_str(), 1);  // the test's CA store
  TFakeNntp fake(&cert);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    TServer* s = AddServer(fake.Port(), kSfAlways | kSfUseTls, host);
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    gServerList->DeleteServer(s);
  }
}

struct TTlsFailure {
  bool trustCert;
  const char* certName;
  const char* pin;  // "" = none, "*" = the right one
  const char* expected;
};

TEST_F(TlsTest, VerificationFailuresEndTheConnectionWithoutRetry) {
  const TTlsFailure cases[] = {
      {false, "localhost", "", "TLS handshake failed: certificate verify failed (self-signed certificate)"},
      {true, "other.invalid", "", "TLS handshake failed: certificate verify failed (hostname mismatch)"},
      {false, "localhost", "00:11", "TLS handshake failed: CertSHA256 is not a SHA-256 fingerprint"},
      {false, "localhost", "0000000000000000000000000000000000000000000000000000000000000000",
       "TLS handshake failed: certificate verify failed (self-signed certificate)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const TTestCert cert = MakeTestCertificate(home.Dir(), c.certName);
    if (c.trustCert)
      ::setenv("SSL_CERT_FILE", cert.certFile.c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    TFakeNntp fake(&cert);
    TServer* s = AddServer(fake.Port(), kSfAlways | kSfUseTls, "localhost");
    s->SetCertSHA256(c.pin);
    s->StartConnection();
    ASSERT_TRUE(WaitClosed(s));
    EXPECT_TRUE(LogHas("News" + std::to_string(n) + ": " + c.expected));
    EXPECT_EQ(s->State(), kSrvError);
    // A certificate that could not be verified is kept for the user to look at.
    const TCertDetails seen = s->RejectedCertificate();
    if (std::string(c.pin) == "00:11") {
      EXPECT_EQ(seen.sha256, "");
    } else {
      EXPECT_EQ(seen.sha256, cert.sha256);
      EXPECT_EQ(seen.subject, std::string("CN=") + c.certName);
      EXPECT_EQ(seen.issuer, seen.subject) << "self-signed";
    }
    // One attempt only. A pin that is not a fingerprint fails before the
    // handshake, so the fake server may accept the socket after the client has
    // given up: wait for that, and count the attempts in the connection log.
    EXPECT_TRUE(RunUntil([&] { return fake.Connections() >= 1; }));
    EXPECT_EQ(fake.Connections(), 1);
    EXPECT_EQ(LogCount("News" + std::to_string(n) + "[A]: Connecting to "), 1);
    ++n;
  }
}

TEST_F(TlsTest, PinnedCertificateIsAcceptedWhateverItsChainAndName) {
  const TTestCert cert = MakeTestCertificate(home.Dir(), "other.invalid");
  TFakeNntp fake(&cert);
  // Lower case with colons between the byte pairs.
  std::string pin;
  for (size_t i = 0; i < cert.sha256.size(); i += 2) {
    if (i) pin += ':';
    pin += static_cast<char>(std::tolower(cert.sha256[i]));
    pin += static_cast<char>(std::tolower(cert.sha256[i + 1]));
  }
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfUseTls, "localhost");
  s->SetCertSHA256(pin);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  EXPECT_EQ(fake.Commands()[0], "mode reader");
}

TEST_F(TlsTest, TrustingTheRejectedCertificatePinsItAndTheNextConnectionWorks) {
  ::unsetenv("SSL_CERT_FILE");
  const TTestCert cert = MakeTestCertificate(home.Dir());
  TFakeNntp fake(&cert);
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfUseTls, "localhost");
  EXPECT_FALSE(TrustRejectedCertificate(*s));
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  ASSERT_TRUE(TrustRejectedCertificate(*s));
  EXPECT_EQ(s->CertSHA256(), cert.sha256);
  EXPECT_EQ(s->RejectedCertificate().sha256, "");
  EXPECT_EQ(s->State(), kSrvNotConnected) << "a new pin makes the server usable again";
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
}

TEST_F(TlsTest, PlainServerOnATlsConnectionFailsClearly) {
  TFakeNntp fake;  // speaks plain NNTP
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfUseTls);
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_TRUE(LogHas("News0: TLS handshake failed: "));
}

}  // namespace
}  // namespace skerry::test
