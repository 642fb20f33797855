// The rules pick-spec checks read a reply by, one step at a time.
#include <gtest/gtest.h>
#include <algorithm>

#include "check.h"
#include "pick_spec_checks.h"

namespace varoro {
namespace {

using nlohmann::json;

// Runs `step` and turns how it ended into text: the message of the CheckFailure it threw, or
// "(passed)" when it returned. This lets one EXPECT_EQ compare a whole failure report. Any other
// exception escapes to the test.
std::string failure_of(auto step) {
  try {
    step();
  } catch (const CheckFailure& failure) {
    return failure.message();
  }
  return "(passed)";
}

// The copy goes into prepared space, and only bytes.size() are committed, so the spare prepared
// byte is never part of the buffer's contents.
ByteBuffer buffer_of(std::string_view bytes) {
  ByteBuffer buffer;
  // One byte more than needed, so that an empty copy still has a buffer to go to.
  std::copy(bytes.begin(), bytes.end(), buffer.prepare(bytes.size() + 1));
  buffer.commit(bytes.size());
  return buffer;
}

// A CommandOutput as a finished run leaves it: std::nullopt stands for a run that gave no exit
// code. Stderr is empty unless given.
CommandOutput output_of(std::optional<int32_t> exit_code, std::string_view out,
                        std::string_view err = {}) {
  return CommandOutput{exit_code, buffer_of(out), buffer_of(err)};
}

// What the parser itself says about `trimmed`, made text as the reader makes it.
std::string parser_error(std::string_view trimmed) {
  try {
    // Should the text parse after all, the result is marked "(parsed …)" so that it can never
    // equal a real description and the expectation comparing against it fails.
    return "(parsed " + json::parse(trimmed.begin(), trimmed.end()).dump() + ")";
  } catch (const json::exception& error) {
    // what() can quote part of a multibyte character, as the zero-width space case below shows, so
    // it is decoded lossily here too.
    return std::string(decode_lossy(error.what()).view());
  }
}

// A value that itself looks like a name stays as written: {y} becomes "{x}", and that "{x}" is not
// replaced again. Unknown names and the unclosed "{x" pass through unchanged, and an empty pattern
// stays empty.
TEST(FillIn, ReplacesEachNameOnceAndNeverRescansAValue) {
  EXPECT_EQ(fill_in("a {x} b {y} {x}", {{"{x}", "1"}, {"{y}", "{x}"}}), "a 1 b {x} 1");
  EXPECT_EQ(fill_in("{unknown} {x", {{"{x}", "1"}}), "{unknown} {x");
  EXPECT_EQ(fill_in("", {{"{x}", "1"}}), "");
}

// Each case wraps the same object in characters Unicode counts as White_Space, from ASCII to
// U+2028, U+3000 and U+0085. Each must parse to {"kind":"auto"}.
TEST(ParseDocument, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view what;
    std::string_view text;
  };
  const Case cases[] = {
      {"bare", R"({"kind":"auto"})"},
      {"blank lines and tabs", "\n\n\t{\"kind\":\"auto\"}\r\n\n"},
      {"no-break spaces", "\u00A0{\"kind\":\"auto\"}\u00A0\n"},
      {"line separator, ideographic space, next line", "\u2028\u3000{\"kind\":\"auto\"}\u0085"},
  };
  for (const Case& c : cases) {
    const std::variant<json, std::string> parsed = parse_document(c.text);
    // ASSERT stops before std::get<json> on the next line could throw bad_variant_access. On
    // failure, std::get<1> prints the parser's reason next to the case name.
    ASSERT_TRUE(std::holds_alternative<json>(parsed)) << c.what << ": " << std::get<1>(parsed);
    EXPECT_EQ(std::get<json>(parsed), json({{"kind", "auto"}})) << c.what;
  }
}

TEST(ParseDocument, RefusesAnythingButOneValueWithTheParsersOwnWords) {
  struct Case {
    std::string_view what;
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"a second value", "{}\n{}\n", "{}\n{}"},
      {"a log line after", "{}\ndone\n", "{}\ndone"},
      {"a trailing byte-order mark", "{}\uFEFF\n", "{}\uFEFF"},
      {"a zero-width space before", "\u200B{}", "\u200B{}"},
      {"a zero-width space after", " {}\u200B ", "{}\u200B"},
      {"empty", "", ""},
      {"white space only", " \n\u00A0\t", ""},
      {"cut short", "{\"kind\":", "{\"kind\":"},
  };
  for (const Case& c : cases) {
    const std::variant<json, std::string> parsed = parse_document(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.what;
    EXPECT_EQ(std::get<std::string>(parsed), parser_error(c.trimmed)) << c.what;
    // Every refusal here also carries nlohmann's parse_error prefix, so a message of
    // parse_document's own cannot pass for the parser's.
    EXPECT_TRUE(std::get<std::string>(parsed).starts_with("[json.exception.parse_error."))
        << c.what;
  }
}

TEST(ParseDocument, RefusesALeadingByteOrderMarkThatTheParserWouldSkip) {
  // The leading newline is trimmed first, so the mark stands at byte 0. It is refused with
  // parse_document's own message, not the parser's.
  const std::variant<json, std::string> parsed = parse_document("\n\uFEFF{\"kind\":\"auto\"}\n");
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed),
            "parse error at byte 0: a byte-order mark (U+FEFF) is not JSON");
}

