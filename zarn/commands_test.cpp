/*
 * Runs run_zarn end to end over a real temporary directory. The fixture builds a Runtime with a
 * fixed clock, a probe that treats one pid as running, and a sleeper that records instead of
 * waiting. The main table resets the tree for each case, writes its files, and snapshots the tree.
 * It then runs the case, compares status and stdout exactly, and checks stderr by substring. A
 * refused case must leave the tree unchanged. Later tests cover a full context round trip, pulse
 * periods, a missing home, and file-system errors.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

using testing::kNow;
// Relative to the temp root, so cases place the registry under "work/", the directory handed to
// Runtime.
constexpr const char* kRegistry = "work/.claude/LIVE_AGENT_IDS.json";
constexpr const char* kDoyleInfo =
    R"({"zarn_id":"doyle","started":"2026-05-10T13:00:00Z","pid":4242,"state":"live"})";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs zarn on a home ("home/") and working directory ("work/") under one temp root, with
// a fixed clock, pid 4242 as the only running process and sleeps recorded, not taken.
class CommandsTest : public ::testing::Test {
 protected:
  // has_home false passes nullopt as the home, the state require_home refuses.
  Outcome run(const std::vector<std::string>& args, bool has_home = true) {
    std::ostringstream out;
    std::ostringstream err;
    const Runtime runtime{out,
                          err,
                          has_home ? std::optional(home()) : std::nullopt,
                          root_.path() / "work",
                          [] { return kNow; },
                          [](pid_t pid) { return pid == 4242; },
                          [this](std::chrono::seconds period) { sleeps_.push_back(period); }};
    const int status = run_zarn(args, runtime);
    return {status, out.str(), err.str()};
  }

  void write(const std::string& path, std::string_view text) {
    testing::write_text(root_.path() / path, text);
  }

  fs::path home() const { return root_.path() / "home"; }

  testing::TempDir root_;
  std::vector<std::chrono::seconds> sleeps_;
};

TEST_F(CommandsTest, AnswersEachCaseAndWritesNothingWhenRefusing) {
  // In the --all case, the live agent comes from its ready and info.json files, "idle" has only
  // info.json and appears offline without an age, and the registry-only id gets an age from its
  // last_active. The bad-id resolve case has a broken registry yet exits 0, which holds only if
  // the id is refused before the registry is read. In the "\xff" case the byte is replaced in the
  // JSON "id" field instead of failing the dump.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // part of stderr
  } cases[] = {
      {"list with nothing live",
       {},
       {"live", "list"},
       0,
       "AGENT STATE\n",
       "No online live agents. Pass --all to include offline.\n"},
      {"list skips stale records",
       {{"home/zarnery/gone/ready", ""},
        {"home/zarnery/gone/info.json", R"({"pid":4243,"state":"live"})"}},
       {"live", "list"},
       0,
       "AGENT STATE\n",
       "No online live agents."},
      {"list shows live agents",
       {{"home/zarnery/doyle/ready", ""}, {"home/zarnery/doyle/info.json", kDoyleInfo}},
       {"live", "list"},
       0,
       "AGENT STATE\n"
       "doyle live (pid 4242, since 2026-05-10T13:00:00Z)\n",
       ""},
      {"list --all adds offline agents",
       {{"home/zarnery/doyle/ready", ""},
        {"home/zarnery/doyle/info.json", kDoyleInfo},
        {"home/zarnery/idle/info.json", "{}"},
        {kRegistry, R"({"ids":[{"id":"deployah","last_active":"2026-05-10T11:00:00Z"}]})"}},
       {"live", "list", "--all"},
       0,
       "AGENT STATE\n"
       "deployah offline (last active 3 hours ago)\n"
       "doyle live (pid 4242, since 2026-05-10T13:00:00Z)\n"
       "idle offline\n",
       ""},
      {"list --all with a broken registry",
       {{kRegistry, "{"}},
       {"live", "list", "--all"},
       1,
       "",
       "LIVE_AGENT_IDS.json': it is not valid JSON"},
      {"list-psyches with none", {}, {"live", "list-psyches"}, 0, "", "No psyche agents.\n"},
      {"list-psyches sorted",
       {{"home/psyches/tracked/b.md", "x"}, {"home/psyches/tracked/a.md", "x"}},
       {"live", "list-psyches"},
       0,
       "a\nb\n",
       ""},
      {"download without context",
       {},
       {"live", "psyche-download", "testid"},
       1,
       "",
       "NO-CONTEXT:testid\n"},
      {"download prints bytes unchanged",
       {{"home/psyches/tracked/testid.md", "no trailing newline\x01"}},
       {"live", "psyche-download", "testid"},
       0,
       "no trailing newline\x01",
       ""},
      {"download refuses a path",
       {},
       {"live", "psyche-download", "../testid"},
       1,
       "",
       "invalid id '../testid'"},
      {"clear nothing", {}, {"live", "clear-psyche", "testid"}, 0, "", "nothing to clear"},
      {"clear refuses a path",
       {{"home/psyches/x.md", "keep"}},
       {"live", "clear-psyche", "../x"},
       1,
       "",
       "invalid id '../x'"},
      {"save refuses a path",
       {},
       {"live", "context-save", "../../evil", "s"},
       1,
       "",
       "invalid id '../../evil'"},
      {"fork refuses a bad source before looking",
       {{"home/psyches/tracked/new.md", "x"}},
       {"live", "fork", "../new", "other"},
       1,
       "",
       "INVALID_SRC: invalid id '../new'"},
      {"fork without source context",
       {},
       {"live", "fork", "src", "new"},
       1,
       "",
       "NO_CONTEXT:src\n"},
      {"fork refuses a bad new id",
       {{"home/psyches/tracked/src.md", "x"}},
       {"live", "fork", "src", "a/b"},
       1,
       "",
       "INVALID_NEW: invalid id 'a/b'"},
      {"fork refuses to overwrite",
       {{"home/psyches/tracked/src.md", "x"}, {"home/psyches/tracked/new.md", "y"}},
       {"live", "fork", "src", "new"},
       1,
       "",
       "new already has a context"},
      {"pulse below minimum",
       {},
       {"live", "pulse-wait", "10"},
       2,
       "",
       "error: Minimum pulse period is 60 seconds (got 10)\n"},
      {"unknown subcommand", {}, {"live", "foobar"}, 2, "", "unrecognized subcommand 'foobar'"},
      {"pick-spec with a broken registry",
       {{kRegistry, R"({"ids":[{"id":5}]})"}},
       {"live", "pick-spec"},
       1,
       "",
       "ids[0].id is missing or not a string"},
      {"pick-spec resolves a bad id without reading",
       {{kRegistry, "{"}},
       {"live", "pick-spec", "--resolve", "../etc/passwd"},
       0,
       R"j({"kind":"resolve","id":"../etc/passwd","error":"invalid id '../etc/passwd': '/' is )j"
       R"j(not allowed (use ASCII letters, digits, '-', '_' and '.')"})j"
       "\n",
       ""},
      {"pick-spec keeps a non-UTF-8 id printable",
       {},
       {"live", "pick-spec", "--resolve", "\xff"},
       0,
       "{\"kind\":\"resolve\",\"id\":\"\xEF\xBF\xBD\",\"error\":\"invalid id '\\\\xFF': byte 0xFF "
       "is not allowed (use ASCII letters, digits, '-', '_' and '.')\"}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no home and an empty work directory, while the root itself persists
    // across cases.
    fs::remove_all(home());
    fs::remove_all(root_.path() / "work");
    fs::create_directories(root_.path() / "work");
    for (const auto& [path, text] : c.files) {
      write(path, text);
    }
    // Taken after setup, so only changes made by zarn count.
    const auto before = testing::snapshot(root_.path());
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // find of an empty string always succeeds, so an empty err in a case leaves stderr unchecked.
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    // Only refusals must leave the tree unchanged; successful cases may write.
    if (c.status != 0) {
      EXPECT_EQ(testing::snapshot(root_.path()), before);
    }
  }
}

// A saved context must come back byte for byte from both download and its fork. list-psyches
// prints ids sorted, and a cleared context then fails to download.
TEST_F(CommandsTest, SavesDownloadsForksAndClearsAContext) {
  EXPECT_EQ(run({"live", "context-save", "testid", "inline-summary"}).status, 0);
  const std::string saved = "# Context for testid\nsaved: 2026-05-10T14:00:00Z\n\ninline-summary\n";
  EXPECT_EQ(run({"live", "psyche-download", "testid"}).out, saved);
  EXPECT_EQ(run({"live", "fork", "testid", "copy"}).status, 0);
  EXPECT_EQ(run({"live", "psyche-download", "copy"}).out, saved);
  EXPECT_EQ(run({"live", "list-psyches"}).out, "copy\ntestid\n");
  EXPECT_EQ(run({"live", "clear-psyche", "testid"}).status, 0);
  EXPECT_EQ(run({"live", "psyche-download", "testid"}).status, 1);
}

TEST_F(CommandsTest, WaitsThePulsePeriodItWasGiven) {
  EXPECT_EQ(run({"live", "pulse-wait", "60"}).status, 0);
  EXPECT_EQ(run({"live", "pulse-wait", "10"}).status, 2);
  // Only the accepted 60-second wait reaches the sleeper; "10" is refused while parsing.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::seconds>{std::chrono::seconds(60)}));
}

TEST_F(CommandsTest, FailsClearlyWithoutADataHome) {
  const Outcome outcome = run({"live", "list"}, /*has_home=*/false);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: cannot find the data home: neither KIV_HOME nor HOME is set\n");
  // A malformed line still exits 2 without a home, because parsing finishes before any handler
  // asks for one.
  EXPECT_EQ(run({"live", "bogus"}, /*has_home=*/false).status, 2);
}

TEST_F(CommandsTest, ReportsFileSystemFailuresNamingThePath) {
  // A directory where the context file belongs makes the read fail. make_preferred gives the
  // expected path the platform's separators, matching the message.
  write("home/psyches/tracked/testid.md/inner", "a folder where the context belongs");
  const Outcome outcome = run({"live", "psyche-download", "testid"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot read '" +
                             (home() / "psyches/tracked/testid.md").make_preferred().string()),
            std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace zarn
