/*
 * Pure calculations behind the configuration window: they turn amounts into texts, server states
 * into captions and pictures, and pixel sizes into layout widths. Nothing here keeps state, so the
 * calls need no order. PlaceToStore and GeometryFromPlace are a pair: one marks a maximised window
 * by a negative Bottom, the other reads the mark back.
 */
#include "ui/config/SetupLogic.h"

#include <algorithm>
#include <cstdio>

#include "groups/Group.h"
#include "nntp/Server.h"
#include "nntp/ServerEdit.h"
#include "ui/common/Pictures.h"

namespace skerry {

namespace {

// "1234567.125" with three decimals as "1,234,567.125".
std::string ThreeDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  const size_t dot = s.find('.');
  std::string out;
  const size_t intLen = dot == std::string::npos ? s.size() : dot;
  // A comma goes in where the digits still to come are a multiple of three: for 1234567.125 at i =
  // 1 (six left) and i = 4 (three left).
  for (size_t i = 0; i < intLen; ++i) {
    if (i > 0 && (intLen - i) % 3 == 0) out += ',';
    out += s[i];
  }
  if (dot != std::string::npos) out += s.substr(dot);
  return out;
}

}  // namespace

std::string ByteText(uint64_t bytes) {
  if (bytes >= (1ull << 30)) return ThreeDecimals(static_cast<double>(bytes) / (1ull << 30)) + " GB";
  if (bytes >= (1ull << 20)) return ThreeDecimals(static_cast<double>(bytes) / (1ull << 20)) + " MB";
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes / 1024) + " KB";
}

std::string SpeedText(double kbPerSec) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f KB/Sec", kbPerSec);
  return buf;
}

double KBPerSecond(uint64_t bytes, uint32_t activeMs) {
  if (activeMs == 0) return 0;
  return static_cast<double>(bytes) / (activeMs * 1024.0 / 1000.0);
}

const char* ServerDoCaption(uint8_t state) {
  if (state == kSrvRetrying) return "Stop trying";
  if (state == kSrvNotConnected || state > kSrvConnected) return "Connect";
  return "Disconnect";
}

bool ServerDoEnabled(const TServer& server) {
  const uint8_t s = server.State();
  return server.IsAvailable() || s == kSrvConnecting || s == kSrvRetrying || s == kSrvConnected;
}

int ServerPicture(uint8_t state, bool available) {
  if (state == kSrvConnected) return kPicServerConnected;
  return available ? kPicServerAvailable : kPicServerUnavailable;
}

TSetupGeometry GeometryFromPlace(const TSetupPlace& stored, int32_t clientWidth) {
  TSetupGeometry g;
  if (stored.Right <= 0) return g;
  g.apply = true;
  TSetupPlace p = stored;
  if (p.Bottom < 0) {
    g.maximised = true;
    p.Bottom = -p.Bottom;
  }
  // The stored width is compared before the least size of 200 by 100 is enforced below.
  if (clientWidth < p.Right - p.Left) g.maximised = true;
  if (p.Bottom < p.Top + 100) p.Bottom = p.Top + 100;
  if (p.Right < p.Left + 200) p.Right = p.Left + 200;
  g.x = p.Left;
  g.y = p.Top;
  g.width = p.Right - p.Left;
  g.height = p.Bottom - p.Top;
  g.place = p;
  return g;
}

TSetupPlace PlaceToStore(int32_t x, int32_t y, int32_t width, int32_t height, bool maximised) {
  TSetupPlace p{x, y, x + width, y + height};
  if (maximised) p.Bottom = -p.Bottom;
  return p;
}

int TreeLeastWidth(double unit) { return static_cast<int>(60 * unit); }

int TreeWidthFor(int clientWidth, int treeWidth, double unit, int pageMinimum) {
  const int least = TreeLeastWidth(unit);
  const int page = clientWidth - treeWidth;
  // With unit 1, a client of 900 and a tree of 249 leave 651 for the page, so the tree becomes 153
  // + 250 = 403. A client of 500 leaves 251, so the tree gives up 92 and the page gets 343.
  int tree = page > static_cast<int>(342 * unit)
                 ? (clientWidth - static_cast<int>(593 * unit)) / 2 + static_cast<int>(250 * unit)
                 : treeWidth - (static_cast<int>(343 * unit) - page);
  if (pageMinimum > 0 && clientWidth - tree < pageMinimum) tree = clientWidth - pageMinimum;
  // The tree's least width wins over pageMinimum.
  return std::max(least, tree);
}

int GroupNameColumnWidth(int gridClientWidth, int servers, double unit) {
  if (servers < 2) return gridClientWidth;
  return std::max(static_cast<int>(50 * unit), gridClientWidth - static_cast<int>(17 * unit) * servers);
}

std::string CleanDecodeDir(std::string_view typed, const TGroup& group) {
  std::string d(typed);
  std::replace(d.begin(), d.end(), '\\', '/');
  if (d.empty() || d.back() != '/') d += '/';
  std::string out;
  for (size_t i = 0; i < d.size(); ++i)
    if (!(i > 1 && d[i] == '/' && out.back() == '/')) out += d[i];
  auto dropLast = [&out](const std::string& component) {
    const std::string tail = "/" + component + "/";
    // The size test keeps a path that is nothing but the component. With the component "abc",
    // "/data/abc/" becomes "/data/"; the separator before it stays as the new trailing one.
    if (!component.empty() && out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      out.erase(out.size() - tail.size() + 1);
  };
  // The abbreviation goes first, so a path ending in name and then abbreviation loses both.
  if (group.HasFlag(kGfAppendAbbrev)) dropLast(GroupFileComponent(group.Abbrev));
  if (group.HasFlag(kGfAppendName)) dropLast(GroupFileComponent(group.Name));
  return out;
}

int32_t SizeDiffFromText(std::string_view text) {
  int64_t v = 0;
  if (!ParseWholeNumber(text, v)) return 100;
  // Clamped while still 64 bits wide, so a huge number becomes 100 instead of wrapping when
  // narrowed.
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 100));
}

}  // namespace skerry
