/*
 * GoogleTest cases for check.cpp. Each drives one expectation through failure_of, which turns a
 * CheckFailure into its message and a normal return into "(passed)", so the exact report text can
 * be compared. They pin the order and layout of reports, render_bytes' escapes, that stop's
 * default location names the caller's line and file, and duplicate_name's report.
 */
#include "check.h"

#include <gtest/gtest.h>

namespace varoro {
namespace {

// Takes a plain function pointer; the tests' captureless lambdas convert to it.
std::string failure_of(void (*step)()) {
  try {
    step();
  } catch (const CheckFailure& failure) {
    return failure.message();
  }
  return "(passed)";
}

TEST(Expectations, EqualityReportGivesMessageThenActualThenExpected) {
  EXPECT_EQ(failure_of([] { expect_equal(1, 0, "exit code mismatch for list_empty"); }),
            "exit code mismatch for list_empty\n  actual: 1\nexpected: 0");
  EXPECT_EQ(failure_of([] { expect_equal(-1, 1); }), "  actual: -1\nexpected: 1");
  EXPECT_EQ(failure_of([] { expect_equal(2, 2, "unused"); }), "(passed)");
}

TEST(Expectations, ByteEqualityShowsInvisibleBytes) {
  EXPECT_EQ(failure_of([] { expect_equal_bytes("a\r\n", "a\n"); }),
            "  actual: \"a\\r\\n\" (3 bytes)\nexpected: \"a\\n\" (2 bytes)\nfirst difference at "
            "byte offset 1");
  EXPECT_EQ(failure_of([] { expect_equal_bytes("x", "x"); }), "(passed)");
}

TEST(Expectations, ContainsQuotesTheWholeTextAfterGot) {
  EXPECT_EQ(failure_of([] { expect_contains("usage: zarn\n", "Usage", "should contain usage"); }),
            "should contain usage, got: usage: zarn\n");
  EXPECT_EQ(failure_of([] { expect_contains("xx Usage yy", "Usage", "unused"); }), "(passed)");
}

TEST(RenderBytes, EscapesControlsQuotesAndInvalidUtf8) {
  EXPECT_EQ(render_bytes(""), "\"\"");
  EXPECT_EQ(render_bytes("tab\there \"q\" \\"), "\"tab\\there \\\"q\\\" \\\\\"");
  // ESC and DEL both escape to hex, while the printable "[0m" between them stays as is.
  EXPECT_EQ(render_bytes("\x1B[0m\x7F"), "\"\\x1B[0m\\x7F\"");
  EXPECT_EQ(render_bytes("caf\xC3\xA9 \xFF\xFE"), "\"caf\xC3\xA9 \\xFF\\xFE\"");
}

TEST(Stop, CarriesTheCallersLocation) {
  try {
    stop("boom");
  } catch (const CheckFailure& failure) {
    EXPECT_EQ(failure.message(), "boom");
    // __LINE__ - 3 is the line of the stop call, which the defaulted source_location must record,
    // not a line inside stop.
    EXPECT_EQ(failure.where().line(), static_cast<unsigned>(__LINE__ - 3));
    EXPECT_STREQ(failure.where().file_name(), "tests/varoro_veda/check_test.cpp");
  }
}

// The defaulted location records where the test called named, so each entry's place is a line of
// this file.
CheckEntry named(std::string_view name,
                 std::source_location where = std::source_location::current()) {
  return CheckEntry{name, [] {}, false, false, CheckKind::integration, where};
}

TEST(DuplicateName, NamesANameHeldTwiceWithBothPlaces) {
  // The four named calls span two lines: the first beta is made on first_line and the second on
  // first_line + 1.
  const unsigned first_line = __LINE__ + 1;
  const std::vector<CheckEntry> checks = {named("beta"), named("alpha"), named("gamma"),
                                          named("beta")};
  const std::string file = "tests/varoro_veda/check_test.cpp:";
  EXPECT_EQ(duplicate_name(checks), "two checks are named beta, at " + file +
                                        std::to_string(first_line) + " and " + file +
                                        std::to_string(first_line + 1));
  // A name that is a prefix of another is not a clash.
  EXPECT_EQ(duplicate_name({named("alpha"), named("alphabet")}), "");
  // This binary's own registrations must hold no duplicate names.
  EXPECT_EQ(duplicate_name(registry()), "");
}

}  // namespace
}  // namespace varoro
