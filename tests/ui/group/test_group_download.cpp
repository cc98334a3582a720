// Marking in the window against a news server (the fake server with yEnc postings, over
// real connections through the registry): downloads start at once, the files arrive and
// the rows turn downloaded; a finished picture shows itself in the image viewer and a
// text article marked alone in an article window. A header refresh that merges new parts
// while a question is open loses no marks, and what the window marked is what `skr get`
// downloads from the same program directory.

#include <QPlainTextEdit>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Encoders.h"
#include "foundation/IniFile.h"
#include "nntp/Hooks.h"
#include "nntp/SkrProgram.h"
#include "platform/Files.h"
#include "support/FakeNntp.h"
#include "support/TestFiles.h"
#include "ui/QtUi.h"
#include "ui/dialogs/ArticleWin.h"
#include "ui/group/CommandsFixture.h"
#include "ui/group/MarkLogic.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry::test {
namespace {

const char* kGroup = "alt.binaries.test";

// A posting as the server has it: its headers and the lines of its body.
struct TPosting {
  std::string subject, body;
  std::string from = "poster <p@example.invalid>";
};

// The postings of one group, numbered from 1, each with the Message-ID "<n@test.invalid>";
// more can be posted while clients are connected.
class TPostingServer {
 public:
  TPostingServer() {
    fake.SetHandler([this](const std::string& command, int) { return Answer(command); });
  }
  int Post(TPosting p) {
    std::lock_guard<std::mutex> l(mutex_);
    posts_.push_back(std::move(p));
    return static_cast<int>(posts_.size());
  }
  // The parts of a file as yEnc postings "<title> - "<name>" yEnc (p/total)".
  void PostFile(const std::string& title, const std::string& name, const std::string& data, int total) {
    const size_t step = (data.size() + static_cast<size_t>(total) - 1) / static_cast<size_t>(total);
    for (int p = 1; p <= total; ++p) {
      const size_t begin = step * static_cast<size_t>(p - 1);
      Post({title + " - \"" + name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")",
            newsd::YencBlock(data, name, begin, std::min(step, data.size() - begin), p, total)});
    }
  }
  std::vector<std::string> Bodies() const {
    std::lock_guard<std::mutex> l(mutex_);
    return bodies_;
  }
  TFakeNntp fake;

