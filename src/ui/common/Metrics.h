#pragma once

// Pixel sizes from font metrics: the windows' pixel constants were laid out
// for an 8-point font whose lines are 13 pixels high; Scaled() turns such a
// constant into the same share of the widget's current font.

#include <QFontMetrics>
#include <QWidget>

namespace skerry {

inline constexpr int kDesignLineHeight = 13;

inline int Scaled(const QFontMetrics& fm, int designPixels) {
  return (designPixels * fm.height() + kDesignLineHeight / 2) / kDesignLineHeight;
}
inline int Scaled(const QWidget* w, int designPixels) { return Scaled(w->fontMetrics(), designPixels); }

}  // namespace skerry
