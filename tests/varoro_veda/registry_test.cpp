#include <gtest/gtest.h>

#include "check.h"

namespace varoro {
namespace {

TEST(Registry, HoldsTheChecksInByteOrderAllRunByDefaultAsIntegrationTests) {
  const std::vector<std::string_view> expected = {
      "fork_invalid_src_id_rejected",
      "fork_no_context_exits_1",
      "golden_clear_psyche_none",
      "golden_context_save",
      "golden_list_empty",
      "golden_list_psyches_empty",
      "golden_psyche_download_exists",
      "golden_psyche_download_none",
      "golden_pulse_wait_too_short",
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
