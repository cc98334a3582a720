// End to end: binary posts of random files on two news servers (skerry-newsd,
// and two private INN instances when INN is installed), then "skr sync",
// "skr mark --all" and "skr get" over several connections per server; every
// decoded file must equal its original byte for byte and SKR.csv must hold its
// CRC. The posts are yEnc (single and multi-part), uuencoded and base64 MIME;
// server 1 (the preferred one) carries a part of one yEnc file damaged, which
// only server 2 has intact.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Demo.h"
#include "Encoders.h"
#include "support/FreePort.h"
#include "support/TestFiles.h"

#ifndef SKERRY_SKR_PROGRAM
#error "SKERRY_SKR_PROGRAM must name the skr program"
#endif

namespace skerry::test {
namespace {

// The articles' Newsgroups header, the [N\...] section of the settings and the mark command all
// take the group from here, so the three agree.
const char* kGroup = "alt.binaries.test";

// A file that cannot be opened gives an empty string, not an error; the wait for a server's port
// file relies on that. Binary mode keeps the bytes as they are for the comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// ---------------------------------------------------------------- a small posting program

std::string UuLine(std::string_view bytes) {
  // Six bits become one printable character: 45 gives 77, 'M'. Zero becomes a backquote instead of
  // a space, so no line holds spaces that could be trimmed.
  auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::string line(1, enc(static_cast<unsigned>(bytes.size())));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The last group is filled up with zero bytes, so a line has four characters for every three
    // bytes begun. The length character in front counts the real bytes only, which tells a decoder
    // how much to drop.
    unsigned char b[3] = {0, 0, 0};
    for (size_t k = 0; k < 3 && i + k < bytes.size(); ++k) b[k] = static_cast<unsigned char>(bytes[i + k]);
    line += enc(b[0] >> 2);
    line += enc(((b[0] & 3) << 4) | (b[1] >> 4));
    line += enc(((b[1] & 15) << 2) | (b[2] >> 6));
    line += enc(b[2] & 63);
  }
  return line + "\r\n";
}

// Only the last line may be short. A part size that is a multiple of 45 therefore leaves short
// lines to the end of the file, not to the seams between parts.
std::string Uu(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 45) out += UuLine(data.substr(i, 45));
  return out;
}

std::string Base64(std::string_view data) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t v = 0;
    // Missing bytes still shift in as zeros, so the 24 bits keep their layout; the characters they
    // would fill are written as '=' below. One byte left over gives two characters and "==".
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    line += t[(v >> 18) & 63];
    line += t[(v >> 12) & 63];
    line += n > 1 ? t[(v >> 6) & 63] : '=';
    line += n > 2 ? t[v & 63] : '=';
    // 76 characters hold 57 bytes, hence part sizes that are multiples of 57: each part but the
    // last ends on a full line, without padding in the middle of the file.
    if (line.size() == 76) out += line + "\r\n", line.clear();
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

struct TPost {
  std::string id, subject, body;
};

// `extra` must be whole header lines, each with its CRLF, because the empty line that ends the
// headers follows it directly. The Lines header counts the line feeds of the body.
std::string Article(const TPost& p, const std::string& extra = "") {
  size_t lines = 0;
  for (char c : p.body) lines += c == '\n';
  return "From: E2E Poster <poster@e2e.invalid>\r\nNewsgroups: " + std::string(kGroup) + "\r\nSubject: " + p.subject +
         "\r\nMessage-ID: " + p.id + "\r\nLines: " + std::to_string(lines) + "\r\n" + extra + "\r\n" + p.body;
}

enum class TEnc { Uu, Mime, Yenc };

// One original file and how it is posted. Part numbers in the vectors start at 1. The subject must
// contain both %p and %t, since each is replaced without a check that it was found.
struct TFile {
  std::string name, data;
  TEnc enc;
  size_t partSize;  // raw bytes per part (a multiple of 45 or of 57 for uuencode and base64)
  std::vector<int> missingOn1;
  std::string subject;  // %p, %t: part and total
  // Parts server 1 carries damaged; server 2 carries only these parts of the file, intact.
  std::vector<int> damagedOn1 = {};
};

