// NZB files: what the reader accepts and refuses, what the writer writes, and the
// import of a document into an article list and the export of its threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "articles/Nzb.h"
#include "articles/SubjectParser.h"
#include "artlist/ArtListFixture.h"
#include "artlist/TestServers.h"
#include "support/TestFiles.h"

#ifndef SKERRY_NZB_DTD
#error "SKERRY_NZB_DTD must name the NZB 1.1 DTD of the tests"
#endif

namespace skerry::test {
namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Places the files in a complete document. The head can be replaced so that the encoding test can
// declare another charset while the body stays the same.
std::string Nzb(const std::string& files, const std::string& head = kHead) {
  return head + "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" + files + "</nzb>\n";
}

// The strings go in as they stand, with no escaping, so a caller writes &quot; or &lt; itself.
// That is what lets a test put an entity reference such as &e; or bytes of another charset into
// the subject.
std::string File(const std::string& subject, const std::string& segments,
                 const std::string& groups = "<group>alt.test</group>", const std::string& poster = "Joe &lt;j@x&gt;",
                 const std::string& date = "1717236000") {
  return "<file poster=\"" + poster + "\" date=\"" + date + "\" subject=\"" + subject + "\"><groups>" + groups +
         "</groups><segments>" + segments + "</segments></file>\n";
}

// The id is inserted raw as well and has no angle brackets here. The list holds the same id with
// them: b1@x in the document is looked up as <b1@x>.
std::string Seg(int number, const std::string& id, int64_t bytes = 1000) {
  return "<segment bytes=\"" + std::to_string(bytes) + "\" number=\"" + std::to_string(number) + "\">" + id +
         "</segment>";
}

// ---------------------------------------------------------------- reading

TEST(NzbReader, HostileOrBrokenFilesGiveOneReasonAndNothingElse) {
  // Each entity holds ten of the one before: a is 10 characters, b 100, c 1,000, d 10,000 and e
  // 100,000. The case expects a refusal for declaring entities at all, whatever their size.
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [\n<!ENTITY a \"aaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n]>\n"
      "<nzb>" + File("&e;", Seg(1, "a@x")) + "</nzb>\n";
  // The reason is a fragment that has to occur in the message, not the whole of it. Where the
  // exact wording is of no interest, "line " is enough: it shows that the message gives a
  // position. The cut at 120 characters falls inside the start tag of the file element, just after
  // its poster attribute.
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"entity expansion", laughs, "declares entities"},
      {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<nzb>" +
                              File("&x;", Seg(1, "a@x")) + "</nzb>",
       "declares entities"},
      {"external parameter entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\"> %p;]>\n<nzb/>",
       "declares entities"},
      {"wrong root", kHead + "<html><body>" + File("s", Seg(1, "a@x")) + "</body></html>", "root element is <html>"},
      {"not well-formed", Nzb(File("s", Seg(1, "a@x")) + "<file>"), "line "},
      {"cut off", Nzb(File("s", Seg(1, "a@x"))).substr(0, 120), "line "},
      {"empty", "", "no element found"},
      {"not XML", "%PDF-1.4 binary", "line 1"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"ebcdic-xyz\"?><nzb/>", "encoding"},
  };
  // A fresh document and error for each case, so nothing carries over from the one before. Besides
  // the reason, the message must fit on one line and no file may be left in the document, even
  // where a complete file element came before the error, as in the case that is not well-formed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNzbDocument doc;
    std::string error;
    EXPECT_FALSE(ParseNzb(c.text, doc, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(doc.files.empty());
  }
}

TEST(NzbReader, FileTooLargeOrMissingIsRefusedBeforeReading) {
  const std::string dir = MakeTempDir("skerry-nzb-");
  const std::string big = dir + "big.nzb";
  {
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_TRUE(f);
    // One byte past the limit, the smallest size that has to be refused. The length is set without
    // writing any data, so the test needs no 64 MB of disk.
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kNzbSizeLimit) + 1), 0);  // sparse: nothing to read
    std::fclose(f);
  }
  TNzbDocument doc;
  std::string error;
  EXPECT_FALSE(LoadNzb(big, doc, error));
  EXPECT_EQ(error, "\"" + big + "\" is not a usable NZB file: it is larger than 64 MB.");
  EXPECT_FALSE(LoadNzb(dir + "none.nzb", doc, error));
  EXPECT_NE(error.find("Unable to open file"), std::string::npos) << error;
  // The path of the directory itself: it exists, so the message must differ from the one for a
  // missing file.
  EXPECT_FALSE(LoadNzb(dir, doc, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  RemoveTree(dir);
}

// Liberal in what it takes: segments in any order, repeated or unusable ones left
// out, angle brackets or not, unknown elements and prefixed names, no DOCTYPE or one
// whose DTD is never fetched.
TEST(NzbReader, TakesWhatOtherWritersWrite) {
  // Three segments are kept. Number 3 loses its angle brackets and number 1 the white space around
  // it. The repeated a@x is dropped and leaves number 2 free, so b@x can take it further down,
  // with its unreadable size read as 0. The segment inside the comment element belongs to no
  // segment list and must appear neither in the result nor in the count of skipped ones.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://127.0.0.1:9/nzb-1.1.dtd\">\n"
      "<n:nzb xmlns:n=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
      " <n:head><n:meta type=\"title\"> Holiday &amp; more </n:meta><n:meta type=\"password\">pw</n:meta></n:head>\n"
      " <n:file poster=\"Joe &lt;j@x&gt;\" date=\"1071674882\" subject=\"&quot;a.jpg&quot; (1/3)\">\n"
      "  <n:groups><n:group> alt.one </n:group><n:group>alt.two</n:group></n:groups>\n"
      "  <n:segments>\n"
      "   <n:segment bytes=\"300\" number=\"3\">&lt;c@x&gt;</n:segment>\n"
      "   <n:segment bytes=\"100\" number=\"1\">\n    a@x\n   </n:segment>\n"
      "   <n:segment bytes=\"999\" number=\"1\">again@x</n:segment>\n"   // number repeated
      "   <n:segment bytes=\"200\" number=\"2\">a@x</n:segment>\n"       // Message-ID repeated
      "   <n:segment bytes=\"200\" number=\"0\">zero@x</n:segment>\n"
      "   <n:segment bytes=\"200\" number=\"70000\">big@x</n:segment>\n"
      "   <n:segment bytes=\"x\" number=\"2\">b@x</n:segment>\n"
      "   <n:segment number=\"4\">two words@x</n:segment>\n"
      "  </n:segments>\n"
      "  <n:comment>ignored <n:segment number=\"9\">no@x</n:segment></n:comment>\n"
      " </n:file>\n"
      " <n:file subject=\"empty\"><n:groups/><n:segments/></n:file>\n"
      "</n:nzb>\n";
  TNzbDocument doc;
  std::string error;
  ASSERT_TRUE(ParseNzb(text, doc, error)) << error;
  ASSERT_EQ(doc.meta.size(), 2u);
  EXPECT_EQ(doc.meta[0].first, "title");
  EXPECT_EQ(doc.meta[0].second, "Holiday & more");
  ASSERT_EQ(doc.files.size(), 1u);
  const TNzbFile& f = doc.files[0];
  EXPECT_EQ(f.poster, "Joe <j@x>");
  EXPECT_EQ(f.date, 1071674882);
  EXPECT_EQ(f.subject, "\"a.jpg\" (1/3)");
  EXPECT_EQ(f.groups, (std::vector<std::string>{"alt.one", "alt.two"}));
  ASSERT_EQ(f.segments.size(), 3u);
  // Sorted by number, although the document gives 3, 1, 2.
  const struct {
    int32_t number;
    int64_t bytes;
    const char* id;
  } want[] = {{1, 100, "a@x"}, {2, 0, "b@x"}, {3, 300, "c@x"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.segments[i].number, want[i].number);
    EXPECT_EQ(f.segments[i].bytes, want[i].bytes);
    EXPECT_EQ(f.segments[i].id, want[i].id);
  }
  // The five are again@x (number taken), the second a@x (id taken), number 0, number 70000 and the
  // id with a space in it. The skipped file is the one without segments.
  EXPECT_EQ(doc.skippedSegments, 5);
  EXPECT_EQ(doc.skippedFiles, 1);
}

// The same byte can mean different characters, so the declared encoding has to decide: in
// windows-1252 0x80 is the euro sign, three bytes in UTF-8, while 0xA4 in ISO-8859-1 is the
// currency sign, two bytes. The UTF-8 row must come out byte for byte as it went in.
TEST(NzbReader, TextsComeOutAsUtf8WhateverTheDeclaredEncoding) {
  const struct {
    const char* encoding;
    std::string subject;  // as the file holds it
    const char* utf8;
  } cases[] = {
      {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"ISO-8859-1", "caf\xE9 \xA4", "caf\xC3\xA9 \xC2\xA4"},
      {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"us-ascii", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    TNzbDocument doc;
    std::string error;
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n";
    ASSERT_TRUE(ParseNzb(Nzb(File(c.subject, Seg(1, "a@x")), head), doc, error)) << error;
    ASSERT_EQ(doc.files.size(), 1u);
    EXPECT_EQ(doc.files[0].subject, c.utf8);
  }
}

// ---------------------------------------------------------------- writing

TEST(NzbWriter, WritesWhatItReadsBackAndWhatXmlCanCarry) {
  TNzbDocument doc;
  doc.meta = {{"title", "Tom & Jerry <3>"}};
  // A segment is given as bytes, number, id, so {102400, 1, "p1@x"} is part 1 with 102400 bytes.
  doc.files.push_back({"\"Joe\" <joe@x>", 1717236000, "a\tb & <c> \"d\" 'e'", {"alt.one", "alt.two"},
                       {{102400, 1, "p1@x"}, {99, 2, "p&2@x"}}});
  // Not UTF-8: taken as ISO-8859-1. Control characters XML cannot hold are dropped.
  doc.files.push_back({"caf\xE9", 0, std::string("x\x01y\x1Fz\x7F", 6), {"alt.one"}, {{1, 1, "q@x"}}});
  const std::string text = WriteNzb(doc);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // means "begins with".
  EXPECT_EQ(text.rfind(kHead, 0), 0u);
  EXPECT_NE(text.find("<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\""), std::string::npos);
  TNzbDocument back;
  std::string error;
  ASSERT_TRUE(ParseNzb(text, back, error)) << error << "\n" << text;
  EXPECT_EQ(back.meta, doc.meta);
  ASSERT_EQ(back.files.size(), 2u);
  const TNzbFile& a = back.files[0];
  EXPECT_EQ(a.poster, doc.files[0].poster);
  EXPECT_EQ(a.date, doc.files[0].date);
  // An XML parser turns a literal tab in an attribute into a space. The tab comes back just when
  // it was written as a character reference.
  EXPECT_EQ(a.subject, doc.files[0].subject) << "the tab survives the attribute";
  EXPECT_EQ(a.groups, doc.files[0].groups);
  ASSERT_EQ(a.segments.size(), 2u);
  EXPECT_EQ(a.segments[1].id, "p&2@x");
  EXPECT_EQ(a.segments[0].bytes, 102400);
  EXPECT_EQ(back.files[1].poster, "caf\xC3\xA9");
  EXPECT_EQ(back.files[1].subject, "xyz\x7F");
}

// DOS time counts in steps of two seconds, so an odd second is rounded down: 1717236061 comes back
// as 1717236060. The other two times are even and come back unchanged. 0 stands for "no date" in
// both directions.
TEST(NzbWriter, DatesGoBothWaysToTheTwoSecondsOfTheDosForm) {
  for (int64_t t : {int64_t{1071674882}, int64_t{1717236061}, int64_t{1893456000}}) {
    const int32_t dos = UnixTimeToDos(t);
    ASSERT_NE(dos, 0) << t;
    EXPECT_EQ(DosToUnixTime(dos), t - t % 2) << t;
  }
  EXPECT_EQ(UnixTimeToDos(0), 0);
  EXPECT_EQ(UnixTimeToDos(100), 0) << "before 1980: no DOS date";
  EXPECT_EQ(DosToUnixTime(0), 0);
}

// ---------------------------------------------------------------- import and export

class NzbImport : public ArtListTest {
 protected:
  // The flag has to be set before an import, as that is when posters are taken over or left out.
  // The server list must exist before a server can be added to it.
  NzbImport() {
    group.Flags = group.Flags.load() | (1u << kGfFromColumn);  // the group keeps authors
    CreateServerList();
    AddTestServer("News", "news.example");
  }
  // Reverse order of the constructor: the list is closed while the server list still exists.
  ~NzbImport() override {
    Close();
    FreeServerList();
  }
  // The pointers handed to ImportNzb lead into doc, so doc must stay unchanged during the call.
  // Parsing replaces what an earlier import left there. The counts are those of the import itself,
  // but they are returned after Settle, so that a test sees the flags, sizes and links of the
  // finished part check.
  TNzbImportCounts Import(const std::string& text) {
    std::string error;
    EXPECT_TRUE(ParseNzb(text, doc, error)) << error;
    std::vector<const TNzbFile*> files;
    for (const auto& f : doc.files) files.push_back(&f);
    const TNzbImportCounts n = list->ImportNzb(files);
    Settle();
    return n;
  }
  // The part check (and the stages after it) started by the import have ended.
  void Settle() {
    // Runs the main queue until the list has no threads left and reports that it is ready. If the
    // time limit passes first, the expectation fails and the test goes on with an unfinished list.
    EXPECT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0 && list->Ready(); }, 30000));
  }
  void Reopen() {
    Close();
    Open();
    list->LoadCache();
    Settle();
  }
  // Expects the id in angle brackets, as the list holds it. The list lock covers just the lookup
  // and is released on return; for reading the fields of the article a test takes ArtLock itself.
  TArticle* Find(const std::string& id) {
    int32_t i;
    TReadLock l(list->ListLock());
    return list->FindByMessageId(id, i) ? list->Item(i) : nullptr;
  }
  // The selection is made before the two locks are taken here; they cover the step that builds the
  // files from the selected articles. The group name passed along becomes the group of the
  // exported files.
  std::vector<TNzbFile> ExportAll() {
    std::vector<TArticle*> rows;
    int32_t n = 0;
    list->SelectArticles(rows, kViewAll, "", n, TArtFilter{0, afExpired, 0, 0});
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    return NzbFilesOf(rows, group.Name);
  }

  TNzbDocument doc;
};

