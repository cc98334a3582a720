// skerry-newsd as a program: options, posting, shutdown by signal, and the
// demo spools it writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <thread>

#include <jpeglib.h>

#include "Demo.h"
#include "LineServer.h"
#include "NewsClient.h"
#include "NntpSession.h"
#include "Spool.h"
#include "decode/Yenc.h"
#include "support/TestFiles.h"

using namespace skerry::newsd;
using skerry::test::TNewsClient;

namespace {

using Clock = std::chrono::steady_clock;

// With a start position of 0, rfind can only match at index 0, so this tests the prefix without
// searching the rest of the string. An empty prefix matches every string.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Runs the program with `args`; stdout and stderr go to the given files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  // The argument array is built before the fork, so the child has nothing left to do but open,
  // dup2 and exec. The pointers refer to the buffers of `program` and `copy`, which must therefore
  // stay alive and unchanged until execv.
  std::vector<char*> argv;
  std::string program = SKERRY_NEWSD_PROGRAM;
  argv.push_back(program.data());
  // execv takes pointers to mutable characters, which a const `args` cannot give, hence the copy.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // Only the child enters this branch. If execv returns, it has failed, and _exit(127) keeps the
  // child from going on to run the tests a second time; Wait then reports 127, the code shells use
  // too.
  if (pid == 0) {
    // O_TRUNC makes each run start with empty files, so a test that reads them sees the output of
    // the latest run only.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code, or -1 when the program has not ended within 30 s (it is then killed).
int Wait(pid_t pid) {
  // The steady clock cannot jump when the system time is set, so the limit stays 30 s.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs. Once it has ended the call reaps it
  // and fills in `status`.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A death by signal becomes 128 plus the signal number, as in a shell: SIGTERM (15) gives 143. A
  // test that expects 0 thus tells an orderly stop from a program the signal simply killed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `dir` is joined without a separator, so it has to end in a slash. Both output files are replaced
// on every call, so read them before the next one.
int RunProgram(const std::vector<std::string>& args, const std::string& dir) {
  return Wait(Spawn(args, dir + "out.txt", dir + "err.txt"));
}

// Polls every 10 ms until the file exists and takes the number in it. After 30 s it gives 0, which
// is never a port one can connect to, so callers can test for it.
uint16_t WaitForPortFile(const std::string& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return static_cast<uint16_t>(std::stoi(skerry::test::ReadFileText(path)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Each test gets a directory of its own, removed again afterwards, so spools, port files and
// captured output never carry over from one test to the next.
class NewsdProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = skerry::test::MakeTempDir("skerry-newsd-"); }
  void TearDown() override { skerry::test::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(NewsdProgram, PostsServesWithLoginAndStopsOnSigterm) {
  ::mkdir((dir_ + "posts").c_str(), 0755);
  // The article file has bare \n line ends, whereas the body read back below must have \r\n, so
  // the test also covers that conversion.
  skerry::test::WriteFileText(dir_ + "posts/a", "From: a@b\nNewsgroups: alt.posted\nSubject: hello (1/1)\n"
                                                "Message-ID: <hello@test>\nLines: 1\n\nhello world\n");
  // Port 0 lets the system choose a free port, which keeps parallel runs from colliding; the port
  // file is how the test learns the number.
  const pid_t pid = Spawn({"--spool", dir_ + "spool", "--post", dir_ + "posts", "--port", "0", "--port-file",
                           dir_ + "port", "--user", "reader", "--pass", "Pa55-word", "--verbose"},
                          dir_ + "out.txt", dir_ + "err.txt");
  const uint16_t port = WaitForPortFile(dir_ + "port");
  ASSERT_NE(port, 0) << skerry::test::ReadFileText(dir_ + "err.txt");
  {
    // This connection only reads its greeting and never logs in. It is there to show that the
    // shutdown also closes a client that has no command in progress.
    TNewsClient idle(port);
    EXPECT_PRED2(StartsWith, idle.Line(), "201 ");
    TNewsClient c(port);
    // The greeting has to be read first, or Cmd would take it for the reply to the first command.
    c.Line();
    // In NNTP, 480 asks for a login, 381 asks for the password and 281 accepts it. The same group
    // command succeeds only after that exchange.
    EXPECT_PRED2(StartsWith, c.Cmd("group alt.posted"), "480 ");
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo user reader"), "381 ");
    EXPECT_PRED2(StartsWith, c.Cmd("authinfo pass Pa55-word"), "281 ");
    // The reply gives count, lowest number, highest number and name: one article, numbered 1.
    EXPECT_EQ(c.Cmd("group alt.posted"), "211 1 1 1 alt.posted");
    // The article is asked for by message-id, so the reply carries 0 in place of an article
    // number.
    EXPECT_EQ(c.Cmd("body <hello@test>"), "222 0 <hello@test> body follows");
    EXPECT_EQ(c.Data(), "hello world\r\n");
    // Stop while both connections are open.
    ::kill(pid, SIGTERM);
    // The closing is checked while both clients still exist; leaving the block first would end the
    // connections from this side and prove nothing.
    EXPECT_TRUE(skerry::test::WaitClosed(c));
    EXPECT_TRUE(skerry::test::WaitClosed(idle));
  }
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = skerry::test::ReadFileText(dir_ + "out.txt");
  const std::string err = skerry::test::ReadFileText(dir_ + "err.txt");
  EXPECT_NE(out.find("posted 1 article(s)"), std::string::npos) << out;
  EXPECT_NE(err.find("authinfo pass ****"), std::string::npos) << err;
  EXPECT_NE(err.find("stopping on SIGTERM"), std::string::npos) << err;
  // Verbose logging records the commands, so the password is looked for in both streams together;
  // the masked form was checked above.
  EXPECT_EQ((out + err).find("Pa55-word"), std::string::npos);
}

// Exit code 2 stands for a wrong combination or value of options, 1 for well-formed options whose
// work then fails, such as a file that cannot be read.
TEST_F(NewsdProgram, ChecksItsOptions) {
  const std::string spool = dir_ + "spool";
  // 70000 is above 65535, the highest TCP port.
  EXPECT_EQ(RunProgram({"--spool", spool, "--port", "70000"}, dir_), 2);
  EXPECT_EQ(RunProgram({"--spool", spool, "--bogus"}, dir_), 2);
  EXPECT_EQ(RunProgram({"--port", "0"}, dir_), 2);  // no spool
  EXPECT_EQ(RunProgram({"--spool", spool, "--user", "u"}, dir_), 2);
  // Without serving or posting there is nothing to do, so this is a usage error; further down
  // --no-serve is accepted together with --post.
  EXPECT_EQ(RunProgram({"--spool", spool, "--no-serve"}, dir_), 2);
  EXPECT_EQ(RunProgram({"--spool", spool, "--auth-file", dir_ + "missing"}, dir_), 1);
  EXPECT_EQ(RunProgram({"--spool", spool, "--port", "0", "--tls-cert", dir_ + "missing.pem", "--tls-key",
                 dir_ + "missing.pem"}, dir_), 1);
  EXPECT_EQ(RunProgram({"--help"}, dir_), 0);
  EXPECT_NE(skerry::test::ReadFileText(dir_ + "out.txt").find("--make-demo DIR"), std::string::npos);

  // --post with --no-serve: the good articles go in, a refusal makes the exit code 1.
  ::mkdir((dir_ + "posts").c_str(), 0755);
  skerry::test::WriteFileText(dir_ + "posts/1", "From: a@b\nNewsgroups: alt.x\nSubject: s\n\nbody\n");
  // The group name contains a slash, and groups are directories in the spool, as the path checked
  // at the end shows. This article must be refused while its neighbour goes in.
  skerry::test::WriteFileText(dir_ + "posts/2", "From: a@b\nNewsgroups: alt/x\nSubject: s\n\nbody\n");
  EXPECT_EQ(RunProgram({"--spool", spool, "--post", dir_ + "posts", "--no-serve"}, dir_), 1);
  EXPECT_NE(skerry::test::ReadFileText(dir_ + "err.txt").find("posts/2"), std::string::npos);
  struct stat st;
  EXPECT_EQ(::stat((spool + "/alt.x/1").c_str(), &st), 0);
}

// ---------------------------------------------------------------------------------------------
// Demo spools, decoded on the test side

std::string Uudecode(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines are handled one at a time; a last line without \r\n runs to the end of the text, and
    // `pos` then lies past the end and stops the loop.
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.rfind("begin ", 0) == 0 || line.empty()) continue;
    if (line == "end") break;
    // The first character holds the number of bytes in the line: 'M' is 77, and 77 - 32 = 45. The
    // mask makes both a space and a backtick (96 - 32 = 64) count as 0.
    const int n = (line[0] - 32) & 63;
    if (n == 0) continue;
    // Characters missing at the end of a line read as zero, so a line whose trailing spaces were
    // stripped still decodes.
    auto v = [&](size_t i) { return i < line.size() ? ((line[i] - 32) & 63) : 0; };
    for (int k = 0, i = 1; k < n; i += 4) {
      // Four 6-bit values make three bytes. "0V%T" has the values 16, 54, 5 and 52 and gives 67,
      // 97 and 116, which is "Cat".
      const int bytes[3] = {(v(i) << 2) | (v(i + 1) >> 4), ((v(i + 1) & 15) << 4) | (v(i + 2) >> 2),
                            ((v(i + 2) & 3) << 6) | v(i + 3)};
      // The test of `k` drops the padding of the last group: a 14-byte line has five groups, or 15
      // bytes, and the last byte is left out.
      for (int b = 0; b < 3 && k < n; ++b, ++k) out += static_cast<char>(bytes[b]);
    }
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (c == '=') break;
    // Line breaks and other characters outside the alphabet are passed over.
    if (v < 0) continue;
    // Old bits are never cleared, they shift out at the top, which is well defined for an unsigned
    // type. For "TW" the values 19 and 22 give 1238 with 12 bits held, and 1238 >> 4 = 77 is 'M'.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The base64 text of a MIME part: after the empty line that follows the
// transfer encoding, up to the closing boundary.
std::string MimeBase64Text(const std::string& body) {
  const size_t cte = body.find("Content-Transfer-Encoding: base64");
  // Searching from the transfer-encoding header skips empty lines that come earlier, such as the
  // one before a text part.
  const size_t start = body.find("\r\n\r\n", cte) + 4;
  // A base64 text contains no '-', so the pattern cannot match inside it. If no boundary follows,
  // as in the first of several parts, the huge length makes substr take everything up to the end.
  return body.substr(start, body.find("\r\n--", start) - start);
}

// Decodes every row and sets `w` and `h` only on success. libjpeg's standard error handler ends
// the process, so a handler that jumps back here replaces it and a bad picture becomes a plain
// false.
bool JpegDecodes(const std::string& data, int& w, int& h) {
  struct TErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  } err{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.mgr);
  // The cast from the library's error pointer to TErr works only because `mgr` is the first
  // member.
  err.mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<TErr*>(info->err)->jump, 1); };
  // setjmp returns 0 when called and 1 when the error handler jumps here. It has to come before
  // the first libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<unsigned char> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  // jpeg_read_scanlines advances output_scanline itself; the same row buffer is reused because the
  // pixels are not looked at.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  w = static_cast<int>(cinfo.output_width);
  h = static_cast<int>(cinfo.output_height);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A PNG whose IDAT inflates to the size its header announces (8-bit RGB).
bool PngIsWhole(const std::string& png) {
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return false;
  // PNG numbers are big-endian. The casts to unsigned char keep bytes from 0x80 up from being
  // sign-extended into the higher bits.
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(png[at]) << 24 |
                                 static_cast<unsigned char>(png[at + 1]) << 16 |
                                 static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
  };
  uint32_t w = 0, h = 0;
  std::string idat;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes besides
  // the data. The 13-byte IHDR starts at 8, so the next chunk starts at 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") w = be32(at + 8), h = be32(at + 12);
    // The compressed stream may be split over several IDAT chunks, which only inflate when joined.
    if (type == "IDAT") idat += png.substr(at + 8, len);
    // The CRC covers the type and the data but not the length, so it starts at offset 4 and runs
    // over len + 4 bytes.
    const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    if (crc != be32(at + 8 + len)) return false;
    at += 12 + len;
  }
  // Each row has one filter byte before its 3 bytes per pixel: 10 by 2 pixels need 2 * 31 = 62
  // bytes.
  std::string raw(static_cast<size_t>(h) * (1 + 3 * w), '\0');
  uLongf rawLen = static_cast<uLongf>(raw.size());
  // uncompress fails when the data needs more room than that, and the comparison of `rawLen`
  // catches data that is too short.
  return w > 0 && ::uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen,
                               reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) == Z_OK &&
         rawLen == raw.size();
}

std::string Shell(const std::string& command) {
  // Returns standard output only. The bytes are appended by count, so zero bytes in decoded
  // pictures survive.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(NewsdProgram, MakeDemoWritesTwoServersWhosePartsDecode) {
  const std::string demo = dir_ + "demo";
  ASSERT_EQ(RunProgram({"--make-demo", demo}, dir_), 0) << skerry::test::ReadFileText(dir_ + "err.txt");
  EXPECT_EQ(RunProgram({"--make-demo", demo}, dir_), 1);  // never written over

  TSpool spool1(demo + "/server1"), spool2(demo + "/server2");
  // Any line that Load reports becomes a test failure.
  spool1.Load([](const std::string& l) { ADD_FAILURE() << l; });
  spool2.Load([](const std::string& l) { ADD_FAILURE() << l; });
  for (const char* g : {"alt.binaries.skerry.demo", "alt.binaries.skerry.pictures"}) {
    ASSERT_TRUE(spool1.FindGroup(g)) << g;
    ASSERT_TRUE(spool2.FindGroup(g)) << g;
  }
  EXPECT_EQ(spool2.FindGroup("alt.binaries.skerry.demo")->Low(), 3001u);  // numbered apart from server 1

  // Fetch every part over NNTP, so that dot-stuffing is part of the round trip.
  TNntpConfig config1, config2;
  // The sessions use the spools through these pointers. Spools and configurations are declared
  // before the servers and so outlive them.
  config1.spool = &spool1;
  config2.spool = &spool2;
  TLineServer server1({}, [&] { return std::make_unique<TNntpSession>(config1); });
  TLineServer server2({}, [&] { return std::make_unique<TNntpSession>(config2); });
  server1.Start();
  server2.Start();
  TNewsClient c1(server1.Port()), c2(server2.Port());
  c1.Line();
  c2.Line();

  bool sawDotLine = false;
  int jpegs = 0, pngs = 0, sets = 0, uu = 0, b64 = 0, yenc = 0, damaged = 0;
  for (const TDemoPosting& d : DemoPostings()) {
    SCOPED_TRACE(d.name + " " + d.subject);
    const int total = static_cast<int>(d.Parts());
    std::string assembled;
    bool complete = true;
    for (int part = 1; part <= total; ++part) {
      const std::string id = "<" + d.idPrefix + "." + std::to_string(part) + "@demo.skerry.invalid>";
      auto expected = [&](bool on, const std::vector<int>& missing) {
        // A part should be present when the server carries the posting at all and does not list
        // that part as missing.
        return on && std::find(missing.begin(), missing.end(), part) == missing.end();
      };
      const bool on1 = expected(d.on1, d.missingOn1), on2 = expected(d.on2, d.missingOn2);
      EXPECT_EQ(spool1.FindMessageId(id).has_value(), on1) << id;
      EXPECT_EQ(spool2.FindMessageId(id).has_value(), on2) << id;
      // A part missing on both servers makes the file incomplete, but the remaining parts are
      // still checked.
      if (!on1 && !on2) {
        complete = false;
        continue;
      }
      TNewsClient& c = on1 ? c1 : c2;
      const TSpool& spool = on1 ? spool1 : spool2;
      const auto loc = spool.FindMessageId(id);
      const TArticleInfo* info = loc->group->Find(loc->number);
      EXPECT_EQ(loc->group->name, d.group);
      EXPECT_NE(info->subject.find("(" + std::to_string(part) + "/" + std::to_string(total) + ")"),
                std::string::npos)
          << info->subject;
      EXPECT_FALSE(info->from.empty());
      EXPECT_FALSE(info->date.empty());
      // Fetches a body in its transmitted form, notes whether a stuffed line occurs, and returns
      // it without the stuffing.
      auto fetch = [&](TNewsClient& from) {
        EXPECT_PRED2(StartsWith, from.Cmd("body " + id), "222 ");
        const std::string raw = from.RawData();
        sawDotLine |= raw.find("\r\n..") != std::string::npos;
        std::string body;
        for (size_t p = 0; p < raw.size();) {  // undo the stuffing
          const size_t eol = raw.find("\r\n", p) + 2;
          // A line that starts with a dot loses exactly one: the start moves on by one and the
          // length shrinks by one, so "..x" becomes ".x".
          body.append(raw, p + (raw[p] == '.'), eol - p - (raw[p] == '.'));
          p = eol;
        }
        return body;
      };
      std::string body = fetch(c);
      EXPECT_EQ(info->lines, std::to_string(std::count(body.begin(), body.end(), '\n')));
      if (d.encoding == TEncoding::kYenc) {
        auto decode = [&](const std::string& text, skerry::TYencPart& y) {
          // yEnc never encodes to fewer bytes than it decodes to, so a buffer as long as the text
          // is large enough; it is cut to the decoded size below.
          std::string out(text.size(), '\0');
          EXPECT_TRUE(skerry::DecodeYencPart(text.data(), text.data() + text.size(), out.data(), y));
          out.resize(static_cast<size_t>(y.decoded));
          return out;
        };
        skerry::TYencPart y;
        std::string bytes = decode(body, y);
        if (on1 && std::find(d.damagedOn1.begin(), d.damagedOn1.end(), part) != d.damagedOn1.end()) {
          // Server 1's copy fails its CRC-32; server 2 has it intact.
          EXPECT_NE(skerry::YencPartProblem(y).find("CRC-32"), std::string::npos) << skerry::YencPartProblem(y);
          ++damaged;
          ASSERT_TRUE(on2);
          // `y` is overwritten as well, so the checks that follow apply to the intact copy.
          bytes = decode(fetch(c2), y);
        }
        EXPECT_EQ(skerry::YencPartProblem(y), "");
        EXPECT_EQ(y.head.name, d.name);
        // A posting in a single part carries no part number, which shows as 0.
        EXPECT_EQ(y.head.part, total > 1 ? part : 0);
        assembled += bytes;
      } else if (d.encoding == TEncoding::kUuencode) {
        // Comparing two conditions checks both directions: the first part has the begin line and
        // no other part does. The next check does the same for the end line.
        EXPECT_EQ(part == 1, StartsWith(body, "begin 644 " + d.name + "\r\n"));
        EXPECT_EQ(part == total, body.size() >= 7 && body.compare(body.size() - 7, 7, "\r\nend\r\n") == 0);
        // Every part but the last holds whole 45-byte lines only, as decoders expect of middle parts.
        if (part < total) {
          // In the first part the walk starts after the begin line. Each step goes to the
          // character after the next \r\n, the length character of a line.
          for (size_t p = part == 1 ? body.find("\r\n") + 2 : 0; p < body.size(); p = body.find("\r\n", p) + 2) {
            ASSERT_EQ(body[p], 'M') << "part " << part << " at " << p;
          }
        }
        assembled += Uudecode(body);
      } else {
        // Each part is decoded on its own with an empty accumulator, so every part but the last
        // must end on a whole group of four characters. Only the first part has MIME headers to
        // skip.
        assembled += Base64Decode(part == 1 ? MimeBase64Text(body) : body);
      }
    }
    if (!complete) {
      // Exactly this posting is allowed to lack parts on both servers; the size and content checks
      // are skipped for it.
      EXPECT_EQ(d.name, "broken.rar");
      continue;
    }
    EXPECT_EQ(assembled.size(), d.data.size());
    EXPECT_TRUE(assembled == d.data);
    (d.encoding == TEncoding::kYenc ? yenc : d.encoding == TEncoding::kUuencode ? uu : b64)++;
    sets += d.subject.find("[1/3]") != std::string::npos;
    int w = 0, h = 0;
    if (d.name.ends_with(".jpg")) jpegs += JpegDecodes(assembled, w, h) && w > 0 && h > 0;
    if (d.name.ends_with(".png")) pngs += PngIsWhole(assembled);
  }
  EXPECT_TRUE(sawDotLine);  // a uuencoded 14-byte line starts with "."
  EXPECT_EQ(jpegs, 5);      // sunset, three holiday pictures, lighthouse
  EXPECT_EQ(pngs, 2);
  EXPECT_EQ(sets, 1);
  EXPECT_GE(uu, 2);
  EXPECT_GE(b64, 3);
  EXPECT_GT(yenc, uu + b64);  // the majority, as on real servers
  EXPECT_EQ(damaged, 1);

  // The system's own decoders agree with the posting side's encoders.
  const auto sunset = spool1.FindMessageId("<sunset.1@demo.skerry.invalid>");
  const auto gradient = spool1.FindMessageId("<gradient.1@demo.skerry.invalid>");
  ASSERT_TRUE(sunset && gradient);
  std::string text;
  std::string_view head, body;
  ASSERT_TRUE(spool1.ReadArticle(*sunset->group, sunset->number, text));
  // `head` and `body` are views into `text`, so the body is written out before the next
  // ReadArticle reuses that string.
  SplitArticle(text, head, body);
  skerry::test::WriteFileText(dir_ + "sunset.uue", std::string(body));
  const std::string viaUudecode = Shell("uudecode -o /dev/stdout " + dir_ + "sunset.uue");
  ASSERT_TRUE(spool1.ReadArticle(*gradient->group, gradient->number, text));
  SplitArticle(text, head, body);
  skerry::test::WriteFileText(dir_ + "gradient.b64", MimeBase64Text(std::string(body)));
  // base64 -d accepts \n but not \r, so the carriage returns are removed first.
  const std::string viaBase64 = Shell("tr -d '\\r' < " + dir_ + "gradient.b64 | base64 -d");
  for (const TDemoPosting& d : DemoPostings()) {
    if (d.name == "sunset.jpg") {
      EXPECT_TRUE(viaUudecode == d.data) << viaUudecode.size() << " " << d.data.size();
    }
    if (d.name == "gradient.png") {
      EXPECT_TRUE(viaBase64 == d.data) << viaBase64.size() << " " << d.data.size();
    }
  }
}

}  // namespace
