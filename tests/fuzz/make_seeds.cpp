// Writes the seed corpora of the harnesses with the project's own writers: the
// article list's cache writer, the newsgroup list, the compiled pattern files,
// the settings file and the password store, the decoder's SKR.csv, the demo
// server's encoders and its NNTP dialogue for articles, answers and sessions.
//
//   fuzz_make_seeds <corpus directory>     (tests/fuzz/corpus)
//
// (A harness added later may take only its own seeds from a new run.)
//
// Every seed stays small (a few KB); the files are named after what they hold.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Encoders.h"
#include "NntpSession.h"
#include "Spool.h"
#include "SubjectCorpus.h"
#include "articles/ArtList.h"
#include "decode/PostingSite.h"
#include "filters/Matcher.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/PasswordStore.h"
#include "nntp/Server.h"
#include "platform/Files.h"
#include "support/FuzzHome.h"
#include "../pipeline/DriveDbWriter.h"

using namespace skerry;

namespace {

// The corpus directory from the command line. main sets it before the first seed is made, since
// Seed puts it in front of each path.
std::string gOut;

// The seed ends up in a directory named after its harness: harness "yenc" and name "single" give
// <gOut>/yenc/single.
void Seed(const std::string& harness, const std::string& name, const std::string& bytes) {
  const std::string dir = gOut + "/" + harness + "/";
  MakeDirectories(dir);
  fuzz::WriteFile(dir + name, bytes);
}

// Puts the byte 0x1e between the pieces, not before the first or after the last, so two pieces
// have one separator. Nothing is escaped: a piece that holds 0x1e itself would read as two.
std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) out += (i ? "\x1e" : "") + pieces[i];
  return out;
}

// ---- the demo server's dialogue over a small spool

