#pragma once

// The Appearance page's colour grid (4 x 4 of the 16 standard colours: the
// left button or Space picks the text colour, the right button or Shift+Space
// the background) and its example panel.

#include <QFrame>
#include <QWidget>

namespace skerry {

// The RGB value of a standard colour index (0..15).
QColor StandardColor(int index);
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
  QSize minimumSizeHint() const override { return sizeHint(); }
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

// A sunken panel with the word "Example" in a slot's colours, font and style.
class TExamplePanel : public QFrame {
  Q_OBJECT
 public:
  explicit TExamplePanel(QWidget* parent = nullptr);
  void SetColors(const QColor& text, const QColor& background);
  QColor TextColor() const { return text_; }
  QColor BackgroundColor() const { return background_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor text_{Qt::black}, background_{Qt::white};
};

}  // namespace skerry
