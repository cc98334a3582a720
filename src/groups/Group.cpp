/*
 * Keeps the settings of the DEFAULT group and of each subscribed newsgroup, and moves them between
 * memory and the settings file gTIni. TSubList loads the DEFAULT group first and hands it as
 * parent to the others: Load takes many absent keys from the parent, and SaveKeys leaves out the
 * matching values, so those settings stay inherited. SaveKeys changes the keys and Save also
 * flushes them. Text and list settings are copied and replaced as a whole under each group's
 * textsLock_, because worker threads read them. gTIni must be set before the list is built, and
 * the DEFAULT group must outlive the groups that point to it.
 */
#include "groups/Group.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "nntp/NntpDate.h"
#include "platform/Files.h"

namespace skerry {

TSubList* gSubList = nullptr;
bool (*gGroupIsOpenHook)(const TGroup* group) = nullptr;

const std::array<uint32_t, 16> kStandardColors = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Each byte packs two indexes into kStandardColors, background in the high four bits and
// foreground in the low four. The first, 63, is 3 * 16 + 15: background 0x808000, foreground
// 0xFFFFFF.
const std::array<uint8_t, kGroupColorCount> kDefaultGroupColors = {
    63, 176, 240, 207, 79, 11, 15, 7, 75, 79, 71, 32, 112, 144, 11, 11, 11, 11, 11, 11, 11, 11};

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return static_cast<char>(UpCase(static_cast<uint8_t>(c))); }

