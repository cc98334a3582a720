#pragma once

// Small helpers of the configuration pages: named controls with their flag
// tag, labels that name their control for keyboard and screen reader, and
// inline refusal messages.

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <string>

#include "ui/common/Help.h"

namespace skerry {

// Pixel constants of the layout rules are for an 8-point font 13 pixels high;
// this is their scale for the widget's font.
inline double PixelUnit(const QWidget* w) { return w->fontMetrics().height() / 13.0; }

// The help context of a page: the main window's F1 opens the context of the
// focused widget's nearest parent that names one in this property.
inline void SetHelpContext(QWidget* w, int context) { w->setProperty(kHelpContextProperty, context); }

// The property that holds a control's flag bit (-1: none), as the pages' rules use it.
inline constexpr const char* kTagProperty = "tag";

inline QLineEdit* NamedEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

inline QCheckBox* NamedCheck(QWidget* parent, const char* name, const QString& caption, int tag) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setProperty(kTagProperty, tag);
  return c;
}

inline QRadioButton* NamedRadio(QWidget* parent, const char* name, const QString& caption, int tag) {
  auto* r = new QRadioButton(caption, parent);
  r->setObjectName(name);
  r->setProperty(kTagProperty, tag);
  return r;
}

// A label for `control`: Alt + its underlined letter moves there, and the
// control is announced with the label's text.
inline QLabel* Buddy(QWidget* parent, const QString& text, QWidget* control) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(control);
  QString plain = text;
  control->setAccessibleName(plain.remove('&'));
  return l;
}

// The header of a page: the server's or group's name, bold and a little larger (10 points to the font's 8).
inline QLabel* HeaderLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 10.0 / 8.0);
  l->setFont(f);
  l->setFrameShape(QFrame::StyledPanel);
  return l;
}

// A hidden label in the palette's error colour, shown with a refusal's text.
inline QLabel* ErrorLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setWordWrap(true);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
  l->setPalette(p);
  l->hide();
  return l;
}

inline void ShowError(QLabel* label, const std::string& message) {
  label->setText(QString::fromStdString(message));
  label->setVisible(!message.empty());
}

// Sets a label's text only when it differs (idle updates run all the time).
inline void SetLabel(QLabel* label, const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (label->text() != t) label->setText(t);
}

// A sub-page in a scroll area of its own: a page taller than the room it gets scrolls up
// and down while its tab bar and the page's header stay in view; it is never made narrower
// than its controls need (the window keeps that width for its pages).
class TPageScroll : public QScrollArea {
 public:
  explicit TPageScroll(QWidget* page) {
    setObjectName(page->objectName() + "Scroll");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No stop of its own for Tab: the page's controls are the stops, and the area scrolls
    // each one into view as it takes the focus.
    setFocusPolicy(Qt::NoFocus);
    // The tab page's own background shows through.
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    setWidget(page);
  }
  QSize minimumSizeHint() const override {
    const QSize page = widget() ? widget()->minimumSizeHint() : QSize();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Room for the widest control and the vertical scroll bar, and a few lines of height.
    return {page.width() + bar + 2 * frameWidth(), std::min(page.height(), 4 * fontMetrics().height())};
  }
};

// The margins of a page inside the window's page control: a third of a line (the page
// control draws the frame around it).
inline void SetPageMargins(QLayout* layout, const QWidget* page) {
  const int m = page->fontMetrics().height() / 3;
  layout->setContentsMargins(m, m, m, m);
}

// Adds a sub-page to a page control, in a scroll area of its own.
inline void AddScrolledTab(QTabWidget* tabs, QWidget* page, const QString& caption) {
  tabs->addTab(new TPageScroll(page), caption);
}
// The sub-page shown by tab i (inside its scroll area).
inline QWidget* TabPage(const QTabWidget* tabs, int i) {
  QWidget* w = tabs->widget(i);
  if (auto* scroll = qobject_cast<QScrollArea*>(w)) return scroll->widget();
  return w;
}

// Hands the key presses of a widget to a function; true from it eats the key.
class TKeyFilter : public QObject {
 public:
  TKeyFilter(QObject* parent, std::function<bool(QKeyEvent*)> onKey) : QObject(parent), onKey_(std::move(onKey)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) return onKey_(static_cast<QKeyEvent*>(e));
    if (e->type() == QEvent::ShortcutOverride) {
      // Keys the widget handles itself (Copy in the log, any key in a shortcut field) win over menu shortcuts.
      auto* k = static_cast<QKeyEvent*>(e);
      if (wantsOverride && wantsOverride(k)) {
        e->accept();
        return true;
      }
    }
    return false;
  }
  std::function<bool(QKeyEvent*)> wantsOverride;

 private:
  std::function<bool(QKeyEvent*)> onKey_;
};

}  // namespace skerry
