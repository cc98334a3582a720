/*
 * Computes what the main window shows and stores from plain values, without touching a widget.
 * InitialPlace and ClosingPlace mirror each other: the sign of the stored height carries the
 * maximised state from one run to the next.
 */
#include "ui/main/MainLogic.h"

#include "nntp/Connection.h"

namespace skerry {

TPlace InitialPlace(const TStoredPlace& stored, int screenWidth, int screenHeight) {
  TPlace p;
  p.left = stored.left ? *stored.left : (screenWidth >= 640 ? (screenWidth - 640) / 2 : 0);
  p.top = stored.top ? *stored.top : (screenHeight >= 480 ? (screenHeight - 480) / 2 : 0);
  p.width = stored.width ? *stored.width : 640;
  p.height = stored.height ? *stored.height : 480;
  if (p.height < 0) {
    p.height = -p.height;
    p.maximised = true;
  }
  // For example -4, -4 with 1032 × 776 on a 1024 × 768 screen opens maximised.
  if (p.left < 0 && p.top < 0 && screenWidth < p.width && screenHeight < p.height) p.maximised = true;
  return p;
}

TClosingWrite ClosingPlace(std::optional<int> storedHeight, bool maximised, const TPlace& normal) {
  TClosingWrite w;
  if (maximised && storedHeight) {
    w.onlyHeight = true;
    // A height that is already negative stays as it is, so closing maximised twice does not flip
    // the sign back.
    w.place.height = *storedHeight > 0 ? -*storedHeight : *storedHeight;
    return w;
  }
  w.place = normal;
  w.place.maximised = maximised;
  if (maximised) w.place.height = -normal.height;
  return w;
}

std::string BackgroundTitle(const std::string& markedCount, const std::vector<TSlotProgress>& connections) {
  std::string t = markedCount;
  for (const TSlotProgress& s : connections) {
    t += ' ';
    // Ready wins over the counters. The product is formed in 64 bits because done × 100 can exceed
    // 32; 50 of 200 gives " 25%".
    if (s.state == kCsReady)
      t += 'R';
    else if (s.total <= 0)
      t += 'C';
    else
      t += std::to_string(int64_t{s.done} * 100 / s.total) + "%";
  }
  return t;
}

TToolbarState ToolbarStateFor(TChildKind kind, uint32_t hideFlags, int viewMode) {
  TToolbarState s;
  s.cfgDown = kind == TChildKind::Config;
  if (kind != TChildKind::Group) return s;
  s.groupButtonsEnabled = true;
  s.newDown = hideFlags & (1u << kNewButtonBit);
  s.filesDown = hideFlags & (1u << kFilesButtonBit);
  s.viewDown = viewMode >= 0 && viewMode <= 3 ? viewMode : -1;
  return s;
}

bool PanelShowsReady(const std::string& text) { return text.find("Ready") != std::string::npos; }

int ConnectionPanelWidth(int barWidth, int firstPanelWidth, int panelCount) {
  if (panelCount <= 1) return 0;
  // panelCount includes the first panel: a bar of 1000 with a first panel of 200 and 5 panels
  // gives 200 each.
  const int rest = barWidth - firstPanelWidth;
  return rest > 0 ? rest / (panelCount - 1) : 0;
}

}  // namespace skerry