// Segments out of order, and a last part of another size: 2000 + 2000 + 700 = 4700 bytes for the
// whole file.
const std::string kThree = File("Holiday - &quot;beach.jpg&quot; yEnc (1/3)",
                                Seg(2, "b2@x", 2000) + Seg(1, "b1@x", 2000) + Seg(3, "b3@x", 700));
const std::string kSingle = File("notes.txt (1/1)", Seg(1, "n1@x", 4321), "<group>alt.test</group>", "Ann &lt;a@x&gt;");
// Part 3 of 4 is missing, which makes this the one incomplete file of the import test.
const std::string kGap = File("&quot;gap.rar&quot; (1/4)", Seg(1, "g1@x") + Seg(2, "g2@x") + Seg(4, "g4@x"));
const std::string kNfo = File("&quot;set.nfo&quot; (0/4)", Seg(1, "nfo@x", 300));

TEST_F(NzbImport, SegmentsBecomeMarkedPartsThatThePartCheckLinks) {
  // 3 + 1 + 3 + 1 segments make the 8 articles. The (0/4) file has a single segment and yet does
  // not count as incomplete.
  const TNzbImportCounts n = Import(Nzb(kThree + kSingle + kGap + kNfo));
  EXPECT_EQ(n.files, 4);
  EXPECT_EQ(n.articles, 8);
  EXPECT_EQ(n.known, 0);
  EXPECT_EQ(n.incomplete, 1);
  EXPECT_EQ(list->Count(), 8);

  TArticle* b[3] = {Find("<b1@x>"), Find("<b2@x>"), Find("<b3@x>")};
  TReadLock a(list->ArtLock());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b[i]);
    EXPECT_TRUE(TArtList::KnownByIdOnly(b[i]));
    EXPECT_EQ(b[i]->FPart, i + 1);
    EXPECT_EQ(b[i]->FParts, 3);
    // The document has one subject, with (1/3), for the whole file. The import gives every part
    // its own number in it.
    EXPECT_EQ(b[i]->GetSubject(), "Holiday - \"beach.jpg\" yEnc (" + std::to_string(i + 1) + "/3)");
    EXPECT_EQ(b[i]->DisplayName(), "beach.jpg");
    EXPECT_EQ(b[i]->FFrom, "Joe <j@x>");
    EXPECT_EQ(DosToUnixTime(b[i]->FDate), 1717236000);
    EXPECT_TRUE(b[i]->HasFlags(afMarked | afMultiPart | afAllParts)) << b[i]->FFlags;
    EXPECT_EQ(b[i]->FFileSize, 4700) << "the part check adds up the parts";
    EXPECT_EQ(b[i]->FPartSize, i == 2 ? 700 : 2000);
  }
  EXPECT_EQ(b[0]->NextPart(), b[1]);
  EXPECT_EQ(b[1]->NextPart(), b[2]);
  EXPECT_TRUE(b[0]->FSubject.Identity() == b[2]->FSubject.Identity()) << "the parts share one subject";

  const TArticle* single = Find("<n1@x>");
  ASSERT_TRUE(single);
  // With (1/1) there is nothing to link, so the article is not multi-part, but it still counts as
  // having all its parts.
  EXPECT_FALSE(single->IsMultiPart());
  EXPECT_TRUE(single->HasFlags(afMarked | afAllParts));
  EXPECT_EQ(single->FFileSize, 4321);
  EXPECT_EQ(single->FFrom, "Ann <a@x>");

  for (const char* id : {"<g1@x>", "<g2@x>", "<g4@x>"}) {
    const TArticle* g = Find(id);
    ASSERT_TRUE(g) << id;
    EXPECT_FALSE(g->FFlags & afMarked) << id << ": a file with a part missing is not marked";
    EXPECT_TRUE(g->FFlags & afPartsMissing) << id;
  }
  const TArticle* nfo = Find("<nfo@x>");
  ASSERT_TRUE(nfo);
  EXPECT_EQ(nfo->FPart, 0) << "(0/4) is the separate article it was posted as";
  EXPECT_TRUE(nfo->FFlags & afMarked);
}

