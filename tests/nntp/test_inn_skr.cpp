// skr against INN: posts without a Lines header (posting tools no longer write
// one) survive repeated header refreshes with their part sizes known and download
// byte for byte, and the headers and files are the same whether the connection
// is compressed (INN offers COMPRESS DEFLATE) or not.

#include <cstdlib>
#include <string>
#include <vector>

#include "Demo.h"
#include "InnFixture.h"
#include "SkrProgram.h"
#include "nntp/Server.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

const char* kGroup = "alt.binaries.skerry.pictures";

// The article without its Lines and Date headers, with plain line ends (inews reads a local file).
std::string WithoutLines(const std::string& article) {
  std::string out;
  size_t pos = 0;
  bool inHead = true;
  while (pos < article.size()) {
    size_t eol = article.find("\r\n", pos);
    if (eol == std::string::npos) eol = article.size();
    const std::string line = article.substr(pos, eol - pos);
    pos = eol + 2;
    if (inHead && line.empty()) inHead = false;
    // The demo's dates lie further back than INN accepts: it dates the posts itself.
    if (inHead && (line.rfind("Lines:", 0) == 0 || line.rfind("Date:", 0) == 0)) continue;
    out += line + "\n";
  }
  return out;
}

using InnSkrTest = InnTest;

TEST_F(InnSkrTest, PostsWithoutLinesHeadersWithAndWithoutCompression) {
  ASSERT_TRUE(NewGroup(kGroup));
  const std::string root = MakeTempDir("skerry-inn-skr-");
  size_t articles = 0;
  std::vector<newsd::TDemoPosting> posted;
  for (const auto& p : newsd::DemoPostings()) {
    if (p.group != kGroup) continue;
    posted.push_back(p);
    int part = 0;
    for (const std::string& a : newsd::DemoArticles(p, 0)) {
      const std::string file = root + "post" + std::to_string(articles++);
      WriteFileText(file, WithoutLines(a));
      ASSERT_EQ(std::system(("NNTPSERVER=127.0.0.1 " + std::string(kInnBin) + "/inews -h -p " + std::to_string(port_) +
                             " <'" + file + "'")
                                .c_str()),
                0)
          << p.name << " part " << ++part;
    }
  }
  ASSERT_GE(posted.size(), 3u);

  const TSkrGroupRun plain = SyncAndGet(root + "plain", port_, kGroup, kSfAlways | kSfNoCompress);
  const TSkrGroupRun packed = SyncAndGet(root + "packed", port_, kGroup, kSfAlways);
  ASSERT_EQ(plain.failure, "");
  ASSERT_EQ(packed.failure, "");
  EXPECT_EQ(plain.connect.find("COMPRESS DEFLATE"), std::string::npos) << plain.connect;
  EXPECT_NE(packed.connect.find("]: 206 "), std::string::npos) << packed.connect;

  // Every article is kept by both refreshes, with the size INN's own line count gives.
  ASSERT_EQ(plain.records.size(), articles);
  for (const std::string& r : plain.records) {
    EXPECT_EQ(r.find("\"partsize\": 0,"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"partsize\": -"), std::string::npos) << r;
  }
  EXPECT_EQ(packed.records, plain.records);
  for (const auto& p : posted) {
    EXPECT_TRUE(plain.files.count(p.name) && plain.files.at(p.name) == p.data) << p.name;
    EXPECT_TRUE(packed.files.count(p.name) && packed.files.at(p.name) == p.data) << p.name;
  }
  RemoveTree(root);
}

}  // namespace
}  // namespace skerry::test
