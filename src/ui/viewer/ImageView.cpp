/*
 * Draws one picture in a scrollable viewport, either shrunk to fit or at 100 %. SetImage and
 * SetFit drop the scaled copy, recompute the scroll ranges and ask for a repaint; paintEvent then
 * derives everything from ShownSize and the scroll bars' values. Sizes in layout and scrolling are
 * logical pixels, while the scaled copy and FitTarget are in device pixels. The widget doesn't
 * load pictures: it emits needsFinerImage and its owner answers with SetImage.
 */
#include "ui/viewer/ImageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace skerry {

TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("Image1");
  setAccessibleName("Picture");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
}

void TImageView::SetImage(const QImage& image, QSize fullSize) {
  image_ = image;
  fullSize_ = fullSize.isValid() ? fullSize : image.size();
  // Must be dropped here: paintEvent checks only the copy's size, so a new picture of the same
  // size would show the old one.
  scaled_ = QImage();
  UpdateBars();
  viewport()->update();
}

void TImageView::Clear() { SetImage(QImage(), QSize()); }

void TImageView::SetFit(bool fit) {
  if (fit_ == fit) return;
  fit_ = fit;
  scaled_ = QImage();
  UpdateBars();
  viewport()->update();
  if (fit_) emit needsFinerImage();
}

QSize TImageView::ShownSize() const {
  if (image_.isNull()) return {};
  if (!fit_) return fullSize_;
  // In an 800x800 area 4000x3000 gives 800x600, while 300x200 stays as it is. The last step keeps
  // a very thin picture visible: 10000x5 in a width of 500 would come to a height of 0.
  return fullSize_.scaled(viewport()->size(), Qt::KeepAspectRatio).boundedTo(fullSize_).expandedTo(QSize(1, 1));
}

QSize TImageView::FitTarget() const {
  const qreal dpr = devicePixelRatioF();
  // Rounded up so the decoded picture is never a pixel short: 801 at a ratio of 1.25 is 1001.25
  // and gives 1002.
  return QSize(static_cast<int>(std::ceil(viewport()->width() * dpr)),
               static_cast<int>(std::ceil(viewport()->height() * dpr)));
}

void TImageView::UpdateBars() {
  const QSize shown = ShownSize();
  const QSize area = viewport()->size();
  const int step = fontMetrics().height();
  // The range is what doesn't fit: 4000 in a width of 800 scrolls from 0 to 3200. An empty range
  // in fit mode also puts the value back to 0.
  horizontalScrollBar()->setRange(0, fit_ ? 0 : std::max(0, shown.width() - area.width()));
  horizontalScrollBar()->setPageStep(area.width());
  horizontalScrollBar()->setSingleStep(step);
  verticalScrollBar()->setRange(0, fit_ ? 0 : std::max(0, shown.height() - area.height()));
  verticalScrollBar()->setPageStep(area.height());
  verticalScrollBar()->setSingleStep(step);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
}

void TImageView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
    UpdateBars();
  // Equal sizes mean the picture is already at full resolution and no finer one exists.
  if (fit_ && !image_.isNull() && image_.size() != fullSize_) {
    // Compared in device pixels: 900x675 shown at a ratio of 1.5 needs 1350 across, so an image
    // 1000 wide is too coarse.
    const QSize need = ShownSize() * devicePixelRatioF();
    if (need.width() > image_.width() || need.height() > image_.height()) emit needsFinerImage();
  }
}

// A full repaint is enough, because paintEvent reads the offset from the scroll bars itself.
void TImageView::scrollContentsBy(int, int) { viewport()->update(); }

void TImageView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && !image_.isNull()) SetFit(!fit_);
}

// A listed key gives true even when there is nothing to scroll, so the caller can tell it from a
// foreign key. Steps past an end are clamped by setValue.
bool TImageView::ScrollKey(int qtKey) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  const bool tall = v->maximum() > 0, wide = h->maximum() > 0;
  switch (qtKey) {
    case Qt::Key_Home: if (tall) v->setValue(0); return true;
    case Qt::Key_End: if (tall) v->setValue(v->maximum()); return true;
    case Qt::Key_Up: if (tall) v->setValue(v->value() - v->singleStep()); return true;
    case Qt::Key_Down: if (tall) v->setValue(v->value() + v->singleStep()); return true;
    case Qt::Key_Left: if (wide) h->setValue(h->value() - h->singleStep()); return true;
    case Qt::Key_Right: if (wide) h->setValue(h->value() + h->singleStep()); return true;
    case Qt::Key_PageUp: if (tall) v->setValue(v->value() - viewport()->height()); return true;
    case Qt::Key_PageDown: if (tall) v->setValue(v->value() + viewport()->height()); return true;
    default: return false;
  }
}

void TImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(viewport());
  const QSize shown = ShownSize();
  const qreal dpr = devicePixelRatioF();
  const QSize device(static_cast<int>(std::lround(shown.width() * dpr)), static_cast<int>(std::lround(shown.height() * dpr)));
  const QPointF at(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  // The pixels match the screen one to one, so no scaled copy is needed.
  if (image_.size() == device) {
    p.drawImage(QRectF(at, QSizeF(shown)), image_);
    return;
  }
  if (scaled_.isNull() || scaled_.size() != device) {
    // Scaled once per size.
    scaled_ = image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Makes the copy draw at its logical size: 1200 pixels at a ratio of 1.5 cover 800 units.
    scaled_.setDevicePixelRatio(dpr);
  }
  p.drawImage(at, scaled_);
}

}  // namespace skerry