std::vector<std::string> Articles(const TFile& f) {
  // Rounds up: 67493 bytes in parts of 22500 make 3 parts, the last one shorter. A file smaller
  // than its part size becomes a single part.
  const int total = static_cast<int>((f.data.size() + f.partSize - 1) / f.partSize);
  std::vector<std::string> out;
  for (int part = 1; part <= total; ++part) {
    const std::string_view chunk = std::string_view(f.data).substr((part - 1) * f.partSize, f.partSize);
    std::string subject = f.subject;
    for (auto [key, v] : {std::pair<const char*, int>{"%p", part}, {"%t", total}})
      subject.replace(subject.find(key), 2, std::to_string(v));
    // The Message-ID depends on the file name and the part alone, so both servers carry the same
    // post under the same id.
    TPost p{"<" + f.name + "." + std::to_string(part) + "@e2e.invalid>", subject, ""};
    std::string extra;
    if (f.enc == TEnc::Yenc) {
      p.body = newsd::YencBlock(f.data, f.name, (part - 1) * f.partSize, chunk.size(), part, total);
    } else if (f.enc == TEnc::Uu) {
      // The begin line stands in the first part only and the end lines in the last only; a
      // single-part file gets both in one body.
      if (part == 1) p.body = "begin 644 " + f.name + "\r\n";
      p.body += Uu(chunk);
      if (part == total) p.body += "`\r\nend\r\n";
    } else if (part == 1) {
      // Only part 1 has the MIME headers and the file name. Later parts are bare base64 lines, so
      // they can be decoded only as a continuation of part 1.
      extra = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_e2e\"\r\n";
      p.body = "This is a multi-part message in MIME format.\r\n\r\n--=_e2e\r\nContent-Type: application/octet-stream; "
               "name=\"" + f.name + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
               "filename=\"" + f.name + "\"\r\n\r\n" + Base64(chunk) + "\r\n--=_e2e--\r\n";
    } else {
      p.body = Base64(chunk);
    }
    out.push_back(Article(p, extra));
  }
  return out;
}

