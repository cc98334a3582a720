/*
 * Turns one article into what the grid shows for it: a colour slot, cell text, server availability
 * and a hint. Results come from the article and the passed context and nothing is kept between
 * calls, so the caller holds the article lock for the whole call. CellHint reuses CellText for
 * long part counts and ServerCell for server columns. Header bytes pass through HeaderText and
 * dates through DateText, so a cell and its hint spell them alike.
 */
#include "ui/group/GridCells.h"

#include <QDateTime>
#include <QLocale>
#include <QStringDecoder>
#include <bit>

#include "articles/Article.h"
#include "articles/DateTime.h"

namespace skerry {

namespace {

// `marks` must not be 0, which would give -1; CellSlot tests that first. For 0x05 there are 5
// leading zeros, so the result is 2 and the cell's slot 16.
int HighestMark(uint8_t marks) { return 7 - std::countl_zero(marks); }

int ExistSlot(int state) {
  static const int kSlots[7] = {0, 10, 7, 9, 6, 8, 5};
  return state >= 1 && state <= 6 ? kSlots[state] : 0;
}

// Mask of the parts a single-row cell counts in the view.
uint32_t ViewMask(int viewMode) { return viewMode == 1 ? afMarked : (viewMode == 2 ? afDownloaded : 0); }

}  // namespace

int CellSlot(const TArticle& a, char column, bool refreshing) {
  const uint32_t f = a.FFlags;
  const int e = a.ExistState();
  // The order of the rules decides: a marked article gets slot 3 even while refreshing or when
  // downloaded, except in a name cell with a file state above 0, which is left to the rules below.
  if ((f & afMarked) && !(column == 'N' && e > 0)) return 3;
  if (refreshing) return kGreyedCell;
  if ((f & afDownloaded) && column != 'N') return 4;
  if (column == 'S' && a.FSubjMarks) return 14 + HighestMark(a.FSubjMarks);
  // The size column returns within this block in each case, so the wanted, killed and read colours
  // do not reach it.
  if (column == 'B') {
    if (f & afSuspiciousSize) return 13;
    if ((f & (afExactSize | afApproxSize)) && !(f & afPartsMissing)) return 11;
    return 12;
  }
  if (column == 'N' && a.FNameMarks) return 14 + HighestMark(a.FNameMarks);
  if (column == 'N' && e > 0) return ExistSlot(e);
  if (column == 'P' && (f & afPartsMissing)) return 13;
  if (column == 'P' && (f & afMultiPart) && (f & afAllParts)) return 11;
  if (f & afWanted) return 11;
  if (f & afKilled) return 13;
  if (f & afRead) return 2;
  return 1;
}

QString CellText(const TArticle& a, char column, const TCellContext& c) {
  switch (column) {
    case 'I': {
      static const char* const kLevels[6] = {"", "-1", " 0", "+1", "+2", "+3"};
      const bool ownDir = !a.SubDir().empty();
      if (!(a.FFlags & afMarked)) return ownDir ? QStringLiteral("D") : QString();
      // Stored values 1 to 5 stand for -1 to +3; 0 and anything above 5 show no level.
      QString t = QString::fromLatin1(a.FPriority <= 5 ? kLevels[a.FPriority] : "");
      if (ownDir) t += QLatin1Char('D');
      return t;
    }
    case 'S': return HeaderText(a.GetSubject());
    case 'F': return HeaderText(a.FFrom.view());
    case 'N': return HeaderText(a.DisplayName());
    case 'B': {
      const int64_t v = a.SortSize(c.singleRow);
      if (!c.sizeInKB) return QString::number(v);
      // Rounded down, but at least 1: 0 and 2047 bytes show 1, 4096 shows 4.
      return QString::number(v < 1024 ? 1 : v / 1024);
    }
    case 'D': return a.FDate == 0 ? QString() : DateText(a.FDate);
    case 'P': {
      if (!a.IsMultiPart()) return {};
      if (a.FPart == 0) return QStringLiteral("0/%1").arg(a.FParts);
      if (c.singleRow) {
        if (c.viewMode == 1) return QStringLiteral("%1 (%2)").arg(a.CountParts(afMarked)).arg(a.FParts);
        if (c.viewMode == 2) return QStringLiteral("%1 (%2)").arg(a.CountParts(afDownloaded)).arg(a.FParts);
        return QStringLiteral("%1/%2").arg(a.CountParts(0)).arg(a.FParts);
      }
      return QStringLiteral("%1/%2").arg(a.FPart).arg(a.FParts);
    }
    default: return {};
  }
}

int ServerCell(const TArticle& a, int server, const TCellContext& c) {
  if (c.singleRow && a.IsMultiPart()) {
    const int n = a.CountPartsOnServer(server, ViewMask(c.viewMode));
    // Of 12 parts, a count of 12 gives the icon, 7 gives the number 7, and 0 an empty cell.
    if (n == a.FParts) return kAvailableIcon;
    return n > 0 && n < a.FParts ? n : 0;
  }
  return a.ServerNumber(server) != 0 ? kAvailableIcon : 0;
}

QString CellHint(const TArticle& a, char column, int server, const TCellContext& c) {
  if (IsServerColumn(column)) {
    if (!c.singleRow || a.FParts < 100 || a.FPart != a.FParts || !(a.FFlags & afAllParts)) return {};
    const int n = ServerCell(a, server, c);
    // The icon is -1, so it gets no hint, just as an empty cell does.
    return n > 0 ? QString::number(n) : QString();
  }
  switch (column) {
    case 'D': return a.FDate == 0 ? QString() : DateText(a.FDate);
    case 'F': return HeaderText(a.FFrom.view());
    case 'N': return HeaderText(a.DisplayName());
    case 'S': return HeaderText(a.GetSubject());
    case 'P': return a.FParts >= 100 ? CellText(a, 'P', c) : QString();
    default: return {};
  }
}

QString DateText(int32_t dos) {
  const TDateParts p = DecodeDateTime(DosToDateTime(dos));
  const QDate date(p.year, p.month, p.day);
  const QTime time(p.hour, p.minute, p.second);
  const QLocale locale;
  // The long time form without a time zone: the packed value holds none.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // Taking the "t" out of "h:mm:ss AP t" leaves a trailing blank, which trimmed() removes below.
  timeFormat.remove(QLatin1Char('t'));
  return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(time, timeFormat.trimmed());
}

QString HeaderText(std::string_view bytes) {
  bool ascii = true;
  for (char ch : bytes)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  const auto size = static_cast<qsizetype>(bytes.size());
  if (ascii) return QString::fromLatin1(bytes.data(), size);
  // Stateless makes a sequence cut off at the end an error, so such bytes fall back to Latin-1
  // too.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(bytes.data(), size));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), size);
}

}  // namespace skerry
