// A group window while its list retrieves new headers from the fake news server through
// the real registry and a real connection: the user scrolls meanwhile; rows are greyed and
// the server's title grey until its headers are in; the new articles then show, the
// window switching to new articles only.

#include <QScrollBar>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nntp/Hooks.h"
#include "support/FakeNntp.h"
#include "ui/common/Palette.h"
#include "ui/group/GroupWinFixture.h"

namespace skerry::test {
namespace {

constexpr int kCached = 1500, kServed = 4000;

std::string Subject(int n) {
  return "Live " + std::to_string(n % 40) + " - \"f" + std::to_string(n) + ".jpg\" yEnc (1/1)";
}

// The server's group: articles 1..kServed; the first XHDR answer waits for the gate.
struct TServedGroup {
  std::mutex mutex;
  std::condition_variable opened;
  bool gate = false;
  std::atomic<bool> asked{false};

  void Open() {
    std::lock_guard<std::mutex> l(mutex);
    gate = true;
    opened.notify_all();
  }
  std::string Answer(const std::string& command) {
    if (command.rfind("group ", 0) == 0) return "211 " + std::to_string(kServed) + " 1 " + std::to_string(kServed) + " " + command.substr(6) + "\r\n";
    if (command.rfind("xhdr ", 0) != 0) return {};
    asked = true;
    {
      std::unique_lock<std::mutex> l(mutex);
      opened.wait_for(l, std::chrono::seconds(20), [this] { return gate; });
    }
    const size_t sp = command.find(' ', 5), dash = command.find('-', sp);
    const std::string header = command.substr(5, sp - 5);
    const int from = std::stoi(command.substr(sp + 1, dash - sp - 1));
    const int to = dash == std::string::npos ? from : std::stoi(command.substr(dash + 1));
    std::string out = "221 " + header + " fields follow\r\n";
    for (int n = std::max(from, 1); n <= std::min(to, kServed); ++n) {
      out += std::to_string(n) + " ";
      if (header == "Message-ID")
        out += "<" + std::to_string(n) + "@test.invalid>";
      else if (header == "Subject")
        out += Subject(n);
      else if (header == "From")
        out += "poster <p@example.invalid>";
      else if (header == "Date")
        out += "Tue, 02 Jan 2024 03:04:05 +0000";
      else
        out += "120";
      out += "\r\n";
    }
    return out + ".\r\n";
  }
};

std::atomic<uint32_t> gCarried{1};

TEST_F(GroupWinTest, NewHeadersArriveWhileTheUserScrolls) {
  TServedGroup served;
  TFakeNntp fake;
  fake.SetHandler([&served](const std::string& c, int) { return served.Answer(c); });
  const uint32_t second = gNntpSecondMs.load();
  gNntpSecondMs = 50;  // a stopping connection waits one of these
  TServer* server = gServerList->Items(0);
  server->SetHost("127.0.0.1");
  server->SetPort(fake.Port());
  server->SetIntFlags(kSfAlways);
  server->SetMaxConn(1);
  gArtListLinks.ServerSet = [](const std::string&) { return gCarried.load(); };  // only this server
  // The cache holds the first articles, all read; the group connects on demand.
  std::vector<TTestArticle> cached;
  for (int n = 1; n <= kCached; ++n) cached.push_back({Subject(n), "poster <p@example.invalid>", 5000, afRead});
  WriteCache(cached);
  group->Flags = group->Flags.load() | 1u << kGfConnectOnDemand;
  host.show();
  // Rows built and sorted on the window's own thread, as for a large list.
  const int32_t background = TfrmGroupWin::BackgroundRows();
  TfrmGroupWin::SetBackgroundRows(0);

  auto* w = new TfrmGroupWin(&host, group);
  host.CreateChild(w)->resize(900, 500);
  windows.push_back(w);
  ASSERT_TRUE(Pump([&] { return w->RowsApplied() > 0 && served.asked.load(); }));
  TArtList* list = w->List();
  EXPECT_EQ(w->RowCount(), kCached);
  EXPECT_TRUE(list->Refreshing());

  // The user scrolls while the server holds its answer: rows greyed, title grey.
  QScrollBar* bar = w->Grid()->verticalScrollBar();
  for (int step = 0; step < 20; ++step) {
    bar->setValue((step * 97) % (bar->maximum() + 1));
    w->IdleUpdate();
    PumpFor(5);
  }
  w->Grid()->ClearSelection();
  const QImage greyed = w->Grid()->viewport()->grab().toImage();
  const QRect subject = w->Grid()->CellRect(w->Grid()->TopRow(), 1);
  EXPECT_EQ(greyed.pixelColor(subject.right() - 3, subject.center().y()), w->Grid()->palette().color(QPalette::Base));
  const int alpha = static_cast<int>(w->ColumnLetters().find(char(96)));
  EXPECT_EQ(w->Grid()->model()->headerData(alpha, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), VgaColor(8));

  // The answers come; scrolling goes on until the new articles show.
  const int applied = w->RowsApplied();
  served.Open();
  int step = 0;
  const bool shown = Pump([&] {
    bar->setValue((++step * 131) % (bar->maximum() + 1));
    w->IdleUpdate();
    return w->RowsApplied() > applied && !list->Refreshing() && list->ThreadCount() == 0 && !w->Busy();
  }, 60000);
  ASSERT_TRUE(shown);
  Settle(w);
  EXPECT_EQ(list->Count(), kServed);
  EXPECT_EQ(w->RowCount(), kServed - kCached) << "only the new articles";
  EXPECT_TRUE(group->HideFlags & afRead);
  w->IdleUpdate();
  EXPECT_EQ(w->windowTitle(), "alt.binaries.test - New");
  EXPECT_EQ(w->PanelText(2), QString("%1/%2").arg(kServed - kCached).arg(kServed));
  EXPECT_EQ(w->Grid()->CurrentRow(), 0) << "new headers go to the first row";
  EXPECT_FALSE(w->Grid()->model()->headerData(alpha, Qt::Horizontal, Qt::ForegroundRole).isValid());
  w->Grid()->ClearSelection();
  Settle(w);
  const QImage shownRows = w->Grid()->viewport()->grab().toImage();
  const QRect cell = w->Grid()->CellRect(w->Grid()->TopRow(), 1);
  EXPECT_EQ(shownRows.pixelColor(cell.right() - 3, cell.center().y()), VgaColor(11)) << "new: yellow";

  home.dialogs.defaultAnswer = TAnswer::No;
  CloseAll();
  server->Disconnect();
  Pump([&] { return server->ConnectionCount() == 0; }, 20000);
  gNntpSecondMs = second;
  TfrmGroupWin::SetBackgroundRows(background);
  gArtListLinks.ServerSet = [](const std::string&) { return 3u; };
}

}  // namespace
}  // namespace skerry::test
