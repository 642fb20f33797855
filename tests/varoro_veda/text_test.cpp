/*
 * Table-driven checks of text.h: decode_lossy against exact expected output and its borrowing of
 * valid input, utf8_cut_before by decoding both sides of every cut, trim_white_space on
 * White_Space and blank-looking characters, and parse_int32 values and error texts. Each failing
 * row names its input in the streamed message.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace varoro {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Concatenates `count` three-byte replacement characters, so an expected string states how many
// subparts were replaced; a count of 0 or less gives an empty string.
std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += kFffd;
  return out;
}

TEST(DecodeLossy, ReplacesEachMaximalIllFormedSubpartWithOneReplacement) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  // Lone continuation bytes and bytes outside every lead range are each their own subpart. The
  // zero-byte row spells out its length, since building a view from a plain literal would stop at
  // that byte. The last row puts the bad byte just after a full eight-byte ASCII word, the stretch
  // valid_utf8_prefix scans a word at a time.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"alpha\xFF"
       "beta",
       "alpha" + fffd(1) + "beta"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      // A truncated three-byte sequence is one subpart, then the next character stands.
      {"\xE2\x82"
       "A",
       fffd(1) + "A"},
      // Overlong and surrogate forms: the lead byte alone is a subpart, and so is each
      // continuation byte that follows it.
      {"\xC0\xAF", fffd(2)},
      {"\xE0\x80\xAF", fffd(3)},
      {"\xED\xA0\x80", fffd(3)},
      {"\xF4\x90\x80\x80", fffd(4)},
      {"\xF0\x9F\x98", fffd(1)},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80\x80", fffd(2)},
      {"\xF5", fffd(1)},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
      {"12345678\xFE"
       "12345678",
       "12345678" + fffd(1) + "12345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_lossy(c.bytes).view(), c.expected) << "bytes: " << c.bytes;
  }
}

// Valid input comes back as a view of the very same bytes, shown by equal data pointers, so
// `bytes` must outlive `text`; one bad byte forces an owned copy.
TEST(DecodeLossy, BorrowsValidInputInsteadOfCopying) {
  const std::string bytes = "valid \xE2\x9C\x93 text";
  const DecodedText text = decode_lossy(bytes);
  EXPECT_TRUE(text.borrowed());
  EXPECT_EQ(text.view().data(), bytes.data());
  EXPECT_FALSE(decode_lossy("bad \xFF").borrowed());
}

// Every position of each input is tried as a cut: it may move back at most three bytes, and the
// two halves decoded apart must join to the whole decode. The inputs pack several kinds of
// ill-formed sequences together, include a run of five continuation bytes longer than the
// lookback, and end on a lone lead byte.
TEST(Utf8CutBefore, DecodingBothSidesApartGivesWhatDecodingTheWholeDoes) {
  const std::string_view inputs[] = {
      "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80!",
      "\xE2\x82\x41\xF0\x9F\x98\xC0\xAF\x80\x80\x80\x80\x80\xED\xA0\x80\xF4\x90\x80\x80",
      "\xF0\x90\x80\x80\x80\x80\xC3",
  };
  for (const std::string_view bytes : inputs) {
    const std::string whole(decode_lossy(bytes).view());
    for (size_t at = 0; at < bytes.size(); ++at) {
      const size_t cut = utf8_cut_before(bytes, at);
      EXPECT_LE(cut, at);
      // The three-byte bound is written as an addition so that a small `at` cannot wrap below
      // zero.
      EXPECT_GE(cut + 3, at);
      const std::string apart = std::string(decode_lossy(bytes.substr(0, cut)).view()) +
                                std::string(decode_lossy(bytes.substr(cut)).view());
      EXPECT_EQ(apart, whole) << "cut at " << at << " moved to " << cut;
    }
  }
}

TEST(TrimWhiteSpace, TrimsExactlyUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Rows cover ASCII White_Space including vertical tab and form feed, multi-byte White_Space at
  // both ends, and characters that look blank but are not White_Space; an all-space text trims to
  // empty.
  const Case cases[] = {
      {" \t\r\n1\n", "1"},
      {"\x0B\x0C"
       "7",
       "7"},
      {"\xC2\x85\xC2\xA0"
       "x"
       "\xE1\x9A\x80",
       "x"},
      {"\xE2\x80\x80\xE2\x80\x8A"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "x"},
      {"\xE2\x80\xAF\xE2\x81\x9F"
       "x"
       "\xE3\x80\x80",
       "x"},
      // Not white space: byte-order mark, zero-width space, information separators.
      {"\xEF\xBB\xBF"
       "x",
       "\xEF\xBB\xBF"
       "x"},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},
      {"\x1C"
       "x\x1F",
       "\x1C"
       "x\x1F"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(ParseInt32, AcceptsOnlyASignAndDigitsInRange) {
  struct Case {
    std::string_view text;
    std::optional<int32_t> value;
  };
  // Leading zeros, "-0" and both int32 limits are accepted; one past either limit, a second sign,
  // a lone sign, and any non-digit or non-ASCII digit are rejected.
  const Case cases[] = {
      {"1", 1},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"", {}},
      {"1.0", {}},
      {"0x10", {}},
      {"1 2", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"1e3", {}},
      {"\xD9\xA1", {}},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) {
    const ParsedInt parsed = parse_int32(c.text);
    EXPECT_EQ(parsed.value, c.value) << "text: " << c.text;
    // A value and an error never come together: the error is empty exactly when a value is
    // present.
    EXPECT_EQ(parsed.error.empty(), c.value.has_value()) << "text: " << c.text;
  }
}

// The error texts are compared exactly, so a reworded message in parse_int32 must be changed here
// too.
TEST(ParseInt32, DescribesWhyATextIsNoNumber) {
  EXPECT_EQ(parse_int32("").error, "cannot parse an integer from empty text");
  EXPECT_EQ(parse_int32("1.5").error, "invalid digit found in \"1.5\"");
  EXPECT_EQ(parse_int32("2147483648").error, "number too large to fit in a signed 32-bit integer");
  EXPECT_EQ(parse_int32("-2147483649").error, "number too small to fit in a signed 32-bit integer");
}

}  // namespace
}  // namespace varoro
