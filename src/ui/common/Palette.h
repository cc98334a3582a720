#pragma once

// The 16 standard VGA colours and the colour slots of a group's article grid: what every
// window that shows grid rows (the group window, the configuration window's sample row)
// paints them with.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace skerry {

class TGroup;

// Colour index 0..15 of the standard palette (black, maroon, ..., white); other indices
// are taken modulo 16.
QColor VgaColor(int index);

// Colours and style of one of a group's 22 colour slots.
struct TSlotStyle {
  QColor text, background;
  bool bold = false, italic = false;
};
TSlotStyle SlotStyle(const TGroup& group, int slot);
// The style a cell of a selected row takes: the selected slot's (0) colours with the
// style of the slot chosen for the cell.
TSlotStyle SelectedStyle(const TGroup& group, int slot);

// The pixel insets of the cell text for a font (2 pixels at 8 points, 1 in the priority column).
int CellTextInset(const QFont& font, bool narrow = false);

// Fills the cell with the style's background and draws the text in its colour and style,
// `inset` pixels from the left, centred in the height.
void PaintCell(QPainter& painter, const QRect& cell, const QFont& base, const TSlotStyle& style,
               const QString& text, int inset);

// The grid's font for a group: `base` with the group's font name and size when it names them.
QFont GroupFont(const TGroup& group, const QFont& base);

// One cell of a sample row as the grid paints a row of that slot (the configuration
// window's colour page): the slot's colours and style, or the selected row's colours.
// Slot 0 (the selected row) has no style of its own: its sample is drawn regular.
void PaintSampleCell(QPainter& painter, const QRect& cell, const TGroup& group, int slot, bool selected,
                     const QString& text, const QFont& base);

}  // namespace skerry