// The generator is taken by reference and moves on with each call, so the contents of a file
// depend on the sizes of those made before it.
std::string Random(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Sizes avoid a last uu line of 14 bytes (its length character would be a leading dot).
std::vector<TFile> Files() {
  // The fixed seed gives the same files in every run and in both tests, so a failure can be
  // repeated.
  std::mt19937 rng(20240607);
  std::vector<TFile> f;
  f.push_back({"single.bin", Random(rng, 40001), TEnc::Uu, 45000, {}, "e2e - single.bin (%p/%t)"});
  // 7 bytes short of three full parts: the last uu line holds 45 - 7 = 38 bytes. Check this
  // remainder against the rule above when changing a size.
  f.push_back({"multi.bin", Random(rng, 3 * 22500 - 7), TEnc::Uu, 22500, {}, "e2e - multi.bin (%p/%t)"});
  f.push_back({"mime.bin", Random(rng, 30000), TEnc::Mime, 57 * 600, {}, "e2e - mime.bin (%p/%t)"});
  f.push_back({"mimemulti.bin", Random(rng, 57 * 800 + 100), TEnc::Mime, 57 * 400, {}, "e2e - mimemulti.bin (%p/%t)"});
  // Server 1 gets parts 1 and 3 only, so the file can be completed only with part 2 from server 2.
  f.push_back({"gap.bin", Random(rng, 3 * 22500 - 2), TEnc::Uu, 22500, {2}, "e2e - gap.bin (%p/%t)"});
  for (int i = 1; i <= 3; ++i)
    f.push_back({"set" + std::to_string(i) + ".bin", Random(rng, 9000 + 45 * i), TEnc::Uu, 45000, {},
                 "e2e set [" + std::to_string(i) + "/3] - set" + std::to_string(i) + ".bin (%p/%t)"});
  f.push_back({"ysingle.bin", Random(rng, 50001), TEnc::Yenc, 60000, {}, "e2e - \"ysingle.bin\" yEnc (%p/%t)"});
  f.push_back({"ymulti.bin", Random(rng, 4 * 30000 - 123), TEnc::Yenc, 30000, {}, "e2e - \"ymulti.bin\" yEnc (%p/%t)"});
  f.push_back({"yrepair.bin", Random(rng, 3 * 30000 - 55), TEnc::Yenc, 30000, {}, "e2e - \"yrepair.bin\" yEnc (%p/%t)",
               {2}});
  return f;
}

// ---------------------------------------------------------------- servers

bool WaitFor(const std::function<bool()>& pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the deadline, for a condition that came true during the last sleep.
  return pred();
}

// Returns the exit status of the shell, or -1 if it did not end normally, for instance when a
// signal killed it.
int Shell(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Each test starts two servers, adds a command to stops_ for each, feeds them Posts(1) and
// Posts(2), then calls WriteSettings with their ports and finally SyncMarkGetAndCompare.
// Everything but the INN instances lives below root_.
class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("skerry-e2e-");
    home_ = root_ + "/home";
    dl_ = root_ + "/download";
    ASSERT_EQ(Shell("mkdir -p '" + home_ + "' '" + dl_ + "'"), 0);
  }
  void TearDown() override {
    // Runs after a failed assertion in the test body too, so servers already started do not
    // outlive the test. They are stopped before the directory they write to is removed.
    for (const auto& stop : stops_) (void)Shell(stop);
    (void)Shell("rm -rf '" + root_ + "'");
  }

  // The posts of server 1 (missing parts left out, damaged parts damaged) or
  // server 2 (all, but of a file with damaged parts only those).
  std::vector<std::string> Posts(int server) {
    std::vector<std::string> out;
    for (const TFile& f : files_) {
      const auto parts = Articles(f);
      for (size_t i = 0; i < parts.size(); ++i) {
        const int part = static_cast<int>(i) + 1;
        auto in = [&](const std::vector<int>& v) { return std::find(v.begin(), v.end(), part) != v.end(); };
        // Of gap.bin server 1 gets parts 1 and 3, server 2 all three. Of yrepair.bin server 1 gets
        // all three with part 2 damaged, server 2 part 2 alone.
        if (server == 1 && in(f.missingOn1)) continue;
        if (server == 2 && !f.damagedOn1.empty() && !in(f.damagedOn1)) continue;
        out.push_back(server == 1 && in(f.damagedOn1) ? newsd::DamagedArticle(parts[i]) : parts[i]);
      }
    }
    return out;
  }

  void WriteSettings(uint16_t port1, uint16_t port2) {
    // Connect-On-Demand and SKR.csv on top of the defaults of a new group;
    // server 1 has the preference "High", so that a part it carries goes to it first.
    std::ostringstream ini;
    // The section name "One" is the server name that the check of the error log looks for later.
    ini << "[S\\One]\nHost=127.0.0.1\nPort=" << port1 << "\nMaxConn=3\nIntFlags=34\n\n"
        << "[S\\Two]\nHost=localhost\nPort=" << port2 << "\nMaxConn=3\nIntFlags=2\n\n"
        << "[N\\" << kGroup << "]\nFlags=8F140002\nDecodeDir=" << dl_ << "/\n\n";
    WriteAll(home_ + "/SKR.ini", ini.str());
  }

  // Runs the program once with its home directory set for this command only. Returns standard
  // output and error together; the exit status goes to `rc`. Each run overwrites the output file
  // of the one before.
  std::string Skr(const std::string& args, int& rc) {
    const std::string out = root_ + "/skr.out";
    rc = Shell("SKERRY_HOME='" + home_ + "' '" + SKERRY_SKR_PROGRAM + "' " + args + " >'" + out + "' 2>&1");
    return ReadAll(out);
  }

  // The steps are separate runs of the program, so the order matters: mark needs the articles that
  // sync stored, and get needs the marks. A failed ASSERT leaves only this function, which is why
  // the tests call it last.
  void SyncMarkGetAndCompare() {
    int rc;
    std::string out = Skr("sync --timeout 60", rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"servers\": 2"), std::string::npos) << out;
    out = Skr(std::string("mark ") + kGroup + " --all", rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"skipped\": 0"), std::string::npos) << out;
    out = Skr("get --timeout 60", rc);
    // Not an ASSERT: after a failed download the loop below still tells which files differ.
    EXPECT_EQ(rc, 0) << out << ReadAll(home_ + "/errlog.log");
    EXPECT_NE(out.find("\"errors\": 0"), std::string::npos) << out;
    const std::string csv = ReadAll(home_ + "/SKR.csv");
    for (const TFile& f : files_) {
      // Compared inside EXPECT_TRUE, so a failure prints the file name and not the binary
      // contents.
      EXPECT_TRUE(ReadAll(dl_ + "/" + f.name) == f.data) << f.name << " differs from its original";
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08lX",
                    crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
      // Name, size and the CRC as eight upper-case hex digits, computed here from the original.
      // The closing comma makes the CRC match as a whole field.
      const std::string entry = f.name + "," + std::to_string(f.data.size()) + "," + hex + ",";
      EXPECT_NE(csv.find(entry), std::string::npos) << entry << " not in SKR.csv:\n" << csv;
    }
    // The damaged part came from server 1 first and was replaced by server 2's copy.
    const std::string log = ReadAll(home_ + "/errlog.log");
    // The text searched for ends before the CRC values, which are not checked.
    EXPECT_NE(log.find("Part 2 of \"yrepair.bin\" from server \"One\" is damaged: its CRC-32 is "), std::string::npos)
        << log;
    // Nothing is left marked: a second run has nothing to do.
    out = Skr("get --timeout 60", rc);
    EXPECT_NE(out.find("\"downloaded\": 0"), std::string::npos) << out;
  }

  std::vector<TFile> files_ = Files();
  std::string root_, home_, dl_;
  std::vector<std::string> stops_;
};

