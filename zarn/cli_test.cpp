/*
 * Tests parse_command_line through its result kind and text alone. Table-driven cases check that
 * refusals name their fault and show the right usage line, that bad pulse periods are refused, and
 * that help appears at each level. Further cases check what an accepted line puts in its
 * Invocation. Most text checks are substring matches, so each case names a fragment that only its
 * own path prints.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

using Kind = ParsedLine::Kind;

TEST(ParseCommandLine, ExplainsUnknownSubcommandsInFull) {
  EXPECT_EQ(parse_command_line({"live", "foobar"}).text,
            "error: unrecognized subcommand 'foobar'\n\nUsage: zarn live <COMMAND>\n\n"
            "For more information, try '--help'.\n");
}

// Each refusal must contain both its fault and a usage fragment. The fragment shows which level
// answered: "zarn <COMMAND>", "zarn live <COMMAND>", or the subcommand's own line.
TEST(ParseCommandLine, RefusesMalformedLinesNamingTheFault) {
  const struct {
    std::vector<std::string> args;
    const char* fault;
    const char* usage;
  } cases[] = {
      {{}, "requires a subcommand", "Usage: zarn <COMMAND>"},
      {{"foobar"}, "unrecognized subcommand 'foobar'", "Usage: zarn <COMMAND>"},
      {{"--bogus"}, "unexpected argument '--bogus' found", "Usage: zarn <COMMAND>"},
      {{"live"}, "requires a subcommand", "Usage: zarn live <COMMAND>"},
      {{"live", "--bogus"}, "unexpected argument '--bogus' found", "Usage: zarn live <COMMAND>"},
      {{"live", "LIST"}, "unrecognized subcommand 'LIST'", "Usage: zarn live <COMMAND>"},
      {{"live", "list", "--bogus"},
       "unexpected argument '--bogus' found",
       "Usage: zarn live list [--all]"},
      {{"live", "list", "extra"}, "unexpected argument 'extra' found", "Usage: zarn live list"},
      {{"live", "list", "--all=yes"},
       "unexpected value 'yes' for '--all'",
       "Usage: zarn live list"},
      {{"live", "psyche-download"},
       "not provided:\n  <ID>",
       "Usage: zarn live psyche-download <ID>"},
      {{"live", "psyche-download", "-ok"}, "use '-- -ok'", "Usage: zarn live psyche-download"},
      {{"live", "clear-psyche", "a", "b"},
       "unexpected argument 'b' found",
       "Usage: zarn live clear-psyche"},
      {{"live", "context-save", "id"},
       "not provided:\n  <SUMMARY>",
       "Usage: zarn live context-save"},
      {{"live", "fork"}, "not provided:\n  <SOURCE_ID>\n  <NEW_ID>", "Usage: zarn live fork"},
      {{"live", "pick-spec", "--resolve"},
       "a value is required for '--resolve <ID>'",
       "Usage: zarn live pick-spec [--resolve <ID>]"},
      {{"live", "pick-spec", "--resolve", "a", "--resolve=b"},
       "cannot be used multiple times",
       "Usage: zarn live pick-spec"},
      {{"live", "pulse-wait"}, "not provided:\n  <SECONDS>", "Usage: zarn live pulse-wait"},
      {{"live", "pulse-wait", "10"},
       "error: Minimum pulse period is 60 seconds (got 10)\n",
       "Usage: zarn live pulse-wait"},
      {{"live", "pulse-wait", "0"}, "(got 0)", "Usage: zarn live pulse-wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedLine parsed = parse_command_line(c.args);
    EXPECT_EQ(parsed.kind, Kind::kUsageError);
    // The substring checks let one case cover a message with variable parts. For example, "not
    // provided:\n  <ID>" checks both the heading and the placeholder line.
    EXPECT_NE(parsed.text.find(c.fault), std::string::npos) << parsed.text;
    EXPECT_NE(parsed.text.find(c.usage), std::string::npos) << parsed.text;
  }
}

// The periods follow "--" so that "-60" and "+60" reach check_period as positionals instead of
// being read as options. The long digit string passes the digit test but overflows int64 in
// from_chars.
TEST(ParseCommandLine, RefusesPeriodsThatAreNotPlainWholeNumbers) {
  for (const char* period :
       {"", "abc", "-60", "+60", "60.0", "1e3", " 60", "60s", "99999999999999999999999"}) {
    const ParsedLine parsed = parse_command_line({"live", "pulse-wait", "--", period});
    EXPECT_EQ(parsed.kind, Kind::kUsageError) << period;
    EXPECT_NE(parsed.text.find("invalid value '" + std::string(period) + "'"), std::string::npos)
        << parsed.text;
  }
}

// The last case shows that a valid flag before -h still yields help, and that the help lists the
// flag.
TEST(ParseCommandLine, PrintsHelpAtEveryLevel) {
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--help"}, "Usage: zarn <COMMAND>"},
      {{"-h"}, "KIV_HOME"},
      {{"live", "--help"}, "pick-spec"},
      {{"live", "fork", "--help"}, "Usage: zarn live fork <SOURCE_ID> <NEW_ID>"},
      {{"live", "list", "--all", "-h"}, "--all"},
  };
  for (const auto& c : cases) {
    const ParsedLine parsed = parse_command_line(c.args);
    EXPECT_EQ(parsed.kind, Kind::kHelp) << ::testing::PrintToString(c.args);
    EXPECT_NE(parsed.text.find(c.text), std::string::npos) << parsed.text;
  }
}

TEST(ParseCommandLine, CollectsArgumentsOptionsAndPeriods) {
  auto parsed = parse_command_line({"live", "list", "--all"});
  ASSERT_EQ(parsed.kind, Kind::kRun);
  EXPECT_EQ(parsed.invocation.command, Command::kList);
  EXPECT_EQ(parsed.invocation.options.count("--all"), 1u);

  // The separate and '=' forms must store the same value. In the separate form a value starting
  // with '-' is taken as-is.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"live", "pick-spec", "--resolve", "-ok"}, {"live", "pick-spec", "--resolve=-ok"}}) {
    parsed = parse_command_line(args);
    ASSERT_EQ(parsed.kind, Kind::kRun);
    EXPECT_EQ(parsed.invocation.options.at("--resolve"), "-ok");
  }

  // After "--", "-src" and "--new" are positionals, not options.
  parsed = parse_command_line({"live", "fork", "--", "-src", "--new"});
  ASSERT_EQ(parsed.kind, Kind::kRun);
  EXPECT_EQ(parsed.invocation.args, (std::vector<std::string>{"-src", "--new"}));

  // A lone "-" is an ordinary argument.
  parsed = parse_command_line({"live", "context-save", "id", "-"});
  ASSERT_EQ(parsed.kind, Kind::kRun);
  EXPECT_EQ(parsed.invocation.args, (std::vector<std::string>{"id", "-"}));

  // Leading zeros are accepted: "0090" is 90 seconds, above the 60-second minimum.
  parsed = parse_command_line({"live", "pulse-wait", "0090"});
  ASSERT_EQ(parsed.kind, Kind::kRun);
  EXPECT_EQ(parsed.invocation.period, std::chrono::seconds(90));
}

}  // namespace
}  // namespace zarn
