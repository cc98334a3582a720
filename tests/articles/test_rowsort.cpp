#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SubjectCorpus.h"
#include "articles/Article.h"
#include "articles/RowSort.h"
#include "articles/SubjectParser.h"

namespace skerry {
namespace {

struct TOrderCase {
  const char* name;
  TRowOrder order;
  bool useFileSizes;
  int (*plain)(const TArticle*, const TArticle*);
};

int SizeByParts(const TArticle* a, const TArticle* b) { return SizeOrder(a, b, false); }
int SizeByFiles(const TArticle* a, const TArticle* b) { return SizeOrder(a, b, true); }

const TOrderCase kOrders[] = {
    {"subject", TRowOrder::Subject, false, SubjectOrder},  {"file name", TRowOrder::FileName, false, FileNameOrder},
    {"size", TRowOrder::Size, false, SizeByParts},         {"size of files", TRowOrder::Size, true, SizeByFiles},
    {"author", TRowOrder::Author, false, AuthorOrder},     {"date", TRowOrder::Date, false, DateOrder},
    {"set size", TRowOrder::SetSize, false, SetSizeOrder},
};

// Sorts shuffled copies of items both ways with every order, on one thread and on three,
// and expects the quicksort's result element for element.
void ExpectSameAsQuicksort(std::vector<TArticle*> items, std::mt19937& rng, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(items.begin(), items.end(), rng);
    const int workers = round % 2 == 0 ? 1 : 3;
    for (const TOrderCase& c : kOrders) {
      for (bool descending : {false, true}) {
        std::vector<TArticle*> plain = items, fast = items;
        SortArticles(plain.data(), plain.size(), c.plain, descending);
        SortRows(fast.data(), fast.size(), c.order, descending, c.useFileSizes, workers);
        ASSERT_EQ(plain, fast) << c.name << (descending ? " descending" : "") << ", round " << round;
        // Sorting the sorted rows again (reversing, or the same key once more) too.
        std::vector<TArticle*> again = plain;
        SortArticles(plain.data(), plain.size(), c.plain, !descending);
        SortRows(again.data(), again.size(), c.order, !descending, c.useFileSizes, workers);
        ASSERT_EQ(plain, again) << c.name << " resorted, round " << round;
      }
    }
  }
}

// Subjects that meet in every way the subject order tells apart: codes against plain bytes
// and against other codes at the same place, prefixes of each other, "Re: " before
// tokenized and plain subjects, plain subjects holding code bytes, a NUL byte, more codes
// than the key holds, file names equal but for case, no subject at all.
TEST(RowSort, GivesTheQuicksortsOrderOnSubjectsThatMeetAtCodes) {
  const std::vector<std::string> subjects = {
      "\x03 (\x04)",
      "\x05 bytes",
      "[\x01] - \x03 (\x04)",
      "[\x01] - \"\x03\" yEnc (\x04)",
      "[\x01] - \x03",
      "[\x01] - ",
      "[\x01] - \x03 (\x04) \x06K",
      "[\x01] - \x03 (\x04) \x05 bytes",
      "[\x02] - \x03 (\x04)",
      "Re: [\x01] - \x03 (\x04)",
      "RE: \x03 (\x04)",
      "Re: \x03",
      "Re: ",
      "\x03",
      "\x03\x04",
      "\x01\x02\x03\x04\x05\x06",
      "a\x03",
      "A\x03",
      "a",
      "abc",
      "ab\x03",
      "_\x03 tail",
      "`",
      "Z",
      std::string("nul\0byte \x03", 11),
      "",
  };
  const std::vector<std::string> plainSubjects = {"Re: abc", "abc", "[01/10] - x", "a\x03", "Z y", "zz", ""};
  const std::vector<std::string> names = {"a.jpg", "A.JPG", "b.jpg", "Zed.rar", "abc.rar", "_x", "", "[.bin"};
  const std::vector<std::string> froms = {"p <p@x>", "P <P@X>", "q <q@x>"};
  std::mt19937 rng(7);
  std::vector<TSharedString> shared;
  // Equal strings sometimes in one block, sometimes in blocks of their own.
  auto str = [&](const std::string& v) {
    if (rng() % 2 == 0) return TSharedString(v);
    for (const TSharedString& s : shared)
      if (s == v) return s;
    shared.emplace_back(v);
    return shared.back();
  };
  std::vector<std::unique_ptr<TArticle>> owned;
  for (int i = 0; i < 3000; ++i) {
    auto a = std::make_unique<TArticle>();
    const bool tokenized = rng() % 5 != 0;
    a->FSubject = str(tokenized ? subjects[rng() % subjects.size()] : plainSubjects[rng() % plainSubjects.size()]);
    if (tokenized) a->FFlags |= afTokenized;
    a->FFileName = str(names[rng() % names.size()]);
    a->FFrom = str(froms[rng() % froms.size()]);
    a->FFileNo = static_cast<uint16_t>(rng() % 3);
    a->FFileCount = static_cast<uint16_t>(rng() % 2 == 0 ? 3 : 12);
    a->FPart = static_cast<uint16_t>(rng() % 3);
    a->FParts = static_cast<uint16_t>(rng() % 2 == 0 ? 2 : 150);
    if (a->FParts >= 2 && rng() % 4 != 0) a->FFlags |= afMultiPart;
    if (rng() % 8 == 0) a->FFlags |= afSuspiciousSize;
    a->FFileSize = static_cast<int32_t>(rng() % 4) * 1000 - 1000;
    a->FPartSize = static_cast<int32_t>(rng() % 3) * 700;
    a->FDate = static_cast<int32_t>(rng() % 3) - 1;
    owned.push_back(std::move(a));
  }
  // Copies of one article: ties whose places only the quicksort's own steps decide.
  for (int i = 0; i < 200; ++i) {
    const TArticle& from = *owned[rng() % owned.size()];
    auto a = std::make_unique<TArticle>();
    a->FSubject = from.FSubject;
    a->FFlags = from.FFlags;
    a->FFileName = from.FFileName;
    a->FFrom = from.FFrom;
    a->FFileNo = from.FFileNo;
    a->FFileCount = from.FFileCount;
    a->FPart = from.FPart;
    a->FParts = from.FParts;
    a->FFileSize = from.FFileSize;
    a->FPartSize = from.FPartSize;
    a->FDate = from.FDate;
    owned.push_back(std::move(a));
  }
  // Set links for the set size order: a few chains of members.
  for (size_t i = 1; i < owned.size(); i += 7)
    if (!owned[i]->IsMultiPart() || owned[i]->FPart == 0) owned[i]->FPrev = owned[i - 1].get();
  std::vector<TArticle*> items;
  for (auto& a : owned) items.push_back(a.get());
  ExpectSameAsQuicksort(items, rng, 3);
  // Small inputs take the same way.
  std::vector<TArticle*> few(items.begin(), items.begin() + 3);
  ExpectSameAsQuicksort(few, rng, 2);
}

TEST(RowSort, GivesTheQuicksortsOrderOnTheCorpus) {
  const auto corpus = corpus::MakeSubjectCorpus(10000, 3);
  std::vector<std::unique_ptr<TArticle>> owned;
  std::vector<TArticle*> items;
  int32_t date = 0;
  for (const auto& c : corpus) {
    auto a = std::make_unique<TArticle>();
    a->FFileSize = c.estimate;
    a->FPartSize = c.estimate;
    a->FFrom = c.from;
    a->FDate = 1000 + (date++ % 500);
    ParseSubject(*a, c.subject);
    items.push_back(a.get());
    owned.push_back(std::move(a));
  }
  std::mt19937 rng(9);
  ExpectSameAsQuicksort(items, rng, 2);
}

}  // namespace
}  // namespace skerry
