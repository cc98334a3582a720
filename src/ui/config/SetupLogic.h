#pragma once

// The configuration window's rules that are not drawing: texts of the status
// page and the buttons, the window's stored place, the layout widths and the
// download-directory clean-up. Plain functions, so tests call them without a widget.

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry {

class TGroup;
class TServer;

// Help contexts of the window and its pages.
inline constexpr int kHelpSetupWin = 5;
inline constexpr int kHelpServerSetup = 6, kHelpNewsgroups = 9, kHelpGroupSetup = 8;
inline constexpr int kHelpServerConfig = 2, kHelpConnections = 3, kHelpAdvanced = 24, kHelpStatus = 4;
inline constexpr int kHelpGroupSettings = 7, kHelpDecoding = 11, kHelpAppearance = 10, kHelpFileCheck = 13,
                     kHelpCsv = 26, kHelpPlugins = 14;
inline constexpr int kHelpGeneral = 25, kHelpKeyShortcuts = 12;

// "512 bytes", "12 KB", "1.500 MB", "1,234.000 GB".
std::string ByteText(uint64_t bytes);
// "12.345 KB/Sec".
std::string SpeedText(double kbPerSec);
// Bytes per active millisecond as KB per second; 0 without time.
double KBPerSecond(uint64_t bytes, uint32_t activeMs);

// btnDo on a server node: "Stop trying" (retrying), "Connect" (not connected,
// error, disconnected by the user), otherwise "Disconnect".
const char* ServerDoCaption(uint8_t state);
// Whether btnDo does something on a server node: connect an available server,
// or stop one that is connecting, retrying or connected.
bool ServerDoEnabled(const TServer& server);
// The tree picture of a server (ui/common/Pictures.h): connected, else available, else unavailable.
int ServerPicture(uint8_t state, bool available);

// The window's place: Left, Top, Right, Bottom; a negative Bottom means maximised.
struct TSetupPlace {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TSetupGeometry {
  bool apply = false;       // a stored place exists
  bool maximised = false;
  int32_t x = 0, y = 0, width = 0, height = 0;  // the normal geometry
  TSetupPlace place;        // the place kept by the window (Bottom positive)
};
// The geometry of a stored place in a frame whose client area is clientWidth wide.
TSetupGeometry GeometryFromPlace(const TSetupPlace& stored, int32_t clientWidth);
// The place written when the window closes.
TSetupPlace PlaceToStore(int32_t x, int32_t y, int32_t width, int32_t height, bool maximised);

// The tree's width for a client area of clientWidth with the tree now
// treeWidth wide; `unit` scales the pixel constants (1 for an 8-point font).
// The pages keep at least pageMinimum pixels (their controls' room) while the
// tree can give them that.
int TreeWidthFor(int clientWidth, int treeWidth, double unit, int pageMinimum = 0);
// The tree's least width.
int TreeLeastWidth(double unit);
// Width of the group name column of the newsgroup grid.
int GroupNameColumnWidth(int gridClientWidth, int servers, double unit);

// The download directory as typed, cleaned: a trailing separator, no doubled
// separators after the first character, and without the last component when
// that is what the group appends itself (its abbreviation or name).
std::string CleanDecodeDir(std::string_view typed, const TGroup& group);
// The size difference typed: 100 when it is not a number, else clamped to 0..100.
int32_t SizeDiffFromText(std::string_view text);

}  // namespace skerry
