#pragma once

// The directory scanner's rules that are not drawing: which groups it offers,
// the texts of its questions and of Properties, and the colour slot of a cell.

#include <cstdint>
#include <string>
#include <vector>

namespace skerry {

class TFileItem;
class TGroup;

// Options of a scan (a byte): bit 0 show name-only matches, bit 1 size-only
// matches count if the contents match, bit 2 always, bit 3 include subdirectories.
inline constexpr uint8_t kScanNameOnly = 1, kScanSizeContent = 2, kScanSizeAlways = 4, kScanSubdirs = 8;

// "DEFAULT", then each subscribed group (in subscription order) that checks
// for existing files on settings of its own whose search places differ from
// the DEFAULT group's: decode directory, "Include subfolders" or extra directories.
std::vector<std::string> ScannerGroupNames();

// The colour slot of a cell of an item's row (columns 0 to 5): in the name and
// match columns the slot of the match's state, else killed 13, wanted 11, 2.
int ScanCellSlot(const TFileItem& item, int column);

// The Properties text of an item, lines separated by "\n"; `date` is the
// item's date and time as the grid shows it.
std::string ScanPropertiesText(const TFileItem& item, uint8_t options, const std::string& date);

// The delete question for n selected files of which r are read-only; `path`
// is the last one.
std::string ScanDeleteQuestion(size_t n, size_t r, const std::string& path);

// "R", "H", "S", "A" of an item's attribute byte (bits 0, 1, 2, 5), in this order.
std::string AttributeText(uint8_t flags);

// The size column: in KB ("1" below 1024 bytes, else the size / 1024), or bytes.
std::string ScanSizeText(int32_t size, bool kb);

}  // namespace skerry
