/*
 * Draws a 4 x 4 grid for choosing a text and a background colour, and a sunken panel that previews
 * one colour slot of a group. Mouse presses and keys both end in Choose(), which stores the index,
 * repaints and emits changed(); SetIndices() stores without the signal, so an owner can load
 * values without hearing them back. The panel borrows its group: SetSample() keeps the pointer and
 * paintEvent() reads the group again at each repaint, so the group has to outlive its display.
 */
#include "ui/config/ColorWidgets.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "groups/Group.h"
#include "ui/common/Palette.h"

namespace skerry {

QString StandardColorName(int index) {
  static const char* const names[] = {"black", "maroon", "green",  "olive", "navy", "purple", "teal",    "silver",
                                      "grey",  "red",    "lime",   "yellow", "blue", "fuchsia", "aqua", "white"};
  // Masking keeps the lookup inside the 16 names: 16 gives entry 0, "black".
  return names[index & 15];
}

TColorGrid::TColorGrid(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setAccessibleName("Colours");
  setAccessibleDescription("Left button or Space: text colour; right button or Shift+Space: background colour");
  UpdateAccessibleText();
}

QSize TColorGrid::sizeHint() const {
  // The extra pixel holds the closing border line: with cells of 30, lines fall at 0, 30, 60, 90
  // and 120, which takes 121 pixels.
  const int cell = fontMetrics().height() * 2;
  return {4 * cell + 1, 4 * cell + 1};
}

QSize TColorGrid::minimumSizeHint() const {
  const int cell = fontMetrics().height() * 3 / 2;
  return {4 * cell + 1, 4 * cell + 1};
}

QRect TColorGrid::CellRect(int index) const {
  const int cw = (width() - 1) / 4, ch = (height() - 1) / 4;
  return {(index % 4) * cw, (index / 4) * ch, cw, ch};
}

QPoint TColorGrid::CellCenter(int index) const { return CellRect(index).center(); }

int TColorGrid::CellAt(const QPoint& p) const {
  for (int i = 0; i < 16; ++i)
    if (CellRect(i).contains(p)) return i;
  // Pixels left over by the division in CellRect() belong to no cell; Choose() ignores the -1 they
  // give.
  return -1;
}

void TColorGrid::SetIndices(int text, int background) {
  text_ = text & 15;
  background_ = background & 15;
  UpdateAccessibleText();
  update();
}

void TColorGrid::Choose(int index, bool background) {
  if (index < 0) return;
  (background ? background_ : text_) = index;
  cursor_ = index;
  UpdateAccessibleText();
  update();
  emit changed();
}

void TColorGrid::UpdateAccessibleText() {
  setToolTip(QStringLiteral("Text: %1, background: %2").arg(StandardColorName(text_), StandardColorName(background_)));
}

void TColorGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int i = 0; i < 16; ++i) {
    const QRect r = CellRect(i);
    // The fill starts one pixel in, so it spares the line shared with the cells to the left and
    // above.
    p.fillRect(r.adjusted(1, 1, 0, 0), VgaColor(i));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
    // "FG" marks the text colour, "BG" the background, in a colour that shows on the cell.
    const QColor mark = VgaColor(i).lightness() > 128 ? Qt::black : Qt::white;
    p.setPen(mark);
    QString label;
    if (i == text_) label = "FG";
    if (i == background_) label = label.isEmpty() ? "BG" : "FG/BG";
    if (!label.isEmpty()) p.drawText(r, Qt::AlignCenter, label);
    if (hasFocus() && i == cursor_) {
      QPen pen(mark, 1, Qt::DotLine);
      p.setPen(pen);
      p.drawRect(r.adjusted(3, 3, -3, -3));
    }
  }
}

void TColorGrid::mousePressEvent(QMouseEvent* e) {
  const int i = CellAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton) Choose(i, false);
  if (e->button() == Qt::RightButton) Choose(i, true);
}

void TColorGrid::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    // Adding 15 or 12 before the modulo steps back by 1 or 4 without going negative: Left from 0
    // gives 15, Up from 1 gives 13.
    case Qt::Key_Left: cursor_ = (cursor_ + 15) % 16; break;
    case Qt::Key_Right: cursor_ = (cursor_ + 1) % 16; break;
    case Qt::Key_Up: cursor_ = (cursor_ + 12) % 16; break;
    case Qt::Key_Down: cursor_ = (cursor_ + 4) % 16; break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    // Returns here because Choose() has already set the tool tip and repainted; falling out would
    // replace the tip with the cursor's colour name.
    case Qt::Key_Enter: Choose(cursor_, (e->modifiers() & Qt::ShiftModifier) != 0); return;
    default: QWidget::keyPressEvent(e); return;
  }
  setToolTip(StandardColorName(cursor_));
  update();
}

bool TColorGrid::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(e);
    const int i = CellAt(h->pos());
    QToolTip::showText(h->globalPos(), i >= 0 ? StandardColorName(i) : toolTip(), this);
    return true;
  }
  return QWidget::event(e);
}

TExamplePanel::TExamplePanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAccessibleName("Example");
}

void TExamplePanel::SetSample(const TGroup* group, int slot) {
  const bool valid = group && slot >= 0 && slot < kGroupColorCount;
  group_ = valid ? group : nullptr;
  slot_ = valid ? slot : -1;
  QString description;
  if (group_) {
    // The low four bits are the text colour, the high four the background: 0x4F reads "white on
    // navy".
    const uint8_t byte = group_->Color(slot_);
    description = StandardColorName(byte & 15) + " on " + StandardColorName(byte >> 4);
    if (slot_ != 0 && group_->IsBold(slot_)) description += ", bold";
    if (slot_ != 0 && group_->IsItalic(slot_)) description += ", italic";
  }
  setAccessibleDescription(description);
  update();
}

QSize TExamplePanel::sizeHint() const { return {fontMetrics().horizontalAdvance("Example") * 3, fontMetrics().height() * 2}; }

void TExamplePanel::paintEvent(QPaintEvent* e) {
  {
    // The painter's block ends before QFrame::paintEvent() opens its own, since a widget takes one
    // active painter at a time.
    QPainter p(this);
    if (group_)
      PaintSampleCell(p, contentsRect(), *group_, slot_, false, QStringLiteral("Example"), font());
    else
      p.fillRect(contentsRect(), palette().color(QPalette::Window));
  }
  QFrame::paintEvent(e);
}

}  // namespace skerry
