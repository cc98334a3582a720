#pragma once

// The article record as the article list uses it, with small string helpers.

#include <cstdint>
#include <string>
#include <string_view>

#include "articles/Article.h"
#include "articles/DateTime.h"
#include "articles/SharedString.h"
#include "articles/SubjectParser.h"

namespace skerry {

inline std::string_view StrView(const TSharedString& s) { return s.view(); }
inline size_t StrLen(const TSharedString& s) { return s.size(); }
inline bool SameStringObject(const TSharedString& a, const TSharedString& b) { return a.Identity() == b.Identity(); }
inline int CompareStr(std::string_view a, std::string_view b) { return a.compare(b); }

template <class TOrder>
void QuickSort(TArticle** items, int32_t count, TOrder order) {
  SortArticles(items, static_cast<size_t>(count), order);
}

}  // namespace skerry