// The merge is by Message-ID: what the list holds is marked, not added again, whether
// it came from a header refresh or an earlier import.
TEST_F(NzbImport, KnownMessageIdsAreMarkedNotAddedAgain) {
  // Part 2 as a header refresh made it, numbered on server 0.
  auto* held = new TArticle;
  held->FMessageID = "<b2@x>";
  held->FFrom = "Joe <j@x>";
  ParseSubject(*held, "Holiday - \"beach.jpg\" yEnc (2/3)");
  held->FPartSize = 1500;
  held->SetServerNumber(0, 1);
  // The list keeps this very object and not a copy, which is why the pointer can be compared and
  // read after the import.
  Add(held);
  // The ids are b2, b1, b3 and then b1, o2. b2 is known, b1, b3 and o2 are new, so the list ends
  // up with 1 + 3 = 4 articles.
  const TNzbImportCounts n = Import(Nzb(kThree + File("other (1/2)", Seg(1, "b1@x") + Seg(2, "o2@x"))));
  EXPECT_EQ(n.known, 1);
  EXPECT_EQ(n.articles, 3) << "b1 is in two files of the document: once";
  EXPECT_EQ(list->Count(), 4);
  {
    // The block ends the read lock before the next import works on the articles again.
    TReadLock a(list->ArtLock());
    EXPECT_EQ(Find("<b2@x>"), held);
    EXPECT_TRUE(held->FFlags & afMarked);
    EXPECT_EQ(held->ServerNumber(0), 1);
    // The document says 2000 for this part; the size that was there first wins.
    EXPECT_EQ(held->FPartSize, 1500) << "the server's values stay";
  }
  // Now b1 and b3 are known from the earlier import and b2 from the headers: three marked again,
  // none added.
  const TNzbImportCounts again = Import(Nzb(kThree));
  EXPECT_EQ(again.articles, 0);
  EXPECT_EQ(again.known, 3);
  EXPECT_EQ(list->Count(), 4);
}

