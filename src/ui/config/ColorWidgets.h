#pragma once

// The Appearance page's colour grid (4 x 4 of the 16 standard colours: the
// left button or Space picks the text colour, the right button or Shift+Space
// the background) and its example panel.

#include <QFrame>
#include <QWidget>

namespace skerry {

class TGroup;

// "black", "maroon", ... for tool tips and screen readers.
QString StandardColorName(int index);

class TColorGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TColorGrid(QWidget* parent = nullptr);
  int TextIndex() const { return text_; }
  int BackgroundIndex() const { return background_; }
  // Shows the two choices without signalling.
  void SetIndices(int text, int background);
  QSize sizeHint() const override;
  // Cells of two lines' height where there is room, down to one and a half.
  QSize minimumSizeHint() const override;
  // The centre of a colour's cell (for tests and tool tips).
  QPoint CellCenter(int index) const;

 signals:
  // The user chose a colour.
  void changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  int CellAt(const QPoint& p) const;
  QRect CellRect(int index) const;
  void Choose(int index, bool background);
  void UpdateAccessibleText();

  int text_ = 15, background_ = 0, cursor_ = 0;
};

// A sunken panel with a sample cell ("Example") of one of a group's colour
// slots, painted by the grid's own cell painting (ui/common/Palette.h), so that
// it changes exactly as the grid's rows do. The panel's font is the base font
// (the grid's font for the group); the slot decides colours and style.
class TExamplePanel : public QFrame {
  Q_OBJECT
 public:
  explicit TExamplePanel(QWidget* parent = nullptr);
  // Shows the sample of the group's slot; none (or a slot outside the group's) paints the empty panel.
  void SetSample(const TGroup* group, int slot);
  int Slot() const { return slot_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const TGroup* group_ = nullptr;
  int slot_ = -1;
};

}  // namespace skerry
