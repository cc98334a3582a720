#pragma once

// The program-wide table of configurable keys: one key code per action,
// stored in the settings file. Key codes are the virtual-key codes of the
// original platform (0..255), so stored tables keep their meaning; Qt key
// events are mapped onto them by VirtualKeyOf.

#include <array>
#include <cstdint>
#include <string>

namespace skerry {

// Actions; 0 is "Context help", whose key F1 is fixed and never looked up here.
inline constexpr int kScContextHelp = 0;
inline constexpr int kScMark = 1;       // "Mark/Unmark for download"
inline constexpr int kScClose = 2;      // "Close window"
inline constexpr int kScDelete = 3;     // "Delete file"
inline constexpr int kScFind = 4;       // "Find in subject or filename"
inline constexpr int kScPopup = 5;      // "Show popup menu"
inline constexpr int kScPlugin1 = 6;    // "Feed to 1st plugin" ... kScPlugin1 + 3 "Feed to 4th plugin"
inline constexpr int kScActions = 10;

// Virtual-key codes the program names.
inline constexpr uint16_t kVkBack = 8, kVkReturn = 13, kVkShift = 16, kVkControl = 17, kVkMenu = 18,
                          kVkPause = 19, kVkCapital = 20, kVkEscape = 27, kVkSpace = 32, kVkDelete = 46,
                          kVkF1 = 112, kVkNumLock = 144, kVkScroll = 145;

class TShortCuts {
 public:
  using TTable = std::array<uint8_t, kScActions>;
  static constexpr TTable kDefaults = {0, 13, 27, 46, 114, 121, 116, 117, 118, 119};

  // Reads "Shortcuts" of section "SKR" of gTIni; the defaults when it is absent.
  TShortCuts();
  // Writes the table back (always) and flushes the settings file.
  ~TShortCuts();
  TShortCuts(const TShortCuts&) = delete;
  TShortCuts& operator=(const TShortCuts&) = delete;

  // The action of a key (9 down to 1, the first whose key equals it); 0 for none.
  int ActionOf(uint32_t key) const;
  // Makes `key` the action's key; modifier and lock keys and F1 are ignored.
  void SetKey(int action, uint32_t key);
  uint8_t Key(int action) const { return table_.at(static_cast<size_t>(action)); }
  std::string KeyName(int action) const { return NameOfKey(Key(action)); }
  const TTable& Table() const { return table_; }

  // "Enter", "F3", "KPad7", "A", or the code in decimal.
  static std::string NameOfKey(uint32_t code);

 private:
  TTable table_ = kDefaults;
};

// Created and freed by the main window.
extern TShortCuts* gShortCuts;
void CreateShortCuts();
void FreeShortCuts();

// The virtual-key code of a Qt key (Qt::Key) with its keyboard modifiers
// (Qt::KeyboardModifiers as an integer; only the keypad bit matters); 0 when
// the key has none.
uint16_t VirtualKeyOf(int qtKey, unsigned qtModifiers);

}  // namespace skerry
