// The generated corpus: every subject parses into the numbers and names it
// was built from, and renders back as posted (spaces collapsed, numbers
// padded to the width of their totals).

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "SubjectCorpus.h"
#include "articles/Article.h"
#include "articles/SubjectParser.h"

using namespace skerry;

TEST(SubjectCorpus, ParsesIntoWhatItWasBuiltFrom) {
  const auto corpus = corpus::MakeSubjectCorpus(100000);
  ASSERT_GE(corpus.size(), 100000u);
  int failures = 0;
  for (const auto& c : corpus) {
    TArticle a;
    a.FFileSize = c.estimate;
    ParseSubject(a, c.subject);
    bool ok = a.GetSubject() == c.rendered && a.FPart == c.part && a.FParts == c.parts &&
              a.FFileNo == c.fileNo && a.FFileCount == c.fileCount &&
              (!c.checkName || a.FFileName == c.fileName) && (!c.checkSize || a.FFileSize == c.fileSize);
    if (!ok && ++failures <= 10)
      ADD_FAILURE() << "subject: " << c.subject << "\nrendered: " << a.GetSubject() << "\nexpected: " << c.rendered
                    << "\npart " << a.FPart << "/" << a.FParts << " (" << c.part << "/" << c.parts << ") set "
                    << a.FFileNo << "/" << a.FFileCount << " (" << c.fileNo << "/" << c.fileCount << ") name '"
                    << a.FFileName.view() << "' ('" << c.fileName << "') size " << a.FFileSize << " ("
                    << c.fileSize << ")";
  }
  EXPECT_EQ(failures, 0);
}

TEST(SubjectCorpus, IsDeterministic) {
  const auto a = corpus::MakeSubjectCorpus(2000, 7), b = corpus::MakeSubjectCorpus(2000, 7);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].subject, b[i].subject);
}

// All parts of one file end up with one identical tokenized subject.
TEST(SubjectCorpus, PartsOfOneFileShareTheirTokenizedSubject) {
  const auto corpus = corpus::MakeSubjectCorpus(20000, 3);
  std::map<std::string, std::set<std::string>> byFile;  // poster + name -> tokenized subjects
  for (const auto& c : corpus) {
    if (c.parts < 2 || !c.checkName) continue;
    TArticle a;
    a.FFileSize = c.estimate;
    ParseSubject(a, c.subject);
    byFile[c.from + "|" + c.fileName].insert(a.FSubject.str());
  }
  ASSERT_FALSE(byFile.empty());
  for (const auto& [file, subjects] : byFile) EXPECT_EQ(subjects.size(), 1u) << file;
}
