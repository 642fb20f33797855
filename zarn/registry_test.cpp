/*
 * Tests that parse_registry keeps file order and converts times to epoch seconds, that every
 * malformed shape is refused with a message naming both the file and the fault, and that
 * load_registry separates a missing file from a bad one.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zarn {
namespace {

TEST(ParseRegistry, ReadsEntriesInFileOrder) {
  const auto entries = parse_registry(
      R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-05-05T11:00:00Z"},)"
      R"({"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})",
      "reg.json");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "deployah");
  EXPECT_EQ(entries[0].last_active, 1777978800);
  EXPECT_EQ(entries[1].id, "doyle");
  // The two stamps differ by 1778421600 − 1777978800 = 442800 seconds, which is 5 days and 3
  // hours.
  EXPECT_EQ(entries[1].last_active, 1778421600);
  // An empty ids array is valid and yields no entries.
  EXPECT_TRUE(parse_registry(R"({"ids":[]})", "reg.json").empty());
}

TEST(ParseRegistry, RefusesMalformedRegistriesNamingFileAndFault) {
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"ids\":[", "not valid JSON"},
      {"[]", "not a JSON object"},
      {"{}", "\"ids\" is missing"},
      {R"({"ids":{}})", "not an array"},
      {R"({"ids":["doyle"]})", "ids[0] is not an object"},
      {R"({"ids":[{"last_active":"2026-05-10T14:00:00Z"}]})", "ids[0].id is missing"},
      {R"({"ids":[{"id":7,"last_active":"2026-05-10T14:00:00Z"}]})", "ids[0].id is missing"},
      {R"({"ids":[{"id":"../etc","last_active":"2026-05-10T14:00:00Z"}]})",
       "ids[0]: invalid id '../etc'"},
      {R"({"ids":[{"id":"a","last_active":"2026-05-10T14:00:00Z"},)"
       R"({"id":"a","last_active":"2026-05-10T14:00:00Z"}]})",
       "ids[1]: id 'a' is listed twice"},
      {R"({"ids":[{"id":"a"}]})", "ids[0].last_active is not a UTC time"},
      {R"({"ids":[{"id":"a","last_active":1778421600}]})", "ids[0].last_active is not a UTC time"},
      {R"({"ids":[{"id":"a","last_active":"yesterday"}]})", "ids[0].last_active is not a UTC time"},
  };
  // Each case must throw RegistryError whose message contains the quoted source path and the
  // expected fault text; the numeric id shares the wording of a missing one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_registry(c.text, "dir/reg.json");
      // Reached only if parse_registry returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const RegistryError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'dir/reg.json'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    }
  }
}

TEST(LoadRegistry, TreatsAMissingFileAsEmpty) {
  const testing::TempDir dir;
  EXPECT_TRUE(load_registry(dir.path() / "none.json").empty());
  testing::write_text(dir.path() / "bad.json", "{");
  // A present but malformed file is refused, unlike the missing file above.
  EXPECT_THROW(load_registry(dir.path() / "bad.json"), RegistryError);
}

}  // namespace
}  // namespace zarn