TEST(ParseDocument, RefusesANulWhereverItStandsThoughTheParserWouldStopThere) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view what;
    std::string_view text;
    std::string_view error;
  };
  // The sv literals keep the embedded NUL; a plain literal turned into a string_view would end at
  // it. Positions count in the trimmed text: in "\n{}\0…" the NUL is raw byte 3 but reported at
  // byte 2, once the newline is gone.
  const Case cases[] = {
      {"after the document, then text", "\n{}\0{\"kind\":1}\n"sv,
       "parse error at byte 2: a NUL byte (U+0000) is not JSON"},
      {"alone after the document", "{} \0"sv,
       "parse error at byte 3: a NUL byte (U+0000) is not JSON"},
      {"between members", "{\"a\":\0 1}"sv,
       "parse error at byte 5: a NUL byte (U+0000) is not JSON"},
  };
  for (const Case& c : cases) {
    const std::variant<json, std::string> parsed = parse_document(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.what;
    EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.what;
  }
}

TEST(ParseDocument, GivesTheDescriptionAsTextWhenTheParserCutACharacter) {
  // U+200B is three UTF-8 bytes, and the parser stops on the first of them. The description must
  // still be valid UTF-8, with the cut character shown as U+FFFD.
  const std::variant<json, std::string> parsed = parse_document("\u200B{}");
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_TRUE(is_valid_utf8(std::get<std::string>(parsed)));
  EXPECT_TRUE(std::get<std::string>(parsed).ends_with("last read: '\uFFFD'"))
      << std::get<std::string>(parsed);
}

TEST(ReadDocument, QuotesTheWholeUntrimmedStdoutOnlyWhereTheMessageAsks) {
  // 0xFF is not UTF-8. The error is computed from the trimmed text with that byte already decoded
  // to U+FFFD, encoded as EF BF BD. {stdout} then gets the whole output, leading and trailing
  // newlines included.
  const CommandOutput garbled = output_of(0, "\n{} {}\xFF\n");
  const std::string error = parser_error("{} {}\xEF\xBF\xBD");
  EXPECT_EQ(failure_of([&] { read_document(garbled, "invalid JSON: {error} — stdout: {stdout}"); }),
            "invalid JSON: " + error + " — stdout: \n{} {}\uFFFD\n");
  // This message has no {stdout}, so the output is not quoted at all.
  EXPECT_EQ(failure_of([&] { read_document(garbled, "valid JSON on auto: {error}"); }),
            "valid JSON on auto: " + error);
  // A document padded with spaces is simply returned; the message is unused.
  EXPECT_EQ(read_document(output_of(0, " [1] "), "unused"), json::array({1}));
}

