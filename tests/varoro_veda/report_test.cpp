/*
 * Drives the TAP reporter through started, ended and finished with hand-built results and compares
 * its whole output text, then checks xml_escape on markup characters, control bytes, valid UTF-8
 * and ill-formed byte sequences.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace varoro {
namespace {

// Two entries with bodies that do nothing; results point at them through CheckResult::entry, so
// they are namespace-scope constants that outlive every reporter reading them.
const CheckEntry kFirst{
    "first", [] {}, false, false, CheckKind::integration, std::source_location::current()};
const CheckEntry kSecond{
    "second", [] {}, false, false, CheckKind::integration, std::source_location::current()};

// Builds a bare result for one run, with message, location and reproduce left empty as for a
// passed run and seconds left at 0.
CheckResult result(const CheckEntry& entry, Outcome outcome, size_t round = 1) {
  CheckResult made;
  made.entry = &entry;
  made.outcome = outcome;
  made.round = round;
  return made;
}

TEST(TapReport, GivesATestPointPerRunWithFailuresInYamlAndThePlanLast) {
  std::ostringstream out;
  const std::unique_ptr<Reporter> tap = make_tap_reporter(out);
  // Two checks, two rounds and seed 9, so the header carries the shuffle comment; the start time
  // stays default.
  tap->started({2, 2, 9, {}});
  tap->ended(result(kFirst, Outcome::passed));
  CheckResult failed = result(kSecond, Outcome::failed);
  // The message holds a newline, quotes, a backslash, a control byte and a byte that is not UTF-8;
  // in the YAML each odd byte shows as a visible escape whose backslash is escaped again, like the
  // one already in the text.
  failed.message = "it's wrong\n  actual: \"\\x01\"\x02\xFF";
  failed.location = "tests/x.cpp:3";
  // The single quotes here come out doubled, as YAML's single-quoted form needs.
  failed.reproduce = "cd /w && zarn live 'a b'";
  tap->ended(failed);
  // An interrupted run still gets a test point, marked ok with a SKIP directive; signal 2 in the
  // summary then adds a Bail out line naming SIGINT, and the plan counts all three points.
  tap->ended(result(kFirst, Outcome::interrupted, 2));
  RunSummary summary;
  summary.interrupt_signal = 2;
  tap->finished(summary);
  EXPECT_EQ(out.str(),
            "TAP version 13\n"
            "# shuffled with seed 9\n"
            "ok 1 - first (round 1)\n"
            "not ok 2 - second (round 1)\n"
            "  ---\n"
            "  message: \"it's wrong\\n  actual: \\\"\\\\x01\\\"\\\\x02\\\\xFF\"\n"
            "  at: 'tests/x.cpp:3'\n"
            "  reproduce: 'cd /w && zarn live ''a b'''\n"
            "  ...\n"
            "ok 3 - first (round 2) # SKIP interrupted\n"
            "Bail out! interrupted by SIGINT\n"
            "1..3\n");
}

TEST(TapReport, SaysHowManyDidNotRunAfterAFailFastStop) {
  std::ostringstream out;
  const std::unique_ptr<Reporter> tap = make_tap_reporter(out);
  // No seed means no shuffle comment, and with nothing ended the plan is 1..0 while not_run adds
  // its own comment line.
  tap->started({1, 1, std::nullopt, {}});
  RunSummary summary;
  summary.not_run = 4;
  tap->finished(summary);
  EXPECT_EQ(out.str(), "TAP version 13\n# 4 not run after the first failure\n1..0\n");
}

TEST(XmlEscape, MakesWhatXmlForbidsVisibleAndKeepsTheRest) {
  EXPECT_EQ(xml_escape("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(xml_escape("bell\x07 esc\x1B del\x7F cr\r"), "bell\\x07 esc\\x1B del\\x7F cr\\x0D");
  EXPECT_EQ(xml_escape("a\nb\tc"), "a&#10;b&#9;c");
  EXPECT_EQ(xml_escape("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
            "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(xml_escape("\xFF\xC3 \xED\xA0\x80"), "\\xFF\\xC3 \\xED\\xA0\\x80");
  EXPECT_EQ(xml_escape("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"), "\\uFFFE\\uFFFF\xEF\xBF\xBD");
}

}  // namespace
}  // namespace varoro
