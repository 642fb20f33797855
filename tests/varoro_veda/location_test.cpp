/*
 * Tests locate on scratch trees laid out like an install and like a build, and tests bless_refusal
 * on both kinds of tree, with and without --golden-dir. make_installed_tree creates the bin and
 * golden directories, so locate finds an installed tree wherever the prefix lies. The checks on
 * own_location expect the test binary to run from its build tree.
 */
#include "location.h"

#include <gtest/gtest.h>

#include "kit.h"

namespace varoro {
namespace {

// A scratch installed tree: bin/ beside share/varoro_veda/, as the install rules lay it out.
path make_installed_tree(const path& prefix) {
  // Only the directories are made. The executable path returned need not exist, because locate
  // looks only at its directory.
  make_directories(prefix / "bin");
  make_directories(prefix / "share/varoro_veda/golden/live");
  return prefix / "bin/varoro_veda";
}

TEST(Locate, AnInstalledTreeIsReadWhereverItLies) {
  const Sandbox scratch = make_sandbox();
  // Two prefixes, one nested deeper than the other, show that the installed paths follow wherever
  // the executable lies.
  for (const path& prefix : {scratch.home() / "usr", scratch.home() / "moved/elsewhere"}) {
    const Location location = locate(make_installed_tree(prefix), "/home/u/.cache");
    EXPECT_TRUE(location.installed) << prefix;
    EXPECT_EQ(location.golden_dir, prefix / "share/varoro_veda/golden/live");
    // The program path is only computed from the executable's directory; nothing checks that it
    // exists.
    EXPECT_EQ(location.default_zarn, prefix / "libexec/varoro_veda/zarn");
    // The tree belongs to its package: the record of failed checks goes elsewhere, or nowhere.
    EXPECT_EQ(location.failed_record, "/home/u/.cache/varoro_veda/last-failed");
    // With no cache home, an installed tree gets no record at all.
    EXPECT_EQ(locate(prefix / "bin/varoro_veda").failed_record, path());
  }
}

TEST(Locate, OutsideAnInstalledTreeTheBuildsOwnFilesAreUsed) {
  const Sandbox scratch = make_sandbox();
  make_directories(scratch.home() / "bin");
  // What a build tree holds: no share/varoro_veda beside the executable's directory.
  const Location copied = locate(scratch.home() / "bin/varoro_veda");
  EXPECT_FALSE(copied.installed);
  EXPECT_EQ(copied.golden_dir, own_location().golden_dir);
  EXPECT_EQ(copied.default_zarn, own_location().default_zarn);
  EXPECT_EQ(copied.failed_record, scratch.home() / "bin/varoro_veda.last-failed");
  // A relative path says nothing about where the executable lies.
  EXPECT_FALSE(locate("bin/varoro_veda").installed);

  // These lines expect the test binary to run from the build tree, where the golden files and an
  // executable program exist.
  EXPECT_FALSE(own_location().installed);
  EXPECT_TRUE(std::filesystem::exists(own_location().golden_dir / "list_empty.stdout"));
  const std::filesystem::file_status zarn = std::filesystem::status(own_location().default_zarn);
  EXPECT_TRUE(std::filesystem::is_regular_file(zarn));
  EXPECT_NE(zarn.permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(BlessRefusal, AnInstalledTreesGoldenFilesNeedAWritableCopy) {
  const Sandbox scratch = make_sandbox();
  const Location installed = locate(make_installed_tree(scratch.home() / "usr"));
  const Location& build = own_location();
  make_directories(scratch.home() / "copy");
  write_file(scratch.home() / "a_file", "");
  struct Case {
    const Location& location;
    path golden_dir_option;
    std::string refusal;
  };
  // An installed tree's own golden files are refused, and a writable copy is allowed for either
  // kind of tree. A build's own files are allowed. A missing path or a plain file given as
  // --golden-dir is refused.
  const Case cases[] = {
      {installed,
       {},
       "--bless would rewrite " + installed.golden_dir.string() +
           ", the golden files of the installed package; give --golden-dir a writable copy"},
      {installed, scratch.home() / "copy", ""},
      {build, {}, ""},
      {build, scratch.home() / "copy", ""},
      {installed, scratch.home() / "missing",
       "--bless needs --golden-dir to name a writable directory, not " +
           (scratch.home() / "missing").string()},
      {build, scratch.home() / "a_file",
       "--bless needs --golden-dir to name a writable directory, not " +
           (scratch.home() / "a_file").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bless_refusal(c.location, c.golden_dir_option), c.refusal)
        << c.location.installed << " " << c.golden_dir_option;
  }
}

}  // namespace
}  // namespace varoro
