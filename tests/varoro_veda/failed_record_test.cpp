/*
 * Tests the failed-check record. One test reads back what was written. Another has concurrent
 * writers and a reader, and checks that every list seen is whole and that no staged file is left.
 * A third narrows a selection of checks to the failed names.
 */
#include "failed_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "kit.h"

namespace varoro {
namespace {

TEST(FailedRecord, ReadsBackWhatWasWrittenAndNothingWhenThereIsNone) {
  const Sandbox scratch = make_sandbox();
  const path record = scratch.home() / "suite.last-failed";
  EXPECT_EQ(read_failed_record(record), std::vector<std::string>{});
  EXPECT_EQ(write_failed_record(record, {"beta", "delta"}), "");
  EXPECT_EQ(read_failed_record(record), (std::vector<std::string>{"beta", "delta"}));
  EXPECT_EQ(write_failed_record(record, {}), "");
  EXPECT_EQ(read_failed_record(record), std::vector<std::string>{});
  // A record in a directory that does not exist cannot be written, so a reason is returned.
  EXPECT_NE(write_failed_record(scratch.home() / "missing/suite.last-failed", {"x"}), "");
}

TEST(FailedRecord, RunsFinishingAtOnceLeaveOneWholeListAndNoStagedFiles) {
  const Sandbox scratch = make_sandbox();
  const path record = scratch.home() / "suite.last-failed";
  // Two thousand long names make the long list far larger than the short one, so a partly written
  // file would match neither shape the reader accepts.
  const std::vector<std::string> many(2000, "a_check_with_a_long_name_that_fails");
  const std::vector<std::string_view> long_list(many.begin(), many.end());
  const std::vector<std::string_view> short_list = {"one"};
  std::vector<std::jthread> writers;
  writers.reserve(4);
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 50; ++i)
        EXPECT_EQ(write_failed_record(record, writer % 2 == 0 ? long_list : short_list), "");
    });
  }
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::string> seen = read_failed_record(record);
    // An empty read is allowed, because the record may not exist yet when the reader starts.
    if (!seen.empty()) {
      EXPECT_TRUE(seen == many || seen == std::vector<std::string>{"one"}) << seen.size();
    }
  }
  // Clearing the vector joins each jthread, so every write has finished before the directory is
  // counted. A leftover staged file would push the count past two.
  writers.clear();
  size_t files = 0;
  for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(scratch.home()))
    ++files;
  EXPECT_EQ(files, 2u);  // the record and the .claude directory every sandbox holds
}

TEST(FailedRecord, NarrowsTheSelectionToWhatFailedOrKeepsItWhole) {
  const auto check = [](std::string_view name) {
    return CheckEntry{
        name, [] {}, false, false, CheckKind::integration, std::source_location::current()};
  };
  const CheckEntry a = check("a");
  const CheckEntry b = check("b");
  const CheckEntry c = check("c");
  const std::vector<const CheckEntry*> selected = {&a, &b, &c};
  // `{"c", "a", "gone"}` keeps a and then c in selection order, and the unknown name "gone" is
  // ignored.
  EXPECT_EQ(only_failed(selected, {"c", "a", "gone"}), (std::vector<const CheckEntry*>{&a, &c}));
  // When no selected name is in the record, everything stays selected rather than nothing.
  EXPECT_EQ(only_failed(selected, {"gone"}), selected);
  EXPECT_EQ(only_failed(selected, {}), selected);
}

}  // namespace
}  // namespace varoro
