/*
 * Resolves a group's colour slot into colours and font flags and paints grid cells with them.
 * PaintSampleCell shows the whole path: pick the slot or selected style, derive the inset from the
 * font, then paint.
 */
#include "ui/common/Palette.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "groups/Group.h"

namespace skerry {

QColor VgaColor(int index) {
  // The mask keeps the index within 0..15 even for negative values: 17 gives 1 and -1 gives 15.
  const uint32_t rgb = kStandardColors[static_cast<size_t>(index & 15)];
  return QColor::fromRgb(static_cast<QRgb>(rgb));
}

namespace {
QColor Rgb(uint32_t v) { return QColor::fromRgb(static_cast<QRgb>(v & 0xFFFFFFu)); }
}  // namespace

TSlotStyle SlotStyle(const TGroup& group, int slot) {
  slot = std::clamp(slot, 0, kGroupColorCount - 1);
  TSlotStyle s;
  s.text = Rgb(group.Foreground(slot));
  s.background = Rgb(group.Background(slot));
  s.bold = group.IsBold(slot);
  s.italic = group.IsItalic(slot);
  return s;
}

TSlotStyle SelectedStyle(const TGroup& group, int slot) {
  TSlotStyle s = SlotStyle(group, slot);
  const TSlotStyle selected = SlotStyle(group, 0);
  s.text = selected.text;
  s.background = selected.background;
  return s;
}

int CellTextInset(const QFont& font, bool narrow) {
  // 2 pixels for the 13-pixel line of an 8-point font.
  const int line = QFontMetrics(font).height();
  // A 26-pixel line gives 4, or 2 when narrow; the lower bound keeps small fonts from rounding
  // down to less than 2 or 1.
  const int inset = std::max(narrow ? 1 : 2, (narrow ? 1 : 2) * line / 13);
  return inset;
}

void PaintCell(QPainter& painter, const QRect& cell, const QFont& base, const TSlotStyle& style,
               const QString& text, int inset) {
  // The fill comes before the empty-text return so that blank cells still get their background.
  painter.fillRect(cell, style.background);
  if (text.isEmpty()) return;
  QFont f = base;
  f.setBold(style.bold);
  f.setItalic(style.italic);
  // The painter's font and pen stay changed after the call.
  painter.setFont(f);
  painter.setPen(style.text);
  painter.drawText(cell.adjusted(inset, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

QFont GroupFont(const TGroup& group, const QFont& base) {
  QFont f = base;
  if (!group.FontName.empty()) f.setFamily(QString::fromStdString(group.FontName));
  if (group.FontSize > 0) f.setPointSize(group.FontSize);
  return f;
}

void PaintSampleCell(QPainter& painter, const QRect& cell, const TGroup& group, int slot, bool selected,
                     const QString& text, const QFont& base) {
  TSlotStyle style = selected ? SelectedStyle(group, slot) : SlotStyle(group, slot);
  // This comes after the style is chosen, so it holds for slot 0 whether or not `selected` is set.
  if (slot == 0) style.bold = style.italic = false;
  PaintCell(painter, cell, base, style, text, CellTextInset(base));
}

}  // namespace skerry
