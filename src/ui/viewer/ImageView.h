#pragma once

// The picture area of the image viewer: shows a picture scaled down to fit
// the area (never enlarged), or at 100 % with scroll bars.

#include <QAbstractScrollArea>
#include <QImage>

namespace skerry {

class TImageView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TImageView(QWidget* parent = nullptr);

  // `image` may be smaller than `fullSize` (decoded at a reduced scale): it is
  // then drawn enlarged to fullSize until a finer one arrives.
  void SetImage(const QImage& image, QSize fullSize);
  void Clear();
  bool HasImage() const { return !image_.isNull(); }
  const QImage& Image() const { return image_; }
  QSize FullSize() const { return fullSize_; }

  // Fit mode (the default): the picture shrinks to the area; no scrolling.
  void SetFit(bool fit);
  bool Fit() const { return fit_; }
  // The size the picture is drawn at in the current mode and area.
  QSize ShownSize() const;
  // The device pixels the picture needs in fit mode for the current area.
  QSize FitTarget() const;

  // The viewer's scroll keys: Home, End, Up, Down, Left, Right, PageUp,
  // PageDown; vertical only while the picture is taller than the area,
  // horizontal only while it is wider. True when the key is one of them.
  bool ScrollKey(int qtKey);

 signals:
  // The area changed so that fit mode needs more pixels than the image has.
  void needsFinerImage();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void UpdateBars();

  QImage image_;
  QSize fullSize_;
  bool fit_ = true;
  QImage scaled_;  // the picture scaled to ShownSize (device pixels)
};

}  // namespace skerry