// Stored paths may use either delimiter; this program writes '/'.
std::string PathSetting(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Trims blanks and tabs, drops items with nothing left and turns '\' into '/', so " a\b " becomes
// "a/b".
std::vector<std::string> CleanList(std::vector<std::string> listed) {
  std::vector<std::string> items;
  for (std::string& item : listed) {
    size_t b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    size_t e = item.find_last_not_of(" \t");
    items.push_back(PathSetting(item.substr(b, e - b + 1)));
  }
  return items;
}

// If the trailing comma is read back as an empty item, CleanList drops it.
std::string ListText(const std::vector<std::string>& items) { return TSKRIniFile::JoinList(items) + ","; }

// The 32 bits are stored as four bytes, lowest first, whatever the byte order of the machine.
// WriteSet is the exact reverse: 5519 is 0x158F and is stored as 8F 15 00 00.
uint32_t ReadSet(const TSKRIniFile& ini, const std::string& section, const char* key) {
  uint8_t b[4];
  ini.ReadBinary(section, key, 4, b);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteSet(TSKRIniFile& ini, const std::string& section, const char* key, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  ini.WriteBinary(section, key, 4, b);
}

int32_t ReadInt32(const TSKRIniFile& ini, const std::string& section, const char* key, int32_t def) {
  int64_t v = ini.ReadInteger(section, key, def);
  // A stored number outside 32 bits gives the default instead of being cut down to some unrelated
  // value.
  return v < INT32_MIN || v > INT32_MAX ? def : static_cast<int32_t>(v);
}

int32_t LE32(const unsigned char* p) {
  // Each byte is widened to unsigned before shifting, because shifting a high byte into the sign
  // bit of an int is not portable.
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The locale's short date and long time.
std::string LocalDateTimeText(const std::tm& tm) {
  char buf[128];
  // strftime returns 0 when the text does not fit, which makes the result empty.
  size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
  return std::string(buf, n);
}

std::string DateTimeText(TDateTime d) {
  // Days of the years 100 to 9999; anything else is not a date.
  if (!std::isfinite(d) || d < -657434.0 || d >= 2958466.0) return "";
  return LocalDateTimeText(CalendarTime(d));
}

// The description of a group from the header of its article cache file.
std::string CacheDescription(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) return "";
  unsigned char h[284 + 16];
  if (!f.read(reinterpret_cast<char*>(h), 284)) return "";
  // The fixed header is 284 bytes: a little-endian count in bytes 0 to 3 and the version in the
  // last byte. A short header or a version outside 1 to 4 gives no description.
  const int version = h[283];
  if (version < 1 || version > 4) return "";
  const int32_t n = LE32(h);
  char buf[512];
  if (version == 4) {
    // Version 4 adds 16 bytes: two more 32-bit counts at 284 and 288, then a date as a double at
    // 292. The double is copied with memcpy because that offset need not be aligned for it.
    if (!f.read(reinterpret_cast<char*>(h + 284), 16)) return "";
    double fetched;
    std::memcpy(&fetched, h + 292, 8);
    std::snprintf(buf, sizeof buf, "    %d/%d/%d  [%s]", LE32(h + 284), LE32(h + 288), n,
                  DateTimeText(fetched).c_str());
  } else {
    struct stat st;
    // Versions 1 to 3 are shown with the file's modification time in place of a stored date.
    if (::stat(fileName.c_str(), &st) != 0) return "";
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    std::snprintf(buf, sizeof buf, "    %d  [%s]", n, LocalDateTimeText(tm).c_str());
  }
  return buf;
}

}  // namespace

// Takes the first byte, each letter after a dot, each whole run of digits after a dot, and each
// hyphen with the letter that follows it. "comp.os.ms-windows" gives C, O, M, then "-W", while
// "alt.2600" gives "A2600". The look back at name[i - 1] is valid because the loop starts at 1.
std::string GroupAbbreviation(std::string_view name) {
  std::string r;
  if (name.empty()) return r;
  r += Upper(name[0]);
  size_t i = 1;
  while (i < name.size()) {
    const char c = name[i];
    const bool afterDot = name[i - 1] == '.';
    if (afterDot && IsLetter(c)) {
      r += Upper(c);
      ++i;
    } else if (afterDot && IsDigit(c)) {
      while (i < name.size() && IsDigit(name[i])) r += name[i++];
    } else if (c == '-') {
      r += '-';
      ++i;
      if (i < name.size() && IsLetter(name[i])) r += Upper(name[i++]);
    } else {
      ++i;
    }
  }
  return r;
}

std::string GroupFileComponent(std::string_view name) {
  std::string s(name);
  SafeFileName(s, false);
  // SafeFileName lets dots through, so ".." would still name the parent directory; here it becomes
  // "__".
  if (s.find_first_not_of('.') == std::string::npos) std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

// The name is joined directly to gProgramDir, which therefore has to end in a delimiter.
std::string GroupCacheFileName(std::string_view name) { return gProgramDir + GroupFileComponent(name) + ".skr"; }

bool IsSubscribableName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char ch : name) {
    // As unsigned values, UTF-8 bytes above 127 are not mistaken for control bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7F || c == ']') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TGroup

TGroup::TGroup() {
  // Load keeps this value when neither the section nor a parent supplies a directory, and SaveKeys
  // relies on it when it omits the DEFAULT group's key.
  DecodeDir = gProgramDir;
  UpdateColors();
}

std::string TGroup::SectionName() const { return IsDefault() ? kDefaultGroupSection : kGroupSectionPrefix + Name; }

// fore_ and back_ are a decoded copy of Colors, so code that assigns Colors directly must call
// this afterwards or copy all three, as ApplyDefaults does.
void TGroup::UpdateColors() {
  for (size_t i = 0; i < Colors.size(); ++i) {
    fore_[i] = kStandardColors[Colors[i] & 15];
    back_[i] = kStandardColors[Colors[i] >> 4];
  }
}

void TGroup::SetColor(int entry, uint8_t value) {
  const auto i = static_cast<size_t>(entry);
  // at() throws for an entry out of range, negative ones included since they become huge when
  // cast. Nothing has changed by then, and the unchecked accesses below are covered too.
  Colors.at(i) = value;
  fore_[i] = kStandardColors[value & 15];
  back_[i] = kStandardColors[value >> 4];
}

void TGroup::SetFontStyle(int entry, bool bold, bool italic) {
  // Shifting by a negative count or by 32 and more is undefined, hence the check.
  if (entry < 0 || entry >= 32) return;
  const uint32_t bit = 1u << entry;
  Bold = bold ? Bold | bit : Bold & ~bit;
  Italic = italic ? Italic | bit : Italic & ~bit;
}

// Makes Columns follow the flags: a missing letter is appended at the end, an unwanted one is
// removed wherever it occurs, and the order of the rest stays. With the default flags "ISNBP" is
// left alone; clearing bit 10 makes it "ISNB".
void TGroup::AdjustColumns() {
  static constexpr struct {
    char letter;
    int bit;
  } kColumnFlags[] = {{'F', kGfFromColumn}, {'D', kGfDateColumn}, {'P', kGfPartColumn}};
  for (const auto& cf : kColumnFlags) {
    const size_t at = Columns.find(cf.letter);
    if (HasFlag(cf.bit) && at == std::string::npos)
      Columns += cf.letter;
    else if (!HasFlag(cf.bit) && at != std::string::npos)
      Columns.erase(std::remove(Columns.begin(), Columns.end(), cf.letter), Columns.end());
  }
}

const std::string& TGroup::ColumnsText() {
  AdjustColumns();
  return Columns;
}

void TGroup::Load(const std::string& section, const TGroup* parent) {
  TSKRIniFile& ini = *gTIni;
  parent_ = parent;
  // Drops the "N\" prefix, so "N\alt.test" gives "alt.test". The min keeps substr from throwing on
  // a section name shorter than two characters.
  Name = section == kDefaultGroupSection ? std::string(kDefaultGroupName) : section.substr(std::min<size_t>(2, section.size()));
  Abbrev = GroupAbbreviation(Name);
  auto has = [&](const char* key) { return ini.ValueExists(section, key); };

  if (has("Flags"))
    Flags = ReadSet(ini, section, "Flags");
  else if (parent)
    Flags = parent->Flags.load();
  if (has("Columns"))
    Columns = ini.ReadString(section, "Columns", "");
  else if (parent)
    Columns = parent->Columns;

  // The presence of "Right" stands for the whole window rectangle, which is not inherited.
  if (has("Right")) {
    Left = ReadInt32(ini, section, "Left", 0);
    Top = ReadInt32(ini, section, "Top", 0);
    Right = ReadInt32(ini, section, "Right", -1);
    Bottom = ReadInt32(ini, section, "Bottom", 0);
    // The window is kept at least 100 high and 200 wide: Left 50 with Right 100 gives Right 250.
    // The sums are made in 64 bits because stored values near INT32_MAX would overflow.
    if (static_cast<int64_t>(Bottom) < static_cast<int64_t>(Top) + 100) Bottom = static_cast<int32_t>(std::min<int64_t>(int64_t(Top) + 100, INT32_MAX));
    if (static_cast<int64_t>(Right) < static_cast<int64_t>(Left) + 200) Right = static_cast<int32_t>(std::min<int64_t>(int64_t(Left) + 200, INT32_MAX));
  }
  // The sort order and the show and hide flags do not come from the parent either; without a key
  // the built-in defaults stay.
  if (has("Sort")) ini.ReadBinary(section, "Sort", 1, &Sort);
  if (has("ShowFlags")) ShowFlags = ReadSet(ini, section, "ShowFlags");
  if (has("HideFlags")) HideFlags = ReadSet(ini, section, "HideFlags");
  // Flags and Columns must both be settled before this call.
  AdjustColumns();

  // The texts are read into one copy and stored at once.
  TGroupTexts t = parent ? parent->Texts() : Texts();
  if (has("FontName")) t.FontName = ini.ReadString(section, "FontName", "");
  if (has("FontSize"))
    FontSize = ReadInt32(ini, section, "FontSize", 8);
  else if (parent)
    FontSize = parent->FontSize.load();
  if (has("DecodeDir")) t.DecodeDir = PathSetting(ini.ReadString(section, "DecodeDir", ""));

  auto list = [&](const char* key, std::vector<std::string>& items) {
    if (has(key)) items = CleanList(ini.ReadList(section, key));
  };
  list("ExtraDirs", t.ExtraDirs);
  list("Plugins", t.Plugins);
  // The single path of "FileCheckCSV" counts only while "FCCSV" is absent. It replaces the
  // inherited list, even with an empty one when the value is empty, and the key is then removed so
  // that "FCCSV" carries the setting from here on.
  if (!has("FCCSV") && has("FileCheckCSV")) {
    const std::string single = ini.ReadString(section, "FileCheckCSV", "");
    t.FCCSV.clear();
    if (!single.empty()) t.FCCSV.push_back(PathSetting(single));
    ini.DeleteKey(section, "FileCheckCSV");
  } else {
    list("FCCSV", t.FCCSV);
  }
  list("WCSV", t.WCSV);
  list("KCSV", t.KCSV);
  if (has("RemDBName")) t.RemDBName = PathSetting(ini.ReadString(section, "RemDBName", ""));
  // The parent's texts were copied under the parent's lock, which is released by now, so the two
  // locks are never held together.
  SetTexts(std::move(t));
  if (has("SizeDiff"))
    SizeDiff = ReadInt32(ini, section, "SizeDiff", 100);
  else if (parent)
    SizeDiff = parent->SizeDiff.load();

  if (has("Colors"))
    ini.ReadBinary(section, "Colors", Colors.size(), Colors.data());
  else if (parent)
    Colors = parent->Colors;
  if (has("Bold"))
    Bold = ReadSet(ini, section, "Bold");
  else if (parent)
    Bold = parent->Bold;
  if (has("Italic"))
    Italic = ReadSet(ini, section, "Italic");
  else if (parent)
    Italic = parent->Italic;
  UpdateColors();
}

void TGroup::Save() {
  SaveKeys();
  gTIni->UpdateFile();
}

void TGroup::SaveKeys() {
  TSKRIniFile& ini = *gTIni;
  const std::string section = SectionName();
  // Bit 0 is cleared in the object itself, so neither branch below writes it.
  HideFlags &= ~1u;
  // Comparing and writing from one copy keeps the keys consistent with each other if a setting is
  // assigned meanwhile.
  const TGroupTexts t = Texts();

  // The DEFAULT group has no parent to fall back on, so its main settings are written in full.
  // Keys are deleted just where the built-in value says the same: the program directory, an empty
  // list or the usual RemDBName.
  if (IsDefault()) {
    WriteSet(ini, section, "Flags", Flags);
    WriteSet(ini, section, "ShowFlags", ShowFlags);
    WriteSet(ini, section, "HideFlags", HideFlags);
    ini.WriteString(section, "FontName", t.FontName);
    ini.WriteInteger(section, "FontSize", FontSize);
    ini.WriteInteger(section, "SizeDiff", SizeDiff);
    ini.WriteBinary(section, "Colors", Colors.size(), Colors.data());
    WriteSet(ini, section, "Bold", Bold);
    WriteSet(ini, section, "Italic", Italic);
    if (t.DecodeDir != gProgramDir)
      ini.WriteString(section, "DecodeDir", t.DecodeDir);
    else
      ini.DeleteKey(section, "DecodeDir");
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"ExtraDirs", &t.ExtraDirs}, {"Plugins", &t.Plugins}, {"FCCSV", &t.FCCSV}, {"WCSV", &t.WCSV}, {"KCSV", &t.KCSV}};
    for (const auto& [key, items] : lists) {
      if (!items->empty())
        ini.WriteString(section, key, ListText(*items));
      else
        ini.DeleteKey(section, key);
    }
    if (t.RemDBName != kDefaultRemDBName)
      ini.WriteString(section, "RemDBName", t.RemDBName);
    else
      ini.DeleteKey(section, "RemDBName");
    return;
  }

  const TGroup builtIn;  // the defaults, for a group without a DEFAULT group
  const TGroup& def = parent_ ? *parent_ : builtIn;
  const TGroupTexts d = def.Texts();
  // Deleting matters as much as writing: a key left from an earlier save would go on hiding the
  // DEFAULT group's value.
  auto put = [&](const char* key, bool write, const std::string& value) {
    if (write)
      ini.WriteString(section, key, value);
    else
      ini.DeleteKey(section, key);
  };
  auto putSet = [&](const char* key, bool write, uint32_t value) {
    if (write)
      WriteSet(ini, section, key, value);
    else
      ini.DeleteKey(section, key);
  };
  // The flags are stored as one word. A single differing bit stores all 32, and the next Load then
  // takes none of them from the DEFAULT group.
  putSet("Flags", Flags != def.Flags, Flags);
  // A key is kept whenever the value differs from the DEFAULT group's, even when it is
  // empty or the program directory: an absent key would inherit the DEFAULT group's value.
  put("FontName", t.FontName != d.FontName, t.FontName);
  put("FontSize", FontSize != def.FontSize, std::to_string(FontSize));
  put("DecodeDir", t.DecodeDir != d.DecodeDir, t.DecodeDir);
  const std::tuple<const char*, const std::vector<std::string>*, const std::vector<std::string>*> lists[] = {
      {"ExtraDirs", &t.ExtraDirs, &d.ExtraDirs}, {"Plugins", &t.Plugins, &d.Plugins}, {"FCCSV", &t.FCCSV, &d.FCCSV},
      {"WCSV", &t.WCSV, &d.WCSV}, {"KCSV", &t.KCSV, &d.KCSV}};
  // Lists are compared by their stored text. An empty list is still written when the DEFAULT
  // group's is not, so that the key exists and blocks inheritance.
  for (const auto& [key, mine, theirs] : lists) {
    const std::string text = ListText(*mine);
    put(key, text != ListText(*theirs), text);
  }
  put("RemDBName", t.RemDBName != d.RemDBName, t.RemDBName);
  put("SizeDiff", SizeDiff != def.SizeDiff, std::to_string(SizeDiff));
  putSet("Bold", Bold != def.Bold, Bold);
  putSet("Italic", Italic != def.Italic, Italic);
  ini.DeleteKey(section, "Colors");
  if (Colors != def.Colors) ini.WriteBinary(section, "Colors", Colors.size(), Colors.data());
  // "ISNB" has none of the optional columns. Without the key, Load starts from the parent's
  // columns, and AdjustColumns removes F, D and P as far as their flags are off.
  put("Columns", Columns != "ISNB", Columns);
  // Compared with the built-in order, not the DEFAULT group's, because Load does not inherit it.
  if (Sort != kGroupDefaultSort)
    ini.WriteBinary(section, "Sort", 1, &Sort);
  else
    ini.DeleteKey(section, "Sort");
  // Written even when equal to the DEFAULT group's, since Load would not fetch them from there.
  WriteSet(ini, section, "ShowFlags", ShowFlags);
  WriteSet(ini, section, "HideFlags", HideFlags);
  // Right starts at -1, so a window position that was never set is not stored.
  if (Right > 0) {
    ini.WriteInteger(section, "Left", Left);
    ini.WriteInteger(section, "Top", Top);
    ini.WriteInteger(section, "Right", Right);
    ini.WriteInteger(section, "Bottom", Bottom);
  }
}