TEST(ExpectExitZero, ReportsTheCodeAndQuotesStderrOnlyWhereTheMessageAsks) {
  const std::string_view message = "pick-spec should exit 0; stderr={stderr}";
  // The report is the filled-in message, then a blank line's worth of separation and the
  // actual/expected lines. Undecodable stderr bytes show as U+FFFD.
  EXPECT_EQ(failure_of([&] { expect_exit_zero(output_of(1, "{}", "no\xFF\n"), message); }),
            "pick-spec should exit 0; stderr=no\uFFFD\n\n  actual: 1\nexpected: 0");
  // A run with no exit code is reported as -1. With no message, the report begins directly at "
  // actual:".
  EXPECT_EQ(failure_of([&] { expect_exit_zero(output_of(std::nullopt, "", "killed")); }),
            "  actual: -1\nexpected: 0");
  // Exit 0 passes whatever stderr holds.
  EXPECT_EQ(failure_of([&] { expect_exit_zero(output_of(0, "", "noise"), message); }), "(passed)");
}

// A present null ("kind") and a missing key both read as null through field. has_key alone tells
// them apart, and answers false for any non-object.
TEST(Lookup, NeverFailsAndReadsAnythingMissingAsNull) {
  const json document = json::parse(R"({"kind":null,"options":[{"label":"a"}],"n":3})");
  EXPECT_TRUE(field(document, "kind").is_null());
  EXPECT_TRUE(field(document, "absent").is_null());
  EXPECT_TRUE(field(json::array({1}), "kind").is_null());
  EXPECT_TRUE(field(field(document, "n"), "kind").is_null());
  EXPECT_EQ(field(element(field(document, "options"), 0), "label"), "a");
  EXPECT_TRUE(element(field(document, "options"), 1).is_null());
  EXPECT_TRUE(element(document, 0).is_null());
  EXPECT_TRUE(has_key(document, "kind"));
  EXPECT_FALSE(has_key(document, "absent"));
  EXPECT_FALSE(has_key(json::array({"kind"}), "kind"));
  EXPECT_FALSE(has_key(field(document, "options"), "label"));
}

TEST(ExpectText, HoldsOnlyForAStringOfExactlyTheseCharacters) {
  struct Case {
    json value;
    std::string_view expected;
    std::string_view message;
    std::string_view failure;
  };
  // Strings must match exactly: case, a trailing space and a trailing newline all fail.
  // Non-strings fail even when they print alike, e.g. 7 against "7". Both sides are rendered as
  // JSON, so quotes and \n appear escaped. A non-empty message comes first, on its own line.
  const Case cases[] = {
      {"auto", "auto", "", "(passed)"},
      {"", "", "", "(passed)"},
      {"Auto", "auto", "", "  actual: \"Auto\"\nexpected: \"auto\""},
      {"auto ", "auto", "m", "m\n  actual: \"auto \"\nexpected: \"auto\""},
      {nullptr, "auto", "", "  actual: null\nexpected: \"auto\""},
      {7, "7", "", "  actual: 7\nexpected: \"7\""},
      {json::array({"auto"}), "auto", "", "  actual: [\"auto\"]\nexpected: \"auto\""},
      {"l\u00E9on\n", "l\u00E9on", "", "  actual: \"l\u00E9on\\n\"\nexpected: \"l\u00E9on\""},
      {"x", "say \"hi\"", "", "  actual: \"x\"\nexpected: \"say \\\"hi\\\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { expect_text(c.value, c.expected, c.message); }), c.failure)
        << c.value;
  }
}

TEST(RenderJson, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(render_json(json("a\xFF")), "\"a\uFFFD\"");
  EXPECT_EQ(render_json(json::parse(R"({"b":[1,null],"a":"\u2192"})")),
            "{\"a\":\"\u2192\",\"b\":[1,null]}");
}

TEST(ExpectOptions, WantsAnArrayUnderOptions) {
  // Only an array under "options" passes, even an empty one. A null value, an object with numeric
  // keys, a string spelling "[]", an absent key and a top-level array all stop with the same
  // message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"options":[]})", "(passed)"},
      {R"({"options":[1,2]})", "(passed)"},
      {R"({"options":null})", "options array"},
      {R"({"options":{"0":{}}})", "options array"},
      {R"({"options":"[]"})", "options array"},
      {R"({})", "options array"},
      {R"([[]])", "options array"},
  };
  for (const auto& [text, failure] : cases) {
    EXPECT_EQ(failure_of([&] { expect_options(json::parse(text)); }), failure) << text;
  }
}