// Imported articles have no number on any server: the cache keeps them, and they stay
// fetchable by Message-ID after the next start.
TEST_F(NzbImport, ImportedArticlesSurviveTheCache) {
  Import(Nzb(kThree + kSingle));
  Reopen();
  EXPECT_EQ(list->Count(), 4);
  TReadLock a(list->ArtLock());
  for (const char* id : {"<b1@x>", "<b2@x>", "<b3@x>", "<n1@x>"}) {
    const TArticle* x = Find(id);
    ASSERT_TRUE(x) << id;
    EXPECT_TRUE(TArtList::KnownByIdOnly(x)) << id;
    EXPECT_TRUE(x->FFlags & afMarked) << id;
    EXPECT_FALSE(x->FFrom.empty()) << id;
  }
  // The link between the parts has to be there again after the restart, not just the articles.
  EXPECT_EQ(Find("<b1@x>")->NextPart(), Find("<b2@x>"));
  EXPECT_EQ(list->MarkedCount(), 4);
}

// Where the group keeps no authors (the header refresh fetches none), imported
// articles have none either: the parts of one file from an import and from headers
// stay alike.
TEST_F(NzbImport, PostersOnlyWhereTheGroupKeepsAuthors) {
  // Undoes what the fixture set, and has to come before the import. The document does name a
  // poster for this file, so an empty author shows that the import left it out.
  group.Flags = group.Flags.load() & ~(1u << kGfFromColumn);
  Import(Nzb(kSingle));
  TReadLock a(list->ArtLock());
  ASSERT_TRUE(Find("<n1@x>"));
  EXPECT_TRUE(Find("<n1@x>")->FFrom.empty());
}

