#pragma once

// The main window's rules that need no widget: where it opens, what closing
// stores, the title while the program is in the background, the toolbar's
// state for the active child, and the status panel rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skerry {

// A window place in pixels.
struct TPlace {
  int left = 0, top = 0, width = 0, height = 0;
  bool maximised = false;
  bool operator==(const TPlace&) const = default;
};

// The keys "Left", "Top", "Width", "Height" of section "SKR"; absent ones are empty.
struct TStoredPlace {
  std::optional<int> left, top, width, height;
};

// Where the main window opens: stored values where present, else 640 × 480
// centred on a screen at least that large (else at 0); a negative stored
// height opens maximised with its absolute value as the normal height. A
// window placed off the top left corner that is larger than the screen in
// both directions opens maximised too.
TPlace InitialPlace(const TStoredPlace& stored, int screenWidth, int screenHeight);

// What closing writes to the settings.
struct TClosingWrite {
  bool onlyHeight = false;  // only "Height" is written (the normal place stays as stored)
  TPlace place;             // the values to write; place.height < 0 marks maximised
};
// Maximised with a stored height: the stored height turns negative and nothing
// else changes. Otherwise the four values of the normal place are written,
// with a negative height when the window is maximised.
TClosingWrite ClosingPlace(std::optional<int> storedHeight, bool maximised, const TPlace& normal);

// One active connection slot as the title sees it.
struct TSlotProgress {
  uint8_t state = 0;
  int32_t done = 0, total = 0;
};
// The application title while minimised or inactive: the marked article count,
// then per active connection " R" (ready), " C" (nothing expected yet) or
// " <done × 100 / total>%".
std::string BackgroundTitle(const std::string& markedCount, const std::vector<TSlotProgress>& connections);

// Which child is active, for the toolbar.
enum class TChildKind { None, Config, Group, Other };

// The toolbar as UpdateToolbar leaves it.
struct TToolbarState {
  bool cfgDown = false;
  bool groupButtonsEnabled = false;  // New, Files, the view buttons and the filter box
  bool newDown = false, filesDown = false;
  int viewDown = -1;  // 0 all, 1 marked, 2 downloaded, 3 wanted; -1 none
};
TToolbarState ToolbarStateFor(TChildKind kind, uint32_t hideFlags, int viewMode);

// Hide-flag bits the toolbar's "New" and "Files" buttons switch.
inline constexpr int kNewButtonBit = 0;
inline constexpr int kFilesButtonBit = 12;

// A connection panel whose text contains "Ready" is drawn black on lime, any
// other white on green.
bool PanelShowsReady(const std::string& text);
// Width of each panel after the first: the rest of the bar shared out, rounded down.
int ConnectionPanelWidth(int barWidth, int firstPanelWidth, int panelCount);

}  // namespace skerry