void TGroup::ChangeFlag(int bit, bool on) {
  if (bit < 0 || bit > 31) return;
  const uint32_t mask = 1u << bit;
  // The load and the later store are separate steps: two threads changing bits at the same time
  // could lose one change. Other threads may read Flags but should not change it.
  const uint32_t old = Flags.load();
  const uint32_t now = on ? old | mask : old & ~mask;
  // An unchanged bit costs no write to the settings file.
  if (now == old) return;
  Flags = now;
  Save();
}

void TGroup::SetFlag(int bit) { ChangeFlag(bit, true); }
void TGroup::ClearFlag(int bit) { ChangeFlag(bit, false); }

void TGroup::ApplyDefaults() {
  if (IsDefault() || !parent_) return;
  const TGroup& def = *parent_;
  // Bit 0, kGfUseDefaults, stays the group's own, since it decides whether ApplyDefaultsToAll
  // touches the group. With 5519 in the DEFAULT group and bit 0 clear here, the result is 5518.
  Flags = (def.Flags & ~1u) | (Flags & 1u);
  SetTexts(def.Texts());
  FontSize = def.FontSize.load();
  SizeDiff = def.SizeDiff.load();
  Colors = def.Colors;
  fore_ = def.fore_;
  back_ = def.back_;
  Bold = def.Bold;
  Italic = def.Italic;
}

