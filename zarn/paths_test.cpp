/*
 * Tests the choice of data home, and checks that paths built from ids land under the home or
 * throw.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zarn {
namespace {

TEST(DataHome, PrefersKivHomeThenFallsBackToHome) {
  EXPECT_EQ(data_home("/data/kiv", "/home/u"), std::filesystem::path("/data/kiv"));
  EXPECT_EQ(data_home(std::nullopt, "/home/u"), std::filesystem::path("/home/u/.kiv"));
  // An empty KIV_HOME is skipped rather than taken as the working directory.
  EXPECT_EQ(data_home("", "/home/u"), std::filesystem::path("/home/u/.kiv"));
  EXPECT_EQ(data_home(std::nullopt, std::nullopt), std::nullopt);
  // With both values empty there is no data home at all.
  EXPECT_EQ(data_home("", ""), std::nullopt);
}

TEST(IdPaths, StayInsideTheHomeOrThrow) {
  const std::filesystem::path home = "/h";
  EXPECT_EQ(context_file(home, "doyle"), std::filesystem::path("/h/psyches/tracked/doyle.md"));
  EXPECT_EQ(presence_dir(home, "doyle"), std::filesystem::path("/h/zarnery/doyle"));
  EXPECT_THROW(context_file(home, "../escape"), std::invalid_argument);
  EXPECT_THROW(presence_dir(home, "/abs"), std::invalid_argument);
}

}  // namespace
}  // namespace zarn
