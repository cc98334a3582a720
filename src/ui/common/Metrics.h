#pragma once

// Pixel sizes from font metrics: the windows' pixel constants were laid out
// for an 8-point font whose lines are 13 pixels high; Scaled() turns such a
// constant into the same share of the widget's current font.

#include <QFontMetrics>
#include <QRect>
#include <QWidget>
#include <algorithm>

namespace skerry {

inline constexpr int kDesignLineHeight = 13;

inline int Scaled(const QFontMetrics& fm, int designPixels) {
  return (designPixels * fm.height() + kDesignLineHeight / 2) / kDesignLineHeight;
}
inline int Scaled(const QWidget* w, int designPixels) { return Scaled(w->fontMetrics(), designPixels); }

// A stored window place moved and, where it must be, shrunk so that the whole
// window lies in the room (the desktop's usable area, or the client area of the
// frame for a child window): a place stored on a larger screen, in a larger
// frame or at another scale factor would otherwise open with its title, its
// status bar or its buttons out of reach. A place that fits stays as it is.
inline QRect KeepInside(QRect r, const QRect& room) {
  if (room.width() <= 0 || room.height() <= 0) return r;
  r.setWidth(std::min(r.width(), room.width()));
  r.setHeight(std::min(r.height(), room.height()));
  r.moveLeft(std::clamp(r.left(), room.left(), room.left() + room.width() - r.width()));
  r.moveTop(std::clamp(r.top(), room.top(), room.top() + room.height() - r.height()));
  return r;
}

}  // namespace skerry