std::string TGroup::DecodeDirectory() const {
  // Converting the setting takes the lock and yields a copy, so the directory cannot change during
  // the rest of the method.
  const std::string dir = DecodeDir;
  if (IsDefault()) return dir;
  // The abbreviation wins when both append flags are set. GroupFileComponent keeps the added part
  // to a single directory level.
  if (HasFlag(kGfAppendAbbrev)) return JoinPath(dir, GroupFileComponent(Abbrev)) + "/";
  if (HasFlag(kGfAppendName)) return JoinPath(dir, GroupFileComponent(Name)) + "/";
  return dir;
}

TGroupTexts TGroup::Texts() const {
  std::lock_guard<std::mutex> g(textsLock_);
  // Reads value_ directly because the lock is already held; going through Get() would lock the
  // same non-recursive mutex again.
  return TGroupTexts{DecodeDir.value_, RemDBName.value_, FCCSV.value_,   WCSV.value_,
                     KCSV.value_,      ExtraDirs.value_, Plugins.value_, FontName.value_};
}

// Replaces the whole set under one lock, so Texts() sees either the old set or the new one, never
// a mixture. As there, the members' own assignment would lock a second time.
void TGroup::SetTexts(TGroupTexts t) {
  std::lock_guard<std::mutex> g(textsLock_);
  DecodeDir.value_ = std::move(t.DecodeDir);
  RemDBName.value_ = std::move(t.RemDBName);
  FCCSV.value_ = std::move(t.FCCSV);
  WCSV.value_ = std::move(t.WCSV);
  KCSV.value_ = std::move(t.KCSV);
  ExtraDirs.value_ = std::move(t.ExtraDirs);
  Plugins.value_ = std::move(t.Plugins);
  FontName.value_ = std::move(t.FontName);
}