TEST_F(E2E, SkerryNewsd) {
  uint16_t ports[2];
  for (int i = 1; i <= 2; ++i) {
    const std::string dir = root_ + "/post" + std::to_string(i);
    ASSERT_EQ(Shell("mkdir -p '" + dir + "'"), 0);
    int n = 0;
    for (const std::string& a : Posts(i)) {
      char name[16];
      // Leading zeros make the names sort in posting order.
      std::snprintf(name, sizeof name, "%04d", ++n);
      WriteAll(dir + "/" + name, a);
    }
    const std::string spool = root_ + "/spool" + std::to_string(i), portFile = root_ + "/port" + std::to_string(i);
    const std::string pidFile = root_ + "/pid" + std::to_string(i);
    // The server runs in the background, so status 0 does not yet mean that it is up. Port 0
    // leaves the choice of port to the server, which reports it in the port file.
    ASSERT_EQ(Shell(std::string("'") + SKERRY_NEWSD_PROGRAM + "' --spool '" + spool + "' --post '" + dir +
                  "' --port 0 --port-file '" + portFile + "' >'" + root_ + "/newsd" + std::to_string(i) +
                  ".log' 2>&1 & echo $! >'" + pidFile + "'"),
              0);
    // Added before the wait, so a server that never reports its port is stopped as well. The final
    // "true" hides the error of a process already gone.
    stops_.push_back("kill $(cat '" + pidFile + "') 2>/dev/null; true");
    // Until the file exists and holds a number, atoi gives 0 and the wait goes on.
    ASSERT_TRUE(WaitFor([&] { return std::atoi(ReadAll(portFile).c_str()) > 0; }))
        << ReadAll(root_ + "/newsd" + std::to_string(i) + ".log");
    ports[i - 1] = static_cast<uint16_t>(std::stoi(ReadAll(portFile)));
  }
  WriteSettings(ports[0], ports[1]);
  SyncMarkGetAndCompare();
}

TEST_F(E2E, Inn) {
  if (::geteuid() != 0 || ::access("/usr/lib/news/bin/innd", X_OK) != 0)
    GTEST_SKIP() << "INN is not installed here (tests/support/deps-inn.sh installs it)";
  uint16_t ports[2];
  for (int i = 1; i <= 2; ++i) {
    // Outside root_, so TearDown's removal of root_ does not cover it. The process id keeps test
    // runs at the same time apart, the index the two instances.
    const std::string dir = "/tmp/skerry-e2e-inn-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    ports[i - 1] = FreeFixedPort();
    // The instance needs two different ports; a repeated number is drawn again.
    uint16_t authPort = FreeFixedPort();
    while (authPort == ports[i - 1]) authPort = FreeFixedPort();
    const std::string script = std::string(SKERRY_TEST_SUPPORT_DIR) + "/inn-instance.sh";
    ASSERT_EQ(Shell(script + " start " + dir + " " + std::to_string(ports[i - 1]) + " " + std::to_string(authPort) +
                  " e2euser e2e-Pass-1"),
              0);
    stops_.push_back(script + " stop " + dir);
    // Posted with INN's own client, in posting order.
    int n = 0;
    for (const std::string& a : Posts(i)) {
      const std::string file = root_ + "/inn" + std::to_string(i) + "-" + std::to_string(++n);
      // Dropping every CR loses no file data: yEnc escapes that byte, and uuencode and base64 do
      // not produce it.
      std::string lf;  // inews reads a local file: plain line ends
      for (char c : a)
        if (c != '\r') lf += c;
      WriteAll(file, lf);
      // With -h the input already begins with its headers, so the Message-ID made above is kept.
      // The posts go in one by one, and the first one refused ends the test.
      ASSERT_EQ(Shell("NNTPSERVER=127.0.0.1 /usr/lib/news/bin/inews -h -p " + std::to_string(ports[i - 1]) + " <'" + file + "'"), 0);
    }
  }
  WriteSettings(ports[0], ports[1]);
  SyncMarkGetAndCompare();
}

}  // namespace
}  // namespace skerry::test
