/*
 * Draws a row of text panels, or one message across the whole bar, without child widgets. The
 * setters change texts_ or message_, refresh the accessible description and ask for a repaint,
 * while painting, hit testing and tooltips take their geometry from PanelRect. That geometry rests
 * on firstWidth_, which is measured from the font and has to be measured again when the font
 * changes. Panel texts are kept while a message hides them.
 */
#include "ui/main/StatusPanels.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include "ui/main/MainLogic.h"

namespace skerry {

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent) {
  setObjectName("StatusBar");
  setAccessibleName("Status bar");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  Measure();
}

void TStatusPanels::Measure() {
  const QFontMetrics fm(font());
  // The widest summary the first panel is meant for, and a margin that grows with the font.
  firstWidth_ = fm.horizontalAdvance("999999 (999999) 9999MB") + fm.height() * 10 / 13;
  updateGeometry();
}

void TStatusPanels::changeEvent(QEvent* e) {
  // Without a new measurement panel 0 would keep the width of the old font, and the layout would
  // not be told of the new height.
  if (e->type() == QEvent::FontChange) Measure();
  QWidget::changeEvent(e);
}

QSize TStatusPanels::sizeHint() const {
  const QFontMetrics fm(font());
  // A font 13 pixels high gives 13 + 4 + 2 = 19 pixels. The vertical size policy is Fixed, so a
  // layout holds the bar at this height.
  return {firstWidth_ * 2, fm.height() + fm.height() / 3 + 2};
}

QSize TStatusPanels::minimumSizeHint() const { return {firstWidth_, sizeHint().height()}; }

void TStatusPanels::SetPanelCount(int count) {
  // The minimum of 1 keeps panel 0 and makes removeAt(1) valid, since a list longer than count
  // then has two entries or more. Going from S, A, B, C to 3 panels leaves S, B, C.
  count = std::max(1, count);
  if (count == PanelCount()) return;
  while (PanelCount() > count) texts_.removeAt(1);
  while (PanelCount() < count) texts_.append(QString());
  UpdateAccessibleText();
  update();
}

void TStatusPanels::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= PanelCount() || texts_[index] == text) return;
  texts_[index] = text;
  UpdateAccessibleText();
  // Under a message the new text is only stored; it appears when the message is cleared.
  if (!ShowingMessage()) update(PanelRect(index));
}

QString TStatusPanels::PanelText(int index) const {
  return index >= 0 && index < PanelCount() ? texts_[index] : QString();
}

void TStatusPanels::SetMessage(const QString& text) {
  if (message_ == text) return;
  message_ = text;
  UpdateAccessibleText();
  // Unlike update(), this paints before returning, so the message is seen even if the caller works
  // on without going back to the event loop.
  repaint();
}

void TStatusPanels::UpdateAccessibleText() {
  setAccessibleDescription(ShowingMessage() ? message_ : texts_.join("; "));
}

QRect TStatusPanels::PanelRect(int index) const {
  if (ShowingMessage()) return index == 0 ? rect() : QRect();
  if (index < 0 || index >= PanelCount()) return {};
  if (index == 0) return {0, 0, std::min(firstWidth_, width()), height()};
  const int w = ConnectionPanelWidth(width(), firstWidth_, PanelCount());
  return {firstWidth_ + (index - 1) * w, 0, w, height()};
}

int TStatusPanels::PanelAt(int x) const {
  if (ShowingMessage()) return -1;
  // With a first panel of 150 pixels and others of 100, x = 154 gives 149 and panel 0, while x =
  // 155 gives 150 and panel 1.
  const int pos = x - 5;
  int edge = 0;
  for (int i = 0; i < PanelCount(); ++i) {
    edge += PanelRect(i).width();
    if (pos < edge) return i;
  }
  return -1;
}

QString TStatusPanels::HintAt(int x) const {
  const int i = PanelAt(x);
  return i >= 1 ? texts_[i] : QString();
}

bool TStatusPanels::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const QString hint = HintAt(he->pos().x());
    if (hint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(he->globalPos(), hint, this, PanelRect(PanelAt(he->pos().x())));
    return true;
  }
  return QWidget::event(e);
}

void TStatusPanels::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  const int pad = std::max(1, fm.height() / 13);
  auto frame = [&](const QRect& r) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  };
  if (ShowingMessage()) {
    const QRect r = rect().adjusted(0, 0, -1, -1);
    frame(r);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(pad + 2, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fm.elidedText(message_, Qt::ElideRight, r.width() - 2 * pad - 2));
    return;
  }
  for (int i = 0; i < PanelCount(); ++i) {
    // The last pixel column and row stay free, which leaves a gap of one pixel between the frames
    // of neighbouring panels.
    const QRect r = PanelRect(i).adjusted(0, 0, -1, -1);
    if (r.width() <= 0) continue;
    frame(r);
    const QString& t = texts_[i];
    const QRect inner = r.adjusted(1, 1, 0, 0);
    if (i == 0) {
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(inner.adjusted(pad + 1, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, t);
      continue;
    }
    if (t.isEmpty()) continue;
    const bool ready = PanelShowsReady(t.toStdString());
    p.fillRect(inner, ready ? QColor(0x00, 0xFF, 0x00) : QColor(0x00, 0x80, 0x00));
    p.setPen(ready ? Qt::black : Qt::white);
    // The text starts one pixel (of an 8-point font) in from the panel's left and top.
    const QRect text = inner.adjusted(pad, pad, -pad, 0);
    p.drawText(text, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine,
               fm.elidedText(t, Qt::ElideRight, text.width()));
  }
}

}  // namespace skerry
