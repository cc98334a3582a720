#pragma once

// Key presses as the shortcut table sees them.

#include <QKeyEvent>
#include <cstdint>

#include "ui/common/ShortCuts.h"

namespace skerry {

// The shortcut action of a key press (0 for none, and while the main window
// has not made the program's table).
inline int ShortcutAction(const QKeyEvent& e) {
  return gShortCuts ? gShortCuts->ActionOf(VirtualKeyOf(e.key(), static_cast<unsigned>(e.modifiers()))) : 0;
}

// The keyboard shift state handed to a plug-in's "FeedArticle": bit 0 Shift,
// bit 1 Alt, bit 2 Control.
inline uint8_t PluginShiftState(Qt::KeyboardModifiers m) {
  return static_cast<uint8_t>(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::AltModifier) ? 2 : 0) |
                              ((m & Qt::ControlModifier) ? 4 : 0));
}

}  // namespace skerry
