#pragma once

// Key presses as the shortcut table sees them.

#include <QKeyEvent>
#include <cstdint>

#include "ui/common/ShortCuts.h"

namespace skerry {

// The shortcut action of a key press (0 for none): through the program's
// table, or the default table while none exists.
inline int ShortcutAction(const QKeyEvent& e) {
  const uint16_t vk = VirtualKeyOf(e.key(), static_cast<unsigned>(e.modifiers()));
  if (gShortCuts) return gShortCuts->ActionOf(vk);
  if (vk == 0 || vk > 255) return 0;
  for (int a = kScActions - 1; a >= 1; --a)
    if (TShortCuts::kDefaults[static_cast<size_t>(a)] == vk) return a;
  return 0;
}

// The keyboard shift state handed to a plug-in's "FeedArticle": bit 0 Shift,
// bit 1 Alt, bit 2 Control.
inline uint8_t PluginShiftState(Qt::KeyboardModifiers m) {
  return static_cast<uint8_t>(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::AltModifier) ? 2 : 0) |
                              ((m & Qt::ControlModifier) ? 4 : 0));
}

}  // namespace skerry
