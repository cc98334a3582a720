#pragma once

// The main window's status bar: panel 0 (the marked summary) with a width
// from the font, then one owner-drawn panel per active connection sharing the
// rest of the bar; or, while a status message is shown, one panel with it.

#include <QString>
#include <QStringList>
#include <QWidget>

namespace skerry {

class TStatusPanels : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusPanels(QWidget* parent = nullptr);

  int PanelCount() const { return static_cast<int>(texts_.size()); }
  // At least one panel; new panels are empty, surplus ones go from position 1 on.
  void SetPanelCount(int count);
  // Repaints only when the text changes.
  void SetPanelText(int index, const QString& text);
  QString PanelText(int index) const;

  // A non-empty text shows one panel with it; empty switches back to the panels.
  // The bar repaints at once.
  void SetMessage(const QString& text);
  bool ShowingMessage() const { return !message_.isEmpty(); }
  QString Message() const { return message_; }

  int FirstPanelWidth() const { return firstWidth_; }
  QRect PanelRect(int index) const;
  // The panel under a mouse position (x less 5 pixels, adding up panel widths); -1 past the last.
  int PanelAt(int x) const;
  // The hint of the panel under x: a connection panel's text; empty otherwise.
  QString HintAt(int x) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Measure();
  void UpdateAccessibleText();

  QStringList texts_{QString()};
  QString message_;
  int firstWidth_ = 0;
};

}  // namespace skerry