class TNewsd {
 public:
  TNewsd() : spool_(fuzz::THome::Get().Path("seed-spool")) {
    spool_.Load(nullptr);
    const std::string data = newsd::PseudoRandomBytes(7, 300);
    const std::string uu = newsd::UuencodeLines(data);
    // The cut lies just behind the first line end at or after the middle, so both articles hold
    // whole uuencoded lines.
    const size_t half = uu.find("\r\n", uu.size() / 2) + 2;
    // The "begin" line is in the first article only and the "end" line in the second, so the
    // picture is complete only when both are joined in order.
    Post("<p1@seed>", "pic.jpg (1/2)", "begin 644 pic.jpg\r\n" + uu.substr(0, half));
    Post("<p2@seed>", "pic.jpg (2/2)", uu.substr(half) + "`\r\nend\r\n");
    // The subject promises a yEnc file but the body is plain text.
    Post("<t1@seed>", "[1/3] - \"set.rar\" yEnc (1/1)", "just text\r\n.. with a dotted line\r\n");
    // config_ points at members of this same object, so a copy of a TNewsd would still refer to
    // the spool of the first one.
    config_.spool = &spool_;
    credentials_.Add("user", "secret");
  }
  // The answer to each command, in order, of one session (with a login when asked).
  std::vector<std::string> Session(const std::vector<std::string>& commands, bool login = false) {
    // Set anew for each session, so one with a login does not make the next one ask for it.
    config_.credentials = login ? &credentials_ : nullptr;
    newsd::TNntpSession session(config_);
    // The session writes to one end and this same thread reads the other after the command has
    // returned. An answer therefore has to fit into the socket's buffer.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::Fail("no socket pair");
    newsd::TConnIo io(fds[0], nullptr, 5);
    std::vector<std::string> answers;
    for (const std::string& c : commands) {
      session.Command(c, io);
      io.Flush();
      std::string a;
      char buf[65536];
      // MSG_DONTWAIT ends the loop once the answer is drained. A blocking read would wait forever,
      // as the writing end is still open.
      for (long n; (n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) a.append(buf, static_cast<size_t>(n));
      // Stored even when empty, so that answers[i] belongs to commands[i]; the callers pick their
      // answers by that index.
      answers.push_back(a);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return answers;
  }
  std::string Article(const std::string& id) { return Session({"article " + id})[0]; }

 private:
  void Post(const std::string& id, const std::string& subject, const std::string& body) {
    spool_.Post("From: poster <poster@seed.example>\r\nNewsgroups: alt.binaries.fuzz\r\nSubject: " + subject +
                "\r\nMessage-ID: " + id + "\r\nDate: Tue, 02 Jan 2024 03:04:05 +0000\r\n\r\n" + body);
  }
  newsd::TSpool spool_;
  newsd::TNntpConfig config_;
  newsd::TCredentials credentials_;
};

// The text of an answer after its status line, without the final "." line.
std::string AnswerData(const std::string& answer) {
  // "215 list\r\na 3 1 y\r\n.\r\n" gives "a 3 1 y\r\n". An answer without a line end has no data
  // and gives the empty string.
  const size_t eol = answer.find("\r\n");
  std::string data = eol == std::string::npos ? std::string() : answer.substr(eol + 2);
  if (data.size() >= 3 && data.compare(data.size() - 3, 3, ".\r\n") == 0) data.resize(data.size() - 3);
  return data;
}
// Without a line end, find returns npos and the whole answer is the status line.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// ---- seeds per harness

void DecodeSeeds(TNewsd& news) {
  // Drops the status line only; the headers, the blank line, the body and the closing "." line
  // stay in the seed.
  auto body = [](const std::string& article) { return article.substr(article.find("\r\n") + 2); };
  Seed("decode", "uu_two_parts", Join({body(news.Article("<p1@seed>")), body(news.Article("<p2@seed>"))}));
  Seed("decode", "text_article", body(news.Article("<t1@seed>")));
  const std::string data = newsd::PseudoRandomBytes(3, 200);
  // The boundary is declared with four leading dashes. The lines that use it have six, because
  // MIME puts two more in front, and the last one also has two behind it.
  Seed("decode", "mime_base64",
       "Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_0001\"\r\n\r\n"
       "------=_NextPart_000_0001\r\nContent-Type: text/plain\r\n\r\ninfo\r\n"
       "------=_NextPart_000_0001\r\nContent-Type: image/jpeg; name=\"pic.jpg\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" +
           newsd::Base64Lines(data) + "------=_NextPart_000_0001--\r\n");
  const std::string file = newsd::PseudoRandomBytes(11, 600);
  // The 600 bytes are cut at offset 300: bytes 0 to 299 become part 1 of 2, bytes 300 to 599 part
  // 2.
  const std::string y1 = newsd::YencBlock(file, "set.bin", 0, 300, 1, 2, 64);
  const std::string y2 = newsd::YencBlock(file, "set.bin", 300, 300, 2, 2, 64);
  Seed("decode", "yenc_two_parts", Join({"Subject: set.bin (1/2)\r\n\r\n" + y1, "\r\n" + y2}));
  Seed("yenc", "single", newsd::YencBlock(file, "one.bin", 0, 200, 1, 1));
  // Both blocks in one text, so the harness has to find a second header behind the first block's
  // end.
  Seed("yenc", "two_blocks", y1 + y2);
  // The length 10 is given because the string starts with a NUL, which would otherwise end it.
  // yEnc adds 42 to each byte, so 0xd6, 0xe0 and 0x13 become NUL, LF and "=", which must be
  // escaped.
  Seed("yenc", "escapes", newsd::YencLines(std::string("\0\n\r=\t .\xd6\xe0\x13", 10) + file.substr(0, 100), 16));
  Seed("decode", "uu_single", "Path: x\r\n\r\nbegin 644 small.bin\r\n" + newsd::UuencodeLines("hello world") +
                                  "`\r\nend\r\n");
}

void SubjectAndDateSeeds() {
  const auto corpus = corpus::MakeSubjectCorpus(12, 5);
  for (size_t i = 0; i < corpus.size() && i < 12; ++i) Seed("subject", "corpus_" + std::to_string(i), corpus[i].subject);
  // Forms that differ on purpose in the parts a reader may trip over: no weekday, a two-digit
  // year, named zones, a trailing comment, no date at all, and second 60 with a negative half-hour
  // zone.
  const char* dates[] = {"Tue, 02 Jan 2024 03:04:05 +0000", "2 Jan 2024 03:04:05 GMT", "Sun, 6 Nov 94 08:49:37 EST",
                         "Tue, 02 Jan 2024 03:04:05 +0200 (CEST)", "(none)", "Mon, 31 Dec 2029 23:59:60 -1130"};
  for (size_t i = 0; i < std::size(dates); ++i) Seed("date", "date_" + std::to_string(i), dates[i]);
  std::string answer;
  for (const char* d : dates) answer += std::string(d) + "\r\n";
  Seed("date", "answer", answer);
}

void CacheSeeds() {
  fuzz::THome& home = fuzz::THome::Get();
  fuzz::MakeServers();
  TGroup group;
  group.Name = "alt.binaries.seed";
  group.Flags = (1u << kGfFromColumn);
  fuzz::TNullWindow window;
  auto* list = new TArtList(&group, &window);
  {
    // Held while the list is filled, sorted and saved, and released before the window is removed.
    TWriteLock l(list->ListLock());
    const auto corpus = corpus::MakeSubjectCorpus(6, 9);
    int32_t n = 0;
    for (const auto& c : corpus) {
      if (n == 8) break;
      auto* a = new TArticle;
      a->FMessageID = c.messageId;
      a->FSubject = c.subject;
      a->FFrom = c.from;
      a->FFileName = c.fileName;
      a->FPart = c.part;
      a->FParts = c.parts;
      a->FPartSize = c.estimate;
      // n still counts the articles before this one, so the first, fourth and seventh are marked.
      a->FFlags = (c.parts >= 2 ? afMultiPart : afAllParts) | (n % 3 == 0 ? afMarked : 0);
      a->FDate = DosToday();
      // From here n is this article's own number, 1 to 8, on server 0. Odd ones also get a number
      // on server 2 (article 3 gets 103), and server 1 has none, which leaves a gap between the
      // servers.
      a->SetServerNumber(0, ++n);
      if (n % 2) a->SetServerNumber(2, 100 + n);
      if (n == 3) a->SetSubDir("sub/dir/");
      list->AppendItem(a);
    }
    list->SortItems();
    for (int s = 0; s < 3; ++s) list->SetHostForTest(s, fuzz::kFuzzHosts[s]);
    list->SaveCache();
  }
  // The seed is the file SaveCache has just written, so the list is told to save no more before
  // its window goes.
  list->SetSkipCacheSave();
  list->RemoveWindow(&window);
  Seed("cache", "version4", fuzz::ReadFile(CachePath(group.Name)));
  ::unlink(CachePath(group.Name).c_str());
  (void)home;
}

void GroupListSeeds(TNewsd& news) {
  fuzz::MakeServers();
  const std::string path = TGroupList::FileName();
  const auto answers = news.Session({"list", "newgroups 20240101 000000 GMT"});
  {
    TGroupList list;
    list.Merge(0, AnswerData(answers[0]));
    // A second server's list in the usual form of name, last number, first number and status, here
    // with one group open for posting and one moderated.
    list.Merge(1, "alt.binaries.other 10 1 y\r\nalt.test 5 3 m\r\n");
    list.Save();
  }
  const std::string file = fuzz::ReadFile(path);
  ::unlink(path.c_str());
  Seed("grplist", "file", file);
  Seed("grplist", "file_and_answers", Join({file, AnswerData(answers[0]), AnswerData(answers[1])}));
}

void PatternSeeds() {
  // Each pattern holds a wildcard or an escape, so LiteralText in the pattern_add harness refuses
  // all of them and its literal check is not reached by this seed unchanged.
  const std::vector<std::string> patterns = {"*.exe", "*sample*", "part<0-4>#.rar", "??.jpg", "\\*literal", "a*b?c#"};
  TMatcher m;
  for (const auto& p : patterns) m.Add(p);
  const std::string path = fuzz::THome::Get().Path("seed.skr");
  m.SaveCompiled(path);
  Seed("patterns", "compiled", fuzz::ReadFile(path));
  ::unlink(path.c_str());
  // One pattern a line with a bare LF, which is where the pattern_add harness splits its input.
  std::string lines;
  for (const auto& p : patterns) lines += p + "\n";
  Seed("pattern_add", "patterns", lines);
  Seed("import", "killfile",
       "; kill and want lists\r\n[FileName]\r\n1=*.exe\r\n2=*sample*\r\n[Subject]\r\nx=*spam*\r\n[From]\r\n"
       "a=*@spam.example*\r\n# comment\r\n");
}

void FileCheckSeeds() {
  fuzz::THome& home = fuzz::THome::Get();
  // SKR.csv as the decoder writes it.
  const std::string dir = home.Path("csvdl/");
  MakeDirectories(dir);
  {
    TPostingSite site;
    site.group.Name = "alt.binaries.seed";
    site.group.DecodeDir = dir;
    site.group.Flags = 1u << kGfSkrCsv;
    // The names include blanks and a comma, which is also the separator of the file's fields. Each
    // name serves as the content of its file too.
    for (const char* name : {"file.rar", "Name With Spaces.r00", "pic,1.jpg"}) {
      TArticle* a = site.MakeParts(1, name, 0)[0];
      site.Decode(*a, "begin 644 " + std::string(name) + "\r\n" + newsd::UuencodeLines(name) + "`\r\nend\r\n");
    }
  }
  Seed("csv", "skr_csv", fuzz::ReadFile(home.Path("SKR.csv")));
  ::unlink(home.Path("SKR.csv").c_str());
  fuzz::RemoveTree(dir);
  Seed("csv", "typed", "file.rar,1000,1A2B3C4D,C:\\pics\\new\\\r\nother.jpg,45,0,/media/disk/\r\nbad line\r\n");

  // Order matters to the reader of these calls: a directory is added after its volume, and a file
  // after its directory.
  test::TDriveDbWriter db;
  db.Volume(0x12345678, "BACKUP 1");
  db.Directory("/media/disk/");
  db.File("file.rar", 1000);
  db.Directory("/media/disk/pics/");
  db.File("pic.jpg", 45);
  db.Volume(0xCAFE, "SECOND");
  db.Directory("/media/cd/");
  db.File("a", 1);
  Seed("drivedb", "two_volumes", db.Bytes());
}

void SettingsSeeds() {
  fuzz::THome& home = fuzz::THome::Get();
  const std::string path = home.Path("SKR.ini");
  ::unlink(path.c_str());
  delete gTIni;
  gTIni = new TSKRIniFile(path);
  // Drops the server list the earlier seeds worked with, so that the settings file holds only the
  // server added below.
  delete gServerList;
  gServerList = nullptr;
  CreateGlobalObjects();
  TServer* s = gServerList->AddServer();
  s->SetName("My server");
  s->SetHost("news.example");
  s->SetIntFlags(kSfAlways | kSfNeedsAuth);
  s->SetUser("user");
  s->SetPass("secret");
  TGroup* g = gSubList->Subscribe("alt.binaries.seed");
  g->DecodeDir = "/home/user/dl/";
  g->ExtraDirs = {"/media/disk", "/home/user/with space"};
  gGlobalFlags = 1;
  // Freeing the objects writes the settings file, so this has to come before the file is read.
  FreeGlobalObjects();
  std::string ini = fuzz::ReadFile(path);
  Seed("settings", "written", ini);
  // Written by hand for forms the first seed lacks, such as a clear-text password, a number with
  // "$", quoted values and a count just one above the smallest 64-bit integer.
  Seed("settings", "values", "[SKR]\r\nFlags=03\r\nExePatterns=\"*.exe\",*.com,\r\n[S\\Clear]\r\nHost=h\r\n"
                             "Port=$77\r\nHdrCnt=-9223372036854775807\r\nPass=clear text\r\n[N\\alt.x]\r\nDecodeDir=\"/dl\"\r\n");
  Seed("password", "protected", ProtectSecret("secret"));
  Seed("password", "clear", "clear text password");
  ::unlink(path.c_str());
  // The file is gone, so a new object starts without the sections of the seed.
  delete gTIni;
  gTIni = new TSKRIniFile(path);
}

void NetworkSeeds(TNewsd& news) {
  // Answers to the list's requests as the demo server gives them.
  const std::vector<std::string> headers = {"Message-ID", "Lines", "Subject", "From", "Date"};
  // The group command comes first, as the ranges in the xhdr commands refer to the group selected
  // in the session.
  std::vector<std::string> commands = {"group alt.binaries.fuzz"};
  for (const auto& h : headers) commands.push_back("xhdr " + h + " 1-3");
  const auto answers = news.Session(commands);
  // A record is the command, the status line and the data, each of the first two ended by LF. The
  // group answer has a status line only, so its record ends there.
  std::vector<std::string> records = {commands[0] + "\n" + StatusLine(answers[0]) + "\n"};
  for (size_t i = 1; i < commands.size(); ++i)
    records.push_back(commands[i] + "\n" + StatusLine(answers[i]) + "\n" + AnswerData(answers[i]));
  Seed("headers", "one_refresh", Join(records));
  std::string split = records[1];
  // Lines end in CR LF, so the mark 0x1f falls between the CR of article 1's line and its LF: the
  // answer is cut in the middle of a line end.
  split.insert(split.find("\n2 "), "\x1f");
  Seed("headers", "pieces", Join({records[0], split}));

  // Sessions of the connection: an option byte (bit 0: log in, bit 1: new groups
  // since a date) before the greeting and the answers to its commands in turn.
  const std::string greeting = "201 skerry-newsd news server ready (no posting)\r\n";
  auto session = [&](bool login, bool since) {
    std::vector<std::string> c = {"mode reader"};
    if (login) c.insert(c.end(), {"authinfo user user", "authinfo pass secret"});
    c.insert(c.end(), {"help", since ? "newgroups 20240101 000000 GMT" : "list", "date", "group alt.binaries.fuzz",
                       "xhdr Subject 1-100", "body <p1@seed>"});
    auto a = news.Session(c, login);
    // Session returns only the answers to commands, so the greeting is put in front by hand.
    a.insert(a.begin(), greeting);
    // Built with a count of one because the option byte may be 0, which a C string would lose.
    // With both options it is 3, and the greeting follows it without a separator.
    return std::string(1, static_cast<char>((login ? 1 : 0) | (since ? 2 : 0))) + Join(a);
  };
  Seed("connection", "open_list", session(false, false));
  Seed("connection", "login_newgroups", session(true, true));

  Seed("newsd", "reader", "MODE READER\r\nLIST\r\nGROUP alt.binaries.fuzz\r\nXHDR Subject 1-3\r\nARTICLE 1\r\n"
                          "BODY <p2@seed>\r\nHEAD\r\nSTAT 3\r\nNEWGROUPS 20240101 000000 GMT\r\nDATE\r\nHELP\r\nQUIT\r\n");
  // Mixes CR LF with bare LF, and upper with lower case, and fails one login before the right
  // password is given.
  Seed("newsd", "login", "AUTHINFO USER user\r\nAUTHINFO PASS wrong\r\nAUTHINFO USER user\nAUTHINFO PASS secret\n"
                         "group alt.test\nxhdr Message-ID\nlist newsgroups\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  gOut = argv[1];
  fuzz::THome::Get();
  // One server and its three articles serve all the functions that take it. SettingsSeeds deletes
  // the global server list, so it runs after CacheSeeds and GroupListSeeds, which set up servers.
  TNewsd news;
  DecodeSeeds(news);
  SubjectAndDateSeeds();
  CacheSeeds();
  GroupListSeeds(news);
  PatternSeeds();
  FileCheckSeeds();
  SettingsSeeds();
  NetworkSeeds(news);
  return 0;
}