const std::string& TGroup::Description() {
  // A single blank means not computed yet. CacheDescription returns either an empty text or one
  // starting with four blanks, so even an empty result is remembered until ResetDescription.
  if (description_ == " ") description_ = CacheDescription(GroupCacheFileName(Name));
  return description_;
}

// ---------------------------------------------------------------------------------------------
// TSubList

TSubList::TSubList() : default_(new TGroup()) {
  // Set here because Load is skipped when the section does not exist, and IsDefault goes by the
  // name.
  default_->Name = kDefaultGroupName;
  default_->Abbrev = "D";
  if (!gTIni) {
    Ui().dialogs->Error("Internal error! gTIni not assigned!");
    return;
  }
  // Must come before the loop: each group copies its missing settings from default_ as it loads.
  if (gTIni->SectionExists(kDefaultGroupSection)) default_->Load(kDefaultGroupSection, nullptr);
  std::vector<std::string> sections = gTIni->ReadSections();
  // The order of the sections becomes the order of groups_, so the list starts out sorted without
  // regard to case.
  std::sort(sections.begin(), sections.end(),
            [](const std::string& a, const std::string& b) { return TextCompare(a, b) < 0; });
  for (const std::string& name : sections) {
    if (name.size() < 2 || name[0] != 'N' || name[1] != '\\') continue;
    auto* g = new TGroup();
    g->Load(name, default_);
    groups_.push_back(g);
  }
}