TEST_F(NzbImport, ThreadsExportAsTheFilesTheyWereImportedFrom) {
  Import(Nzb(kThree + kSingle + kGap));
  std::vector<TNzbFile> out = ExportAll();
  ASSERT_EQ(out.size(), 3u);
  // The files are matched by the id of their first segment, so the order of the export does not
  // matter. The reader has sorted the segments of doc, which is why they can be compared one by
  // one with parts exported in order.
  for (const TNzbFile& want : doc.files) {
    SCOPED_TRACE(want.subject);
    const TNzbFile* got = nullptr;
    for (const auto& f : out)
      if (f.segments.front().id == want.segments.front().id) got = &f;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->subject, want.subject);
    EXPECT_EQ(got->poster, want.poster);
    // The date passes through the DOS form on its way; 1717236000 is even, so nothing is lost.
    EXPECT_EQ(got->date, want.date);
    // The export names the group of the list, whatever groups the document gave.
    EXPECT_EQ(got->groups, std::vector<std::string>{group.Name});
    ASSERT_EQ(got->segments.size(), want.segments.size());
    // For the file with a gap the numbers must stay 1, 2, 4 and not close up to 1, 2, 3.
    for (size_t i = 0; i < want.segments.size(); ++i) {
      EXPECT_EQ(got->segments[i].number, want.segments[i].number);
      EXPECT_EQ(got->segments[i].bytes, want.segments[i].bytes);
      EXPECT_EQ(got->segments[i].id, want.segments[i].id);
    }
  }
}

