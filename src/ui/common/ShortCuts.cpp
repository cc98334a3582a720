/*
 * Holds the table of configurable keys from loading to saving, and translates Qt keys into the
 * codes it stores. The constructor reads the table from the settings file and the destructor
 * writes it back, so creating and freeing the global object frames the table's life. A key press
 * goes through VirtualKeyOf to a code and through ActionOf to an action.
 */
#include "ui/common/ShortCuts.h"

#include <QtCore/qnamespace.h>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"

namespace skerry {

TShortCuts* gShortCuts = nullptr;

void CreateShortCuts() {
  if (!gShortCuts) gShortCuts = new TShortCuts;
}

// Deleting the table saves it, so gTIni must still be alive at this point for changes to be kept.
// Clearing the pointer makes a second call harmless and lets CreateShortCuts load a fresh table.
void FreeShortCuts() {
  delete gShortCuts;
  gShortCuts = nullptr;
}

TShortCuts::TShortCuts() {
  // The table already holds kDefaults here, so a missing file or value leaves the defaults in
  // place. The stored form is the raw array, one byte per action, which ties the order of the
  // actions to saved settings.
  if (gTIni && gTIni->ValueExists("SKR", "Shortcuts")) gTIni->ReadBinary("SKR", "Shortcuts", table_.size(), table_.data());
}

TShortCuts::~TShortCuts() {
  if (!gTIni) return;
  gTIni->WriteBinary("SKR", "Shortcuts", table_.size(), table_.data());
  gTIni->UpdateFile();
}

int TShortCuts::ActionOf(uint32_t key) const {
  if (key > 255) return 0;
  // Counting down means that of two actions sharing a key the higher number wins. Stopping at 1
  // keeps action 0 from being returned as a match.
  for (int a = kScActions - 1; a >= 1; --a)
    if (table_[static_cast<size_t>(a)] == key) return a;
  return 0;
}

void TShortCuts::SetKey(int action, uint32_t key) {
  if (action < 0 || action >= kScActions) return;
  // A refused key leaves the action's previous key in place. The range covers codes 16 to 20:
  // Shift, Control, Alt, Pause and Caps Lock.
  if ((key >= kVkShift && key <= kVkCapital) || key == kVkF1 || key == kVkNumLock || key == kVkScroll) return;
  table_[static_cast<size_t>(action)] = static_cast<uint8_t>(key & 0xFF);
}

std::string TShortCuts::NameOfKey(uint32_t code) {
  switch (code) {
    case 8: return "BackSp";
    case 13: return "Enter";
    case 27: return "Esc";
    case 32: return "Space";
    case 33: return "PageUp";
    case 34: return "PageDn";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 45: return "Insert";
    case 46: return "Delete";
    case 106: return "KPad*";
    case 107: return "KPad+";
    case 109: return "KPad-";
    case 110: return "KPad,";
    case 111: return "KPad/";
    default: break;
  }
  // Digit and capital letter codes equal their ASCII values, so the code is the character itself.
  if (code >= 48 && code <= 57) return std::string(1, static_cast<char>(code));
  if (code >= 65 && code <= 90) return std::string(1, static_cast<char>(code));
  // 103 gives "KPad7".
  if (code >= 96 && code <= 105) return "KPad" + std::to_string(code - 96);
  // 114 gives "F3". Names stop at F12, so F13 (124) is shown as "124".
  if (code >= 112 && code <= 123) return "F" + std::to_string(code - 111);
  return std::to_string(code);
}

uint16_t VirtualKeyOf(int qtKey, unsigned qtModifiers) {
  const bool keypad = (qtModifiers & Qt::KeypadModifier) != 0;
  // Qt reports the same key value for a keypad key and its main-block twin; only the modifier
  // tells them apart, so this test must come first. A 7 is 103 on the keypad and 55 in the top
  // row. Keypad keys not listed here, such as Enter, fall through to the general mapping.
  if (keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<uint16_t>(96 + (qtKey - Qt::Key_0));
    switch (qtKey) {
      case Qt::Key_Asterisk: return 106;
      case Qt::Key_Plus: return 107;
      case Qt::Key_Minus: return 109;
      case Qt::Key_Period:
      case Qt::Key_Comma: return 110;
      case Qt::Key_Slash: return 111;
      default: break;
    }
  }
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<uint16_t>(qtKey);  // 48..57
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<uint16_t>(qtKey);  // 65..90
  // F3 becomes 112 + 2 = 114, the default key of kScFind.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<uint16_t>(112 + (qtKey - Qt::Key_F1));
  switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Meta: return 91;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    // Shifted digits and the punctuation keys of a US layout.
    case Qt::Key_ParenRight: return 48;
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    // A keypad asterisk has already returned 106, so this one is Shift+8 and maps to the code of
    // the 8 key. Plus, minus, comma, period and slash below are likewise the main-block keys.
    case Qt::Key_Asterisk: return 56;
    case Qt::Key_ParenLeft: return 57;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: return 0;
  }
}

}  // namespace skerry