TEST(ExpectCount, ComparesTheNumberOfOptions) {
  EXPECT_EQ(failure_of([] { expect_count(json::array({1, 2, 3}), 3, "three"); }), "(passed)");
  EXPECT_EQ(
      failure_of([] { expect_count(json::array(), 3, "prompt-new surfaces top-3 starters"); }),
      "prompt-new surfaces top-3 starters\n  actual: 0\nexpected: 3");
  // Without a message, the report is only the actual and expected lines.
  EXPECT_EQ(failure_of([] { expect_count(json::array({1, 2}), 1); }), "  actual: 2\nexpected: 1");
}

TEST(ExpectDescription, AcceptsEveryStringAndNamesTheElementOtherwise) {
  // Elements 2 and 4 lack a description (no key; not an object), so they read as null through
  // field/element. They therefore report "got null", the same as an explicit null.
  const json options = json::parse(
      R"([{"description":""},{"description":null},{"label":"x"},{"description":3},"flat"])");
  EXPECT_EQ(expect_description(options, 0), "");
  EXPECT_EQ(failure_of([&] { expect_description(options, 1); }),
            "options[1].description should be a string; got null");
  EXPECT_EQ(failure_of([&] { expect_description(options, 2); }),
            "options[2].description should be a string; got null");
  EXPECT_EQ(failure_of([&] { expect_description(options, 3); }),
            "options[3].description should be a string; got 3");
  EXPECT_EQ(failure_of([&] { expect_description(options, 4); }),
            "options[4].description should be a string; got null");
}

TEST(Steps, StopAtTheCallingLine) {
  // Returns -1 when the step passes, so a step that never stops cannot match __LINE__.
  const auto line_of = [](auto step) {
    try {
      step();
    } catch (const CheckFailure& failure) {
      return static_cast<int>(failure.where().line());
    }
    return -1;
  };
  const json empty = json::object();
  // clang-format off
  EXPECT_EQ(line_of([&] { expect_text(empty, "x"); }), __LINE__);
  EXPECT_EQ(line_of([&] { expect_options(empty); }), __LINE__);
  EXPECT_EQ(line_of([&] { expect_count(json::array(), 1); }), __LINE__);
  EXPECT_EQ(line_of([&] { expect_description(empty, 0); }), __LINE__);
  EXPECT_EQ(line_of([&] { expect_exit_zero(output_of(1, "")); }), __LINE__);
  EXPECT_EQ(line_of([&] { read_document(output_of(0, ""), "m"); }), __LINE__);
  // A home that does not exist is expected to make run_pick_spec stop, so its failure's line can
  // be compared like the rest.
  EXPECT_EQ(line_of([&] { run_pick_spec("/nonexistent-home", {"pick-spec"}, "failed"); }), __LINE__);
  // clang-format on
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(ParseDocument, RefusesADocumentTooDeepToReportSafely) {
  // 100,000 nested arrays under "kind" must be refused with a depth message rather than parsed,
  // while 100 levels on the next lines still parse.
  const std::string deep =
      "{\"kind\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  const std::variant<nlohmann::json, std::string> parsed = parse_document(deep);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), "document nested deeper than 512 levels");
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parse_document(shallow)));
}

}  // namespace
}  // namespace varoro
