/*
 * Table-driven tests of id_error, plus a test of printable. Each case either expects no error, or
 * expects a refusal that begins with the quoted, escaped id and contains a fragment of the reason.
 * That way, the wording around each reason can change without breaking the table.
 */
#include "ids.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

struct IdCase {
  std::string id;
  std::string reason;  // part of the refusal; empty for a plain id
};

const IdCase kIdCases[] = {
    {"doyle", ""},
    {"a", ""},
    {"-ok", ""},
    {"ok.md", ""},
    {"A_b-c.9", ""},
    {"trailing.", ""},
    {std::string(64, 'x'), ""},
    {"", "it is empty"},
    {std::string(65, 'x'), "longer than 64 characters"},
    {"../etc/passwd", "'/' is not allowed"},
    {"a/b", "'/' is not allowed"},
    {"/abs", "'/' is not allowed"},
    {"a\\b", "'\\' is not allowed"},
    {"a b", "' ' is not allowed"},
    {"a:b", "':' is not allowed"},
    {std::string("a\0b", 3), "byte 0x00 is not allowed"},
    {"a\nb", "byte 0x0A is not allowed"},
    {"caf\xC3\xA9", "byte 0xC3 is not allowed"},
    {".hidden", "it starts with '.'"},
    {".", "it starts with '.'"},
    {"..", "it starts with '.'"},
    {"a..b", "it contains '..'"},
    {"a..", "it contains '..'"},
};

TEST(IdError, AcceptsPlainIdsAndNamesWhyOthersAreRefused) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE("id: " + printable(c.id));
    const auto error = id_error(c.id);
    if (c.reason.empty()) {
      // The streamed message is evaluated only when the check fails, that is, when error holds a
      // value.
      EXPECT_FALSE(error) << *error;
      continue;
    }
    ASSERT_TRUE(error);
    // rfind from position 0 can only match at the start, so this checks the prefix of the message.
    EXPECT_EQ(error->rfind("invalid id '" + printable(c.id) + "': ", 0), 0u) << *error;
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
  }
}

TEST(Printable, EscapesBytesATerminalWouldInterpret) {
  EXPECT_EQ(printable("plain-id"), "plain-id");
  // The length 8 is given because the literal holds a NUL, which would otherwise end the string
  // after "a".
  EXPECT_EQ(printable(std::string("a\0b\x1b[2J\xff", 8)), "a\\x00b\\x1B[2J\\xFF");
}

}  // namespace
}  // namespace zarn
