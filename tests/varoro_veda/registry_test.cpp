#include <gtest/gtest.h>

#include "check.h"

namespace varoro {
namespace {

TEST(Registry, HoldsTheChecksInByteOrderAllRunByDefaultAsIntegrationTests) {
  const std::vector<std::string_view> expected = {
      "golden_list_empty",
      "golden_list_psyches_empty",
      "golden_unknown_cmd",
  };
  std::vector<std::string_view> names;
  for (const CheckEntry& entry : registry()) {
    names.push_back(entry.name);
    EXPECT_FALSE(entry.ignored) << entry.name;
    EXPECT_FALSE(entry.should_fail) << entry.name;
    EXPECT_EQ(entry.kind, CheckKind::integration) << entry.name;
    EXPECT_TRUE(std::string_view(entry.where.file_name()).starts_with("tests/varoro_veda/"))
        << entry.name;
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace varoro
