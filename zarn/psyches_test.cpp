/*
 * Tests the context-file functions against temporary homes, checking exact file bytes, the folder
 * left behind, the filtering of names when listing, and the order in which fork_context judges its
 * inputs.
 */
#include "psyches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "files.h"
#include "paths.h"
#include "test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

using testing::kNow;

TEST(SaveContext, CreatesMissingFoldersAndLeavesOnlyTheContext) {
  const testing::TempDir root;
  const fs::path home = root.path() / "not/yet/there";
  const fs::path file = save_context(home, "testid", "inline-summary", kNow);
  EXPECT_EQ(file, context_file(home, "testid"));
  EXPECT_EQ(testing::read_text(file),
            "# Context for testid\nsaved: 2026-05-10T14:00:00Z\n\ninline-summary\n");
  // The second save replaces the first; its summary already ends in a newline, so none is added.
  save_context(home, "testid", "second\n", kNow);
  EXPECT_EQ(load_context(home, "testid"),
            "# Context for testid\nsaved: 2026-05-10T14:00:00Z\n\nsecond\n");
  // The snapshot proves the atomic writes leave no temporary file beside the context.
  EXPECT_EQ(testing::snapshot(tracked_dir(home)),
            (std::set<std::string>{"testid.md=" + testing::read_text(file)}));
}

TEST(SaveContext, ReportsAnUnwritableHomeAsIoError) {
  const testing::TempDir root;
  // A file where the home folder should be makes creating the folders fail, and that failure
  // surfaces as IoError.
  testing::write_text(root.path() / "home", "a file where a folder belongs");
  EXPECT_THROW(save_context(root.path() / "home", "testid", "s", kNow), IoError);
}

TEST(ListPsyches, ListsPlainIdsOfMarkdownFilesSorted) {
  const testing::TempDir home;
  EXPECT_TRUE(list_psyches(home.path()).empty());
  const fs::path dir = tracked_dir(home.path());
  // ".md" and ".alpha.md.Xy12Ab" lack a ".md" extension, ".hidden" and "a..b" fail id_error, and
  // "notes.txt" is skipped, so only "alpha", "ok.md" and "zed" survive.
  for (const char* name : {"zed.md", "alpha.md", "ok.md.md", "notes.txt", ".md", ".hidden.md",
                           "a..b.md", ".alpha.md.Xy12Ab"}) {
    testing::write_text(dir / name, "x");
  }
  // A folder whose name ends in ".md" is skipped because it is not a regular file.
  fs::create_directories(dir / "folder.md");
  EXPECT_EQ(list_psyches(home.path()), (std::vector<std::string>{"alpha", "ok.md", "zed"}));
}

TEST(ClearContext, RemovesOnceThenFindsNothing) {
  const testing::TempDir home;
  save_context(home.path(), "testid", "s", kNow);
  EXPECT_TRUE(clear_context(home.path(), "testid"));
  EXPECT_FALSE(clear_context(home.path(), "testid"));
  EXPECT_EQ(load_context(home.path(), "testid"), std::nullopt);
}

TEST(ForkContext, CopiesBytesAndNeverOverwrites) {
  const testing::TempDir home;
  // The explicit length of 20 keeps the embedded NUL and everything after it, so the copy is
  // checked byte for byte.
  const std::string bytes = std::string("raw\0bytes\nno heading", 20);
  testing::write_text(context_file(home.path(), "src"), bytes);
  testing::write_text(context_file(home.path(), "taken"), "keep me");

  EXPECT_EQ(fork_context(home.path(), "src", "copy"), ForkResult::kForked);
  EXPECT_EQ(load_context(home.path(), "copy"), bytes);
  EXPECT_EQ(fork_context(home.path(), "src", "taken"), ForkResult::kTargetExists);
  EXPECT_EQ(load_context(home.path(), "taken"), "keep me");
  // Forking an id onto itself finds its own file already there and leaves it untouched.
  EXPECT_EQ(fork_context(home.path(), "src", "src"), ForkResult::kTargetExists);
  EXPECT_EQ(fork_context(home.path(), "src", "../escape"), ForkResult::kInvalidTarget);
  EXPECT_EQ(fork_context(home.path(), "absent", "other"), ForkResult::kNoSource);
  // A missing source is reported before the target is judged.
  EXPECT_EQ(fork_context(home.path(), "absent", "../escape"), ForkResult::kNoSource);
  EXPECT_EQ(list_psyches(home.path()), (std::vector<std::string>{"copy", "src", "taken"}));
  // The refused traversal target never created a file anywhere, including just outside the context
  // folder.
  EXPECT_FALSE(fs::exists(home.path() / "psyches/escape.md"));
}

}  // namespace
}  // namespace zarn