TSubList::~TSubList() {
  for (TGroup* g : groups_) {
    // SaveKeys compares with the DEFAULT group through parent_, so default_ is deleted last. One
    // UpdateFile at the end covers all the groups.
    if (gTIni) g->SaveKeys();
    delete g;
  }
  groups_.clear();
  if (gTIni) {
    default_->SaveKeys();
    gTIni->UpdateFile();
  }
  delete default_;
}

TGroup* TSubList::Find(std::string_view name) const {
  if (name == kDefaultGroupName) return default_;
  for (TGroup* g : groups_)
    if (g->Name == name) return g;
  return nullptr;
}

TGroup* TSubList::Subscribe(const std::string& name) {
  // A group called "DEFAULT" would pass for the DEFAULT group in IsDefault and share its section.
  if (!IsSubscribableName(name) || name == kDefaultGroupName) return nullptr;
  if (TGroup* existing = Find(name)) return existing;
  // Settings sections are named without regard to case: "Alt.Test" would take over the
  // section of "alt.test".
  for (const TGroup* g : groups_)
    if (TextCompare(g->Name, name) == 0) return nullptr;
  auto* g = new TGroup();
  // ApplyDefaults returns without doing anything when no parent is set, so this has to come first.
  g->SetParent(default_);
  // Bit 0 is copied separately because ApplyDefaults keeps the group's own.
  g->Flags = default_->Flags & 1u;
  g->Name = name;
  g->Abbrev = GroupAbbreviation(name);
  g->ApplyDefaults();
  // ApplyDefaults leaves out the columns and the show and hide settings, so a new group gets them
  // here. ColumnsText first brings the letters into line with the DEFAULT group's flags.
  g->Columns = default_->ColumnsText();
  g->ShowFlags = default_->ShowFlags;
  g->HideFlags = default_->HideFlags;
  g->ShowServers = default_->ShowServers;
  g->HideServers = default_->HideServers;
  groups_.push_back(g);
  g->Save();
  return g;
}

bool TSubList::Unsubscribe(TGroup* group) {
  if (!group || group == default_) return false;
  if (auto hook = gGroupIsOpenHook; hook && hook(group)) return false;
  auto it = std::find(groups_.begin(), groups_.end(), group);
  // A pointer that is not in the list is neither erased nor freed.
  if (it == groups_.end()) return false;
  groups_.erase(it);
  // The section name is built from the group's Name, so this comes before the delete. After a true
  // result the caller's pointer is no longer valid.
  gTIni->EraseSection(group->SectionName());
  gTIni->UpdateFile();
  delete group;
  return true;
}

// Changes the groups in memory only; the values reach the settings file with a later save.
void TSubList::ApplyDefaultsToAll() {
  for (TGroup* g : groups_)
    if (g->HasFlag(kGfUseDefaults)) g->ApplyDefaults();
}

}  // namespace skerry