 private:
  std::string Answer(const std::string& command) {
    std::lock_guard<std::mutex> l(mutex_);
    const int high = static_cast<int>(posts_.size());
    if (command == "list" || command == "LIST")
      return "215 list follows\r\n" + std::string(kGroup) + " " + std::to_string(high) + " 1 y\r\n.\r\n";
    if (command.rfind("group ", 0) == 0)
      return "211 " + std::to_string(high) + " 1 " + std::to_string(high) + " " + command.substr(6) + "\r\n";
    if (command.rfind("xhdr ", 0) == 0) {
      const size_t sp = command.find(' ', 5), dash = command.find('-', sp);
      const std::string header = command.substr(5, sp - 5);
      const int from = std::atoi(command.c_str() + sp + 1);
      const int to = dash == std::string::npos ? from : std::atoi(command.c_str() + dash + 1);
      std::string out = "221 " + header + " follows\r\n";
      for (int n = std::max(from, 1); n <= std::min(to, high); ++n) {
        const TPosting& p = posts_[static_cast<size_t>(n - 1)];
        out += std::to_string(n) + " ";
        if (header == "Message-ID") out += Id(n);
        if (header == "Subject") out += p.subject;
        if (header == "From") out += p.from;
        if (header == "Date") out += "Mon, 3 Jun 2024 10:00:00 +0000";
        if (header == "Lines" || header == ":lines") out += std::to_string(Lines(p.body));
        out += "\r\n";
      }
      return out + ".\r\n";
    }
    const bool article = command.rfind("article ", 0) == 0;
    if (!article && command.rfind("body ", 0) != 0) return "";
    const std::string arg = command.substr(command.find(' ') + 1);
    int n = arg[0] == '<' ? std::atoi(arg.c_str() + 1) : std::atoi(arg.c_str());
    if (n < 1 || n > high) return "430 no such article\r\n";
    const TPosting& p = posts_[static_cast<size_t>(n - 1)];
    bodies_.push_back(command);
    std::string out = (article ? "220 " : "222 ") + std::to_string(n) + " " + Id(n) + "\r\n";
    if (article)
      out += "From: " + p.from + "\r\nSubject: " + p.subject + "\r\nMessage-ID: " + Id(n) + "\r\nNewsgroups: " + kGroup +
             "\r\n\r\n";
    return out + p.body + ".\r\n";
  }
  static std::string Id(int n) { return "<" + std::to_string(n) + "@test.invalid>"; }
  static int Lines(const std::string& body) {
    int n = 0;
    for (char c : body) n += c == '\n';
    return n;
  }
  mutable std::mutex mutex_;
  std::vector<TPosting> posts_;
  std::vector<std::string> bodies_;
};

std::string Picture(int seed) {
  newsd::TImage image;
  image.width = 64;
  image.height = 48;
  for (int i = 0; i < image.width * image.height; ++i)
    for (int c = 0; c < 3; ++c) image.rgb.push_back(static_cast<uint8_t>((i * (c + 1) + seed * 40) & 0xFF));
  return newsd::EncodeJpeg(image);
}

class DownloadTest : public CommandsTest {
 protected:
  DownloadTest() : second_(gNntpSecondMs.load()) {
    gNntpSecondMs = 50;  // a stopping connection waits one of these
    TServer* s = gServerList->Items(0);
    s->SetHost("127.0.0.1");
    s->SetPort(server.fake.Port());
    s->SetIntFlags(kSfAlways);
    s->SetMaxConn(2);
    gArtListLinks.ServerSet = [](const std::string&) { return 1u; };
    group->Flags = (group->Flags.load() | 1u << kGfConnectOnDemand | 1u << kGfAutoMarkParts) &
                   ~(1u << kGfFileCheck);
  }
  ~DownloadTest() override {
    home.dialogs.defaultAnswer = TAnswer::No;
    CloseAll();
    gServerList->Items(0)->Disconnect();
    Pump([] { return gServerList->Items(0)->ConnectionCount() == 0; }, 20000);
    gNntpSecondMs = second_;
  }
  // Opens the window on the group without a cache: the headers come from the server.
  TfrmGroupWin* OpenFetched(size_t rows) {
    host.show();
    auto* w = new TfrmGroupWin(&host, group);
    host.CreateChild(w)->resize(QFontMetrics(w->font()).height() * 70, QFontMetrics(w->font()).height() * 30);
    windows.push_back(w);
    EXPECT_TRUE(Pump([&] {
      return w->List() && !w->List()->Refreshing() && w->List()->Ready() && w->List()->ThreadCount() == 0 &&
             !w->Busy() && w->RowCount() == static_cast<int>(rows);
    }, 60000))
        << w->RowCount() << " rows";
    return w;
  }
  const uint32_t second_;
  TPostingServer server;
};

TEST_F(DownloadTest, MarkedRowsDownloadAndShowThemselves) {
  const std::string beach = Picture(1), dunes = Picture(2);
  server.PostFile("Beach", "beach.jpg", beach, 3);                          // 1..3
  server.Post({"Weather report for the weekend", "Sunny, then rain.\r\n"});  // 4
  server.PostFile("Dunes", "dunes.jpg", dunes, 1);                          // 5
  group->Flags = group->Flags.load() | 1u << kGfAutoExecute | 1u << kGfInternalJpg | 1u << kGfTextSkip;
  // Windows of the program itself show what was downloaded.
  TQtUi qt(nullptr);
  const TUi before = Ui();
  SetUi(TUi{&home.dialogs, &home.progress, &home.mainQueue, &qt});
  TfrmGroupWin* w = OpenFetched(5);
  const std::string dir = home.Dir();

  int paints = w->Grid()->PaintCount();
  Select(w, 2);
  Type(w, "m");  // the whole thread, without a question
  ASSERT_TRUE(Pump([&] { return IdsWith(w, afDownloaded) == std::set<int>{1, 2, 3} && FileExists(dir + "beach.jpg"); },
                   60000))
      << "downloads start at once";
  EXPECT_EQ(ReadFileText(dir + "beach.jpg"), beach);
  EXPECT_TRUE(IdsWith(w, afMarked).empty());
  EXPECT_GT(w->Grid()->PaintCount(), paints) << "the rows follow the downloads";
  ASSERT_TRUE(Pump([] { return TfrmJPEGWin::Current() != nullptr; }, 20000)) << "the finished picture shows itself";
  EXPECT_EQ(TfrmJPEGWin::Current()->Path().toStdString(), dir + "beach.jpg");
  delete TfrmJPEGWin::Current();

  // A text article marked alone shows itself though the group skips text articles.
  Select(w, 4);
  Type(w, "m");
  TfrmArticleWin* text = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* a = qobject_cast<TfrmArticleWin*>(t); a && a->isVisible()) text = a;
    return text != nullptr;
  }, 60000));
  EXPECT_EQ(text->windowTitle(), "Weather report for the weekend");
  EXPECT_NE(text->Text().indexOf("Server: Alpha"), -1) << text->Text().toStdString();
  EXPECT_NE(text->Text().indexOf("Sunny, then rain."), -1);
  delete text;
  EXPECT_FALSE(FileExists(dir + "dunes.jpg")) << "nothing else was asked for";
  for (const std::string& b : server.Bodies()) EXPECT_EQ(b.find("5"), std::string::npos) << b;
  CloseAll();
  SetUi(before);
}

