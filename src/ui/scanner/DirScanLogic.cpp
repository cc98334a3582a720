/*
 * Holds the scanner's decisions and texts as functions that use no widgets. They work from the
 * item or numbers passed in, except for the group list, which is read from gSubList.
 */
#include "ui/scanner/DirScanLogic.h"

#include "filecheck/FileList.h"
#include "foundation/Utils.h"
#include "groups/Group.h"

namespace skerry {

namespace {

std::string CommaText(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out;
}

}  // namespace

std::vector<std::string> ScannerGroupNames() {
  // DEFAULT comes first even without a group list, so the result is never empty.
  std::vector<std::string> names{kDefaultGroupName};
  if (!gSubList) return names;
  const TGroup* def = gSubList->Default();
  const TGroupTexts d = def->Texts();
  for (int i = 0; i < gSubList->Count(); ++i) {
    const TGroup* g = gSubList->Items(i);
    if (g->HasFlag(kGfUseDefaults) || !g->HasFlag(kGfFileCheck)) continue;
    const TGroupTexts t = g->Texts();
    const bool differs = TextCompare(g->DecodeDirectory(), def->DecodeDirectory()) != 0 ||
                         g->HasFlag(kGfSubfolders) != def->HasFlag(kGfSubfolders) ||
                         t.ExtraDirs.size() != d.ExtraDirs.size() ||
                         TextCompare(CommaText(t.ExtraDirs), CommaText(d.ExtraDirs)) != 0;
    if (differs) names.push_back(g->Name);
  }
  return names;
}

int ScanCellSlot(const TFileItem& item, int column) {
  static constexpr int kStateSlot[7] = {2, 10, 7, 9, 6, 8, 5};
  // The range check keeps the table index within 1 to 6. In column 1 a match of state 3 gives slot
  // 9; in column 0 the same item falls through to its flags, where killed goes before wanted.
  if ((column == 1 || column == 2) && item.Exist && item.Exist->State >= 1 && item.Exist->State <= 6)
    return kStateSlot[item.Exist->State];
  if (item.Flags & TFileItem::kKilled) return 13;
  if (item.Flags & TFileItem::kWanted) return 11;
  return 2;
}

std::string ScanPropertiesText(const TFileItem& item, uint8_t options, const std::string& date) {
  std::string t = "Directory: " + item.Dir + "\nName: " + item.Name + "\nSize: " +
                  std::to_string(item.Size) + " bytes\nDate: " + date;
  if (!item.Exist) return t;
  const TFileItem::TExistRec& e = *item.Exist;
  t += "\n";
  switch (e.State) {
    case 1:
    case 2:
      t += (options & kScanSizeContent) ? "File with the same content exists " : "File of a same size exists ";
      break;
    case 3:
    case 4:
      t += "File with the same name exists ";
      break;
    default:
      t += "Same file exists ";
      break;
  }
  // The odd states name the volume as well: state 3 gives "File with the same name exists on
  // volume ... in ...", state 4 the same without the volume.
  if (e.State == 1 || e.State == 3 || e.State == 5) t += "on volume \"" + e.Volume + "\" ";
  t += "in \"" + e.Path + "\" (" + std::to_string(e.Size) + " bytes).";
  return t;
}

std::string ScanDeleteQuestion(size_t n, size_t r, const std::string& path) {
  if (n == 1) {
    if (r == 1) return "Are you sure you want to delete the read-only file \"" + path + "\"?";
    return "Are you sure you want to delete the file \"" + path + "\"?";
  }
  // Five files with two read-only ones give "all the selected 5 files (of which 2 are
  // read-only)?".
  if (r == 0) return "Are you sure you want to delete all the selected " + std::to_string(n) + " files?";
  return "Are you sure you want to delete all the selected " + std::to_string(n) + " files (of which " +
         std::to_string(r) + " are read-only)?";
}

std::string AttributeText(uint8_t f) {
  std::string s;
  // 0x21 gives "RA"; bits not tested here are ignored.
  if (f & 0x01) s += 'R';
  if (f & 0x02) s += 'H';
  if (f & 0x04) s += 'S';
  if (f & 0x20) s += 'A';
  return s;
}

std::string ScanSizeText(int32_t size, bool kb) {
  // Negative sizes count as 0. In KB the division rounds down, so 2047 gives "1" and 2048 gives
  // "2", while 0 bytes also shows as "1".
  const uint32_t v = static_cast<uint32_t>(size < 0 ? 0 : size);
  if (!kb) return UIntToStr(v);
  return v < 1024 ? "1" : UIntToStr(v / 1024);
}

}  // namespace skerry
