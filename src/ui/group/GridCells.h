#pragma once

// What each cell of the group window's grid shows: colour slot, text, server availability
// and hint, computed from the article alone (the caller holds the article lock for
// reading). No widgets here, so tests check the rules without painting.

#include <QString>
#include <cstdint>
#include <string_view>

namespace skerry {

class TArticle;

// Column letters: I priority, S subject, N file name, B size, P parts, F sender, D date;
// the i-th server column (i from 0) has the letter code kServerColumnCode + i.
inline constexpr int kServerColumnCode = 96;
inline bool IsServerColumn(char c) {
  const auto u = static_cast<uint8_t>(c);
  return u >= kServerColumnCode && u <= kServerColumnCode + 30;
}

// What the cells depend on besides the article.
struct TCellContext {
  bool singleRow = false;   // the group shows multi-part articles on a single row (hide bit 18)
  int viewMode = 0;         // 0 all, 1 marked, 2 downloaded, 3 wanted
  bool sizeInKB = true;     // group flag 4
  bool refreshing = false;  // the list is retrieving headers
};

// The slot that colours an article's cell in `column` (first matching rule), or
// kGreyedCell for the grey text on the window background while headers are retrieved.
inline constexpr int kGreyedCell = -1;
int CellSlot(const TArticle& a, char column, bool refreshing);

// The text of a letter column's cell.
QString CellText(const TArticle& a, char column, const TCellContext& c);

// A server column's cell for server `server`: 0 nothing, kAvailableIcon the availability
// icon, n > 0 the number n.
inline constexpr int kAvailableIcon = -1;
int ServerCell(const TArticle& a, int server, const TCellContext& c);

// The hint text of a cell, empty for none (the grid shows it only where the cell cuts it
// off). `server` is the server index of a server column.
QString CellHint(const TArticle& a, char column, int server, const TCellContext& c);

// The date and time of a packed DOS value in the locale's short date and long time form.
QString DateText(int32_t dos);

// Header bytes as text: UTF-8 when they are valid UTF-8, else Latin-1.
QString HeaderText(std::string_view bytes);

}  // namespace skerry