TEST_F(DownloadTest, AQuestionOpenWhileNewPartsArriveLosesNoMarks) {
  for (int p = 1; p <= 3; ++p)  // 1..3: the first three parts of five
    server.Post({"Short - \"short.jpg\" yEnc (" + std::to_string(p) + "/5)", "=ybegin line=128 size=10 name=x\r\n"});
  server.Post({"Single - single.png (1/1)", "x\r\n"});  // 4
  TfrmGroupWin* w = OpenFetched(4);
  TArtList* list = w->List();
  // Nothing is downloaded here: the server is connected only for the refresh below.
  TServer* s = gServerList->Items(0);
  group->Flags = group->Flags.load() & ~(1u << kGfConnectOnDemand);
  s->Disconnect();
  ASSERT_TRUE(Pump([&] { return s->ConnectionCount() == 0; }, 20000));
  int merged = 0;
  home.dialogs.echo = [&](std::string_view, std::string_view text) {
    if (text.find("missing parts") == std::string::npos) return;
    // While the question is open: the last two parts and another article are posted,
    // and a header refresh merges them on the connection's threads; the part check follows.
    for (int p = 4; p <= 5; ++p)  // 5, 6
      server.Post({"Short - \"short.jpg\" yEnc (" + std::to_string(p) + "/5)", "=ybegin line=128 size=10 name=x\r\n"});
    server.Post({"Later - later.png (1/1)", "x\r\n"});  // 7
    s->StartConnection();
    list->StartRefresh();
    // The refresh ends before its part check starts: wait for the check's result as well.
    merged = Pump([&] {
      TReadLock l(list->ListLock());
      if (list->Count() != 7 || list->Refreshing() || !list->Ready() || list->ThreadCount() != 0) return false;
      TReadLock a(list->ArtLock());
      int complete = 0;
      for (int32_t i = 0; i < list->Count(); ++i) complete += (list->Item(i)->FFlags & (afAllParts | afMultiPart)) == (afAllParts | afMultiPart);
      return complete == 5;
    }, 60000);
    s->Disconnect();
    Pump([&] { return s->ConnectionCount() == 0; }, 20000);
  };
  home.dialogs.Script({TAnswer::Yes});
  Select(w, 3, 4);  // part 3 of the short thread, and the single picture
  Type(w, "m");
  home.dialogs.echo = nullptr;
  ASSERT_TRUE(merged);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().front(), MissingPartsQuestion(3, 5));  // (a full disk may warn after it)
  // The walk after the answer follows the thread as the part check left it.
  EXPECT_EQ(IdsWith(w, afMarked), (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(list->MarkedCount(), 6);
  list->StartChecks(false);
  Settle(w);
  EXPECT_EQ(IdsWith(w, afMarked), (std::set<int>{1, 2, 3, 4, 5, 6})) << "the next part check keeps them";
  EXPECT_EQ(IdsWith(w, afAllParts | afMultiPart), (std::set<int>{1, 2, 3, 5, 6}));
}

TEST_F(DownloadTest, WhatTheWindowMarkedSkrGetDownloads) {
  const std::string sea = Picture(3), sky = Picture(4);
  server.PostFile("Sea", "sea.jpg", sea, 2);  // 1, 2
  server.PostFile("Sky", "sky.jpg", sky, 1);  // 3
  server.Post({"Weather report", "Sunny.\r\n"});  // 4
  group->Flags = group->Flags.load() & ~(1u << kGfUseDefaults);  // its own settings, as skr reads them
  group->DecodeDir = home.Dir() + "downloads/";
  MakeDirectories(home.Dir() + "downloads");
  TfrmGroupWin* w = OpenFetched(4);
  // The program keeps its connection; the marks are downloaded by skr.
  group->Flags = group->Flags.load() & ~(1u << kGfConnectOnDemand);
  gServerList->Items(0)->Disconnect();
  ASSERT_TRUE(Pump([] { return gServerList->Items(0)->ConnectionCount() == 0; }, 20000));
  Select(w, 1);
  Type(w, "m3");  // the sea thread at priority +3
  Select(w, 4);
  Type(w, "r");
  CloseAll();
  EXPECT_TRUE(server.Bodies().empty()) << "nothing downloaded by the window";
  for (int i = 0; i < gServerList->Count(); ++i) gServerList->Items(i)->Save();
  group->Flags = group->Flags.load() | 1u << kGfConnectOnDemand;
  group->Save();
  gSubList->Default()->Save();
  gTIni->UpdateFile();

  const TSkrRun get = RunSkr({"get", "--quiet", "--timeout", "60"},
                             {"SKERRY_HOME=" + home.Dir(), "XDG_CONFIG_HOME=" + home.Dir() + "config"}, 90);
  EXPECT_EQ(get.exitCode, 0) << get.Text();
  EXPECT_EQ(ReadFileText(home.Dir() + "downloads/sea.jpg"), sea) << get.Text();
  EXPECT_FALSE(FileExists(home.Dir() + "downloads/sky.jpg")) << "not marked";
  const std::vector<std::string> bodies = server.Bodies();
  EXPECT_EQ(bodies.size(), 2u) << get.Text();
  // The list skr left: the read mark of the window is still there.
  TCacheInfo info;
  ASSERT_GE(PeekCache(kGroup, info), 0);
  EXPECT_EQ(info.Marked, 0);
  EXPECT_EQ(info.Unread, 3);
}

}  // namespace
}  // namespace skerry::test
