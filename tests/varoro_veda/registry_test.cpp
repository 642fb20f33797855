/*
 * Pins the registered checks: their names in byte order, and that every one runs by default as an
 * integration check defined in a file under tests/varoro_veda/.
 */
#include <gtest/gtest.h>

#include "check.h"

namespace varoro {
namespace {

TEST(Registry, HoldsTheChecksInByteOrderAllRunByDefaultAsIntegrationTests) {
  // Adding, renaming or removing a check means editing this list, kept in sorted byte order.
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
      "pick_spec_all_online_agents_emits_all_live",
      "pick_spec_one_offline_agent_emits_auto",
      "pick_spec_resolve_invalid_id_returns_error",
      "pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
      "pick_spec_zero_agents_emits_prompt_new",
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
  // Comparing whole vectors catches a missing, extra, duplicated or out-of-order name at once.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace varoro