// What the program writes is valid against the NZB 1.1 DTD (checked by xmllint,
// which never reaches the network here).
TEST_F(NzbImport, ExportIsValidAgainstTheDtd) {
  if (::access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint is not installed (./skerry.sh deps installs it)";
  // The third file brings characters that need escaping into the subject, the poster and the
  // Message-ID, that is into attributes as well as element text.
  Import(Nzb(kThree + kSingle +
             File("Tom &amp; Jerry &lt;3&gt; - &quot;x.bin&quot; (1/1)", Seg(1, "t&amp;j@x"), "<group>alt.test</group>",
                  "&quot;T&amp;J&quot; &lt;tj@x&gt;")));
  TNzbDocument out;
  // Gives the document a head element, so that this part is validated too.
  out.meta = {{"title", "exported"}};
  out.files = ExportAll();
  ASSERT_EQ(out.files.size(), 3u);
  const std::string path = home.Path("out.nzb"), catalog = home.Path("catalog.xml");
  WriteFileText(path, WriteNzb(out));
  // The DOCTYPE's public and system identifiers lead to the DTD of the tests.
  const std::string dtd = std::string("file://") + SKERRY_NZB_DTD;
  WriteFileText(catalog, "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
                         " <public publicId=\"-//newzBin//DTD NZB 1.1//EN\" uri=\"" + dtd + "\"/>\n"
                         " <system systemId=\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\" uri=\"" + dtd + "\"/>\n"
                         "</catalog>\n");
  // Starts at -1 so that a value left unset does not pass for success.
  int rc = -1;
  const std::string said =
      RunShell("XML_CATALOG_FILES='" + catalog + "' xmllint --noout --nonet --valid '" + path + "' 2>&1", rc);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace skerry::test
