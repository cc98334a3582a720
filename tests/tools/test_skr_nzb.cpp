// An NZB file of the demo's postings against two skerry-newsd servers: skr nzb
// import on a program directory that has never fetched a header, skr get, and skr
// nzb export back to an equivalent NZB file. The servers' header limit is two
// articles, so nearly every article is fetched by Message-ID, and a part that
// the first server lacks comes from the second.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Demo.h"
#include "articles/Article.h"
#include "articles/Nzb.h"
#include "articles/SubjectParser.h"
#include "tools/NewsdFixture.h"

namespace skerry::test {
namespace {

std::string DemoId(const newsd::TDemoPosting& p, size_t part) {
  return p.idPrefix + "." + std::to_string(part) + "@demo.skerry.invalid";
}

// The articles of a spool (both servers): headers by Message-ID (without brackets),
// with the article's size.
struct TSpoolArticle {
  std::string from, subject;
  int64_t date = 0;
  int64_t bytes = 0;
};

std::map<std::string, TSpoolArticle> ReadSpool(const std::string& dir) {
  std::map<std::string, TSpoolArticle> out;
  for (const char* server : {"server1", "server2"}) {
    DIR* groups = opendir((dir + server).c_str());
    if (!groups) continue;
    while (dirent* g = readdir(groups)) {
      if (g->d_name[0] == '.') continue;
      const std::string gdir = dir + server + "/" + g->d_name + "/";
      DIR* arts = opendir(gdir.c_str());
      if (!arts) continue;
      while (dirent* e = readdir(arts)) {
        if (e->d_name[0] == '.') continue;
        const std::string text = ReadFileText(gdir + e->d_name);
        TSpoolArticle a;
        a.bytes = static_cast<int64_t>(text.size());
        std::string id;
        const std::string head = text.substr(0, text.find("\r\n\r\n"));
        for (size_t p = 0; p < head.size();) {
          size_t q = head.find("\r\n", p);
          if (q == std::string::npos) q = head.size();
          const std::string line = head.substr(p, q - p);
          p = q + 2;
          auto value = [&](const char* name) { return line.substr(std::string(name).size()); };
          if (line.rfind("From: ", 0) == 0) a.from = value("From: ");
          if (line.rfind("Subject: ", 0) == 0) a.subject = value("Subject: ");
          if (line.rfind("Message-ID: <", 0) == 0) id = value("Message-ID: <").substr(0, line.size() - 14);
          if (line.rfind("Date: ", 0) == 0) {
            std::tm tm{};
            if (strptime(value("Date: ").c_str(), "%a, %d %b %Y %H:%M:%S", &tm)) a.date = timegm(&tm);
          }
        }
        if (!id.empty() && id.back() == '>') id.pop_back();
        out.emplace(id, a);
      }
      closedir(arts);
    }
    closedir(groups);
  }
  return out;
}

// The NZB file of every demo posting, as a posting tool would write it: the parts
// that exist on some server.
TNzbDocument DemoNzb(const std::map<std::string, TSpoolArticle>& spool) {
  TNzbDocument doc;
  doc.meta = {{"title", "Skerry demo"}};
  for (const auto& p : newsd::DemoPostings()) {
    TNzbFile f;
    f.groups = {p.group};
    for (size_t part = 1; part <= p.Parts(); ++part) {
      const auto it = spool.find(DemoId(p, part));
      if (it == spool.end()) continue;
      if (f.segments.empty()) {
        f.poster = it->second.from;
        f.subject = it->second.subject;
        f.date = it->second.date;
      }
      f.segments.push_back({it->second.bytes, static_cast<int32_t>(part), it->first});
    }
    if (!f.segments.empty()) doc.files.push_back(std::move(f));
  }
  return doc;
}

bool Complete(const newsd::TDemoPosting& p, const TNzbFile& f) { return f.segments.size() == p.Parts(); }
bool Of(const newsd::TDemoPosting& p, const TNzbFile& f) {
  return f.segments[0].id == DemoId(p, static_cast<size_t>(f.segments[0].number));
}

// A subject as the program sees it: with its part numbers and sizes as patterns (the
// size it shows follows what it learns of the file).
std::string Pattern(const std::string& subject) {
  TArticle a;
  ParseSubject(a, subject);
  return a.GetSubjectPattern();
}

class SkrNzb : public NewsdTest {
 protected:
  // Changes one value of SKR.ini: `key=` in `section`, whose old value `edit` gets.
  void EditIni(const std::string& section, const std::string& key, std::string (*edit)(const std::string&)) {
    std::string ini = ReadFileText(home + "SKR.ini");
    const size_t s = ini.find("[" + section + "]\n");
    ASSERT_NE(s, std::string::npos) << ini;
    const size_t next = ini.find("\n[", s + 1);
    const size_t k = ini.find("\n" + key + "=", s);
    if (k == std::string::npos || k > next) {
      ini.insert(s + section.size() + 3, key + "=" + edit("") + "\n");
    } else {
      const size_t v = k + key.size() + 2, e = ini.find('\n', v);
      ini.replace(v, e - v, edit(ini.substr(v, e - v)));
    }
    WriteFileText(home + "SKR.ini", ini);
  }
};

TEST_F(SkrNzb, DemoPostingsImportDownloadAndExportBack) {
  MakeDemo();
  const uint16_t one = Serve(root + "demo/server1"), two = Serve(root + "demo/server2");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  const auto spool = ReadSpool(root + "demo/");
  const TNzbDocument doc = DemoNzb(spool);
  ASSERT_GE(doc.files.size(), 8u);
  WriteFileText(root + "demo.nzb", WriteNzb(doc));

  Skr({"server", "add", "One", "--host", "127.0.0.1", "--port", std::to_string(one), "--connections", "2"});
  // Another host name: servers are told apart by their host names.
  Skr({"server", "add", "Two", "--host", "localhost", "--port", std::to_string(two), "--connections", "2"});
  // Headers of the two newest articles only: the rest is beyond the header limit.
  for (const char* s : {"S\\One", "S\\Two"}) EditIni(s, "HdrCnt", [](const std::string&) { return std::string("2"); });
  // Groups keep their authors (the "From" column), so that the poster goes round too.
  EditIni("Newsgroups", "Flags", [](const std::string& v) {
    std::string hex = v.empty() ? std::string("00000000") : v;
    const unsigned byte1 = static_cast<unsigned>(std::stoul(hex.substr(2, 2), nullptr, 16)) | 0x20u;  // bit 13
    const char* digits = "0123456789ABCDEF";
    return hex.replace(2, 2, std::string{digits[(byte1 >> 4) & 15], digits[byte1 & 15]});
  });
  for (const char* s : {"One", "Two"}) Skr({"connect", s});
  std::set<std::string> groups;
  for (const auto& f : doc.files) groups.insert(f.groups[0]);
  for (const auto& g : groups) Skr({"subscribe", g});

  // A file that is not an NZB file changes nothing.
  WriteFileText(root + "bad.nzb", "<html><body>not this</body></html>");
  const TSkrRun bad = Skr({"nzb", "import", root + "bad.nzb"}, {}, 1);
  EXPECT_NE(bad.err.find("is not a usable NZB file: it is not an NZB file (its root element is <html>"),
            std::string::npos)
      << bad.Text();
  EXPECT_EQ(bad.out, "");

  const TSkrRun imported = Skr({"nzb", "import", root + "demo.nzb"});
  size_t incomplete = 0, marked = 0;
  for (const auto& p : newsd::DemoPostings())
    for (const auto& f : doc.files)
      if (Of(p, f)) {
        if (Complete(p, f))
          marked += f.segments.size();
        else
          ++incomplete;
      }
  ASSERT_GE(incomplete, 1u) << "the demo has a file with a part missing everywhere";
  EXPECT_NE(imported.out.find("\"incomplete\": " + std::to_string(incomplete)), std::string::npos) << imported.Text();
  size_t unknown = 0;
  for (size_t p = imported.out.find("\"known\": 0,"); p != std::string::npos; p = imported.out.find("\"known\": 0,", p + 1))
    ++unknown;
  EXPECT_EQ(unknown, groups.size()) << "an empty program directory knows nothing: " << imported.out;
  for (const auto& g : groups) EXPECT_NE(imported.out.find("\"group\": \"" + g + "\""), std::string::npos);

  const TSkrRun get = Skr({"get", "--quiet"});
  EXPECT_NE(get.out.find("\"downloaded\": " + std::to_string(marked) + ","), std::string::npos) << get.Text();
  EXPECT_NE(get.out.find("\"errors\": 0"), std::string::npos) << get.Text();
  for (const auto& p : newsd::DemoPostings())
    for (const auto& f : doc.files)
      if (Of(p, f) && Complete(p, f)) {
        EXPECT_TRUE(ReadFileText(home + p.name) == p.data) << p.name << " differs from the posted file";
      }
  // Beyond the header limit, downloaded and still on no server's numbers: fetched by Message-ID.
  const TSkrRun listed = Skr({"list", *groups.begin()});
  EXPECT_NE(listed.out.find("\"flags\": "), std::string::npos);
  EXPECT_NE(listed.out.find("\"servers\": 0}"), std::string::npos) << listed.out;

  // Exported back: every file of the document, with its subject as the program shows
  // it, its poster, date, group and segments (sizes as the program now knows them).
  for (const auto& g : groups) {
    SCOPED_TRACE(g);
    const TSkrRun exported = Skr({"nzb", "export", g, "--file", "*"});
    TNzbDocument back;
    std::string error;
    ASSERT_TRUE(ParseNzb(exported.out, back, error)) << error << "\n" << exported.out;
    for (const TNzbFile& want : doc.files) {
      if (want.groups[0] != g) continue;
      SCOPED_TRACE(want.subject);
      const TNzbFile* got = nullptr;
      for (const auto& f : back.files)
        if (f.segments[0].id == want.segments[0].id) got = &f;
      ASSERT_TRUE(got);
      EXPECT_EQ(Pattern(got->subject), Pattern(want.subject)) << got->subject;
      EXPECT_EQ(got->poster, want.poster);
      EXPECT_EQ(got->date, want.date);
      EXPECT_EQ(got->groups, want.groups);
      ASSERT_EQ(got->segments.size(), want.segments.size());
      for (size_t i = 0; i < want.segments.size(); ++i) {
        EXPECT_EQ(got->segments[i].number, want.segments[i].number);
        EXPECT_EQ(got->segments[i].id, want.segments[i].id);
        EXPECT_GT(got->segments[i].bytes, want.segments[i].bytes / 2);
        EXPECT_LT(got->segments[i].bytes, want.segments[i].bytes * 3 / 2);
      }
    }
  }
}

}  // namespace
}  // namespace skerry::test
