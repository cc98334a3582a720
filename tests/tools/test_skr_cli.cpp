// skr as a command-line program: the help of every command, exit codes and
// messages, the end of the options, the shell completion and the installed
// manual pages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nntp/SkrProgram.h"
#include "support/TestFiles.h"

#ifndef SKERRY_BINARY_DIR
#error "SKERRY_BINARY_DIR must name the build directory"
#endif

namespace skerry::test {
namespace {

// Every test starts with an empty program and configuration directory. Within a test the directory
// stays the same, so what one Skr call saves, the next one finds.
class SkrCli : public ::testing::Test {
 protected:
  void SetUp() override { home = MakeTempDir("skerry-skr-cli-"); }
  void TearDown() override { RemoveTree(home); }
  TSkrRun Skr(const std::vector<std::string>& args) {
    return RunSkr(args, {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + home + "config"});
  }
  std::string home;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line end, so a final \n adds no extra entry, while empty lines inside the
  // text are kept as empty strings.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The commands `skr help` lists.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  bool in = false;
  for (const auto& line : Lines(help)) {
    if (line == "Commands:") {
      in = true;
    } else if (in && line.empty()) {
      // The empty line after the list ends it, so later sections of the help are not read as
      // commands.
      break;
    } else if (in) {
      // Names stand after an indent of two. In "  sync  ..." the next space is at 6, and 6 - 2 = 4
      // characters give "sync".
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// The "--name" words of a text.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  for (size_t p = text.find("--"); p != std::string::npos; p = text.find("--", p + 2)) {
    size_t e = p + 2;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '-')) ++e;
    // A bare "--" has no name and is not collected. Hyphens belong to a name, so "--no-auth" is
    // one option.
    if (e > p + 2) options.insert(text.substr(p, e - p));
    // The loop adds 2 again, so the search resumes right behind the name: "--quiet" at 0 ends at
    // 7, p becomes 5 and the next search starts at 7.
    p = e - 2;
  }
  return options;
}

TEST_F(SkrCli, EveryCommandExplainsItselfAndEachOptionItTakes) {
  const TSkrRun help = Skr({"help"});
  ASSERT_EQ(help.exitCode, 0) << help.Text();
  EXPECT_EQ(Skr({"--help"}).out, help.out);
  EXPECT_EQ(Skr({"-h"}).out, help.out);
  for (const char* part : {"Exit status:", "  0  success", "  1  failure", "  2  usage error", "SKERRY_HOME"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const std::vector<std::string> commands = ListedCommands(help.out);
  // If the list were parsed wrongly and came out empty, the loop below would check nothing and
  // still pass; this stops the test first.
  ASSERT_GE(commands.size(), 20u) << help.out;
  for (const char* expected : {"server", "sync", "get", "mark", "connect", "groups", "subscribe"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;

  std::vector<std::string> all = commands;
  all.push_back("complete");  // the completion's helper is not listed, but has its help too
  for (const auto& c : all) {
    SCOPED_TRACE(c);
    const TSkrRun longForm = Skr({c, "--help"});
    EXPECT_EQ(longForm.exitCode, 0) << longForm.Text();
    EXPECT_EQ(longForm.err, "");
    EXPECT_EQ(longForm.out.rfind("usage: skr " + c, 0), 0u) << longForm.out;
    EXPECT_EQ(Skr({c, "-h"}).out, longForm.out);
    EXPECT_EQ(Skr({"help", c}).out, longForm.out);
    // An option of the usage lines is explained below them.
    const size_t blank = longForm.out.find("\n\n");
    const std::string usage = longForm.out.substr(0, blank), rest = longForm.out.substr(blank);
    for (const auto& option : OptionsIn(usage)) EXPECT_NE(rest.find(option), std::string::npos) << option;
  }
}

// One call and what it must give. The two texts are substrings to look for, but empty ones differ:
// an empty `err` demands an empty stderr, an empty `out` demands nothing.
struct TExitCase {
  std::vector<std::string> args;
  int exitCode;
  const char* err;  // in stderr ("" = stderr empty)
  const char* out;  // in stdout
};

TEST_F(SkrCli, ExitCodesAndMessagesOnStandardError) {
  // All cases share one program directory, and those expecting "no servers" or "no subscribed
  // groups" rely on no earlier case adding any. Having nothing to do gives a message and exit code
  // 0; naming something unknown gives 1.
  const TExitCase cases[] = {
      {{}, 2, "usage: skr COMMAND", ""},
      {{"frobnicate"}, 2, "skr: unknown command \"frobnicate\"", ""},
      {{"--frobnicate"}, 2, "unknown option '--frobnicate'", ""},
      {{"sync", "--bogus"}, 2, "skr: unknown option '--bogus'\nTry 'skr sync --help'", ""},
      {{"sync", "--timeout"}, 2, "option '--timeout' needs a value", ""},
      {{"sync", "--timeout", "0"}, 2, "the time-out must be a number of seconds", ""},
      {{"sync", "--quiet=yes"}, 2, "option '--quiet' takes no value", ""},
      {{"mark", "alt.test"}, 2, "usage: skr mark GROUP", ""},
      {{"server", "frobnicate"}, 2, "unknown server command", ""},
      {{"server", "add", "x"}, 2, "usage: skr server add NAME --host HOST", ""},
      {{"server", "list", "--tls"}, 2, "usage: skr server add", ""},
      {{"help", "frobnicate"}, 2, "no command \"frobnicate\"", ""},
      {{"--version"}, 0, "", "skr (Skerry) "},
      {{"version"}, 0, "", "skr (Skerry) "},
      {{"sync"}, 0, "skr: no subscribed groups", ""},
      {{"get"}, 0, "skr: nothing marked for download", "\"downloaded\": 0"},
      {{"server", "list"}, 0, "skr: no servers", ""},
      {{"groups"}, 0, "skr: the newsgroup list is empty", ""},
      {{"subscriptions"}, 0, "skr: no subscribed groups", ""},
      {{"connect", "nosuch"}, 1, "skr: no server \"nosuch\"", ""},
      {{"sync", "alt.not.subscribed"}, 1, "\"alt.not.subscribed\" is not a subscribed group", ""},
      {{"server", "remove", "nosuch"}, 1, "no server \"nosuch\"", ""},
      // "--" ends the options; a negative number is an operand anyway.
      {{"subject", "--", "--size"}, 0, "", "\"rendered\": \"--size\""},
      {{"sizetext", "-5"}, 0, "", "-5KB"},
      {{"subject", "--size=4000", "a.jpg"}, 0, "", "\"filesize\": 4000"},
  };
  for (const auto& c : cases) {
    std::string label;
    // The joined arguments go into the trace, so a failure shows which case it belongs to.
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const TSkrRun run = Skr(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Text();
    if (*c.err) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.Text();
    } else {
      EXPECT_EQ(run.err, "") << run.Text();
    }
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.Text();
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out, "") << "a usage error prints no result";
    }
  }

  // With a subscribed group but no server a refresh cannot run: a failure, not nothing to do.
  ASSERT_EQ(Skr({"subscribe", "alt.test"}).exitCode, 0);
  const TSkrRun sync = Skr({"sync"});
  EXPECT_EQ(sync.exitCode, 1) << sync.Text();
  EXPECT_NE(sync.err.find("skr: no servers"), std::string::npos) << sync.Text();
}

TEST_F(SkrCli, CompletesCommandsOptionsServersAndGroups) {
  // The servers are written straight into the settings file. This has to come first, because
  // mergelist names server "two".
  WriteFileText(home + "SKR.ini", "[S\\My server]\nHost=a.example\n[S\\two]\nHost=b.example\n");
  WriteFileText(home + "list.txt", "alt.one 1 1 y\r\nalt.two 1 1 y\r\ncomp.three 1 1 y\r\n");
  ASSERT_EQ(Skr({"mergelist", "two", home + "list.txt"}).exitCode, 0);
  // Subscribing these two leaves alt.one as the only group with "a" that `subscribe` may still
  // offer, while `sync` offers exactly the subscribed ones.
  ASSERT_EQ(Skr({"subscribe", "alt.two", "comp.three"}).exitCode, 0);

  // The last word is the one being completed; an empty one means that a new word begins. The
  // entries "@dirs" and "@files" are printed literally by the helper, in place of any names from
  // the disk.
  const struct {
    std::vector<std::string> words;
    const char* expected;  // the candidates, one a line
  } cases[] = {
      {{"sy"}, "sync\n"},
      {{"-"}, "--help\n--version\n"},
      {{"help", "su"}, "subject\nsubscribe\nsubscriptions\n"},
      {{"sync", "--"}, "--help\n--quiet\n--timeout\n"},
      {{"sync", ""}, "alt.two\ncomp.three\n"},
      {{"sync", "--timeout", ""}, ""},
      {{"connect", "M"}, "My server\n"},
      {{"connect", "My\\ s"}, "My server\n"},
      {{"connect", "--timeout", "5", ""}, "My server\ntwo\n"},
      {{"connect", "two", ""}, ""},  // one server only
      {{"subscribe", "a"}, "alt.one\n"},  // from the newsgroup list, not yet subscribed
      {{"server", ""}, "add\nlist\nremove\nset\n"},
      {{"server", "set", "t"}, "two\n"},
      {{"server", "set", "two", "--no"}, "--no-auth\n--no-compress\n--no-tls\n"},
      {{"server", "add", ""}, ""},  // a new name
      {{"cache", "dump", ""}, "alt.two\ncomp.three\n"},
      {{"kill", "add", "F"}, "FileName\nFrom\n"},
      {{"scan", "--size", "c"}, "content\n"},
      {{"scan", "--subdirs", ""}, "@dirs\n"},
      {{"decode", "--dir", "d", ""}, "@files\n"},
      {{"mark", "alt.two", "--f"}, "--file\n"},
  };
  for (const auto& c : cases) {
    // The "--" keeps words such as "-" or "--no" from being read as options of `complete` itself.
    std::vector<std::string> args{"complete", "--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const TSkrRun run = Skr(args);
    EXPECT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_EQ(run.out, c.expected) << run.Text();
  }

  // The shell side quotes what it inserts.
  int rc = -1;
  // Sources the completion script in bash and calls its function the way the shell would:
  // COMP_CWORD counts from 0, so 2 selects "My".
  const std::string out = RunShell("SKERRY_HOME='" + home + "' bash -c '. " SKERRY_SOURCE_DIR
                                   "/tools/skr/skr.bash; COMP_WORDS=(" SKERRY_SKR_PROGRAM
                                   " connect My); COMP_CWORD=2; _skr; printf \"<%s>\" \"${COMPREPLY[@]}\"'",
                                   rc);
  EXPECT_EQ(rc, 0);
  // printf repeats its format for each array element, so a single pair of brackets proves that
  // there is one candidate, with its space escaped.
  EXPECT_EQ(out, "<My\\ server>");
}

TEST_F(SkrCli, InstalledManualPagesAndCompletion) {
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed (./skerry.sh deps installs man-db)";
  // The prefix lies inside the test's directory, so TearDown removes the installation too.
  const std::string prefix = home + "prefix";
  int rc = -1;
  RunShell("cmake --install '" SKERRY_BINARY_DIR "' --component doc --prefix '" + prefix + "' >/dev/null 2>&1", rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(ReadFileText(prefix + "/share/bash-completion/completions/skr").find("complete -F _skr skr"),
            std::string::npos);
  // man finds the pages of a prefix through its bin directory in PATH, as for ~/.local.
  const std::string man = "env -u MANPATH PATH='" + prefix + "/bin:/usr/bin:/bin' MANPAGER=cat MANWIDTH=250 man ";
  // The width of 250 keeps entries and phrases from being wrapped, which would break the searches
  // below; cat as the pager stops man from waiting for a key.
  const std::string skrPage = RunShell(man + "skr 2>&1", rc);
  ASSERT_EQ(rc, 0) << skrPage;
  EXPECT_NE(skrPage.find("skr - command-line companion of the Skerry newsreader"), std::string::npos) << skrPage;
  const std::string skerryPage = RunShell(man + "skerry 2>&1", rc);
  ASSERT_EQ(rc, 0) << skerryPage;
  EXPECT_NE(skerryPage.find("skerry - newsreader for binary postings on Usenet"), std::string::npos);
  for (const char* page : {"skr", "skerry"}) {
    // -z suppresses the formatted page and -ww turns on all warnings, so whatever is printed is a
    // complaint about the page's source.
    const std::string warnings =
        RunShell(std::string("groff -man -ww -z '") + prefix + "/share/man/man1/" + page + ".1' 2>&1", rc);
    EXPECT_EQ(warnings, "") << page;
  }

  // Every command has its entry in the page, and every option of its usage appears there.
  std::set<std::string> entries;
  for (const auto& line : Lines(skrPage)) {
    // An entry has an indent of exactly seven spaces. Deeper lines are descriptions and lines
    // further left are headings, so both are passed over.
    if (line.size() < 8 || line.compare(0, 7, "       ") != 0 || line[7] == ' ') continue;
    std::string rest = line.substr(7);
    // One line may name several commands. It is split at ", " and the first word of each piece is
    // kept: "one NAME, two" gives "one" and "two". Without another comma p becomes npos, which
    // ends the loop.
    for (size_t p = 0; p != std::string::npos;) {
      const size_t comma = rest.find(", ", p);
      const std::string piece = rest.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
      entries.insert(piece.substr(0, piece.find(' ')));
      p = comma == std::string::npos ? comma : comma + 2;
    }
  }
  // The names come from the program's own help, so a command added there without an entry in the
  // manual page fails here.
  for (const auto& c : ListedCommands(Skr({"help"}).out)) {
    EXPECT_TRUE(entries.count(c)) << c << " has no entry in skr(1)";
    for (const auto& option : OptionsIn(Skr({c, "--help"}).out))
      EXPECT_NE(skrPage.find(option), std::string::npos) << option << " of " << c << " is not in skr(1)";
  }
}

}  // namespace
}  // namespace skerry::test
