// The package as its users meet it: what build_package.cmake left under PACKAGE_WORK,
// unpacked into scratch directories, run, moved and run again, and the consumer project
// configured against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kit.h"
#include "process.h"

namespace varoro {
namespace {

// PACKAGE_WORK holds what the packaging step left: packages/, installed/ and the cache directory
// the runs below use.
const path kWork = PACKAGE_WORK;
// The leading newline makes the summary match only at the start of a line; 15 is the same number
// of checks the consumer tests count.
const std::string kEveryCheckPassed = "\nsummary: 15 passed, 0 failed";

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end, with the variables a CI job or a caller may have set that would
// change what the suite does left out.
Finished run(std::string program, std::vector<std::string> arguments,
             std::vector<std::pair<std::string, std::string>> environment = {},
             std::optional<path> directory = std::nullopt) {
  ProcessOptions options;
  options.program = std::move(program);
  options.arguments = std::move(arguments);
  // An installed suite keeps its record of failed checks in the user's cache: here, the build's.
  options.environment_changes = {{"XDG_CACHE_HOME", (kWork / "cache").string()}};
  options.environment_changes.insert(options.environment_changes.end(), environment.begin(),
                                     environment.end());
  // These variables are removed from whatever environment the test itself runs in, so a value set
  // there cannot reach the program.
  options.environment_removals = {"ZARN_BINARY",        "CI",
                                  "XML_OUTPUT_FILE",    "TESTBRIDGE_TEST_ONLY",
                                  "GTEST_TOTAL_SHARDS", "TEST_TOTAL_SHARDS"};
  if (directory)
    options.working_directory = directory->string();
  options.timeout = std::chrono::minutes(10);
  const ProcessResult result = run_process(options);
  // A result with no exit code becomes -1, the same as the default of Finished.
  return {result.exit_code.value_or(-1), std::string(result.stdout_bytes.view()),
          std::string(result.stderr_bytes.view())};
}

// The one file in `directory` whose name ends with `suffix`.
path only_file(const path& directory, std::string_view suffix) {
  std::vector<path> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().ends_with(suffix))
      found.push_back(entry.path());
  }
  // More or fewer than one match is a test failure but not a fatal one: the first match, or an
  // empty path, is still returned, and later steps fail on it.
  EXPECT_EQ(found.size(), 1u) << "files ending " << suffix << " in " << directory;
  return found.empty() ? path() : found.front();
}

// The files (not directories) below `root`, relative to it, sorted.
std::vector<std::string> files_below(const path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Symbolic links and other entries that are not directories count as files; the sort makes the
    // comparisons independent of directory order.
    if (!entry.is_directory())
      found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The installed tree the install rules must give, relative to the prefix.
std::vector<std::string> expected_tree() {
  // The paths the install rules give besides the golden files; this list must change with those
  // rules.
  std::vector<std::string> expected = {
      "bin/varoro_veda",
      "lib/cmake/varoro_veda/varoro_vedaConfig.cmake",
      "lib/cmake/varoro_veda/varoro_vedaConfigVersion.cmake",
      "lib/cmake/varoro_veda/varoro_vedaTargets-release.cmake",
      "lib/cmake/varoro_veda/varoro_vedaTargets.cmake",
      "lib/cmake/varoro_veda/varoro_veda_checks.cmake",
      "libexec/varoro_veda/zarn",
      "share/doc/varoro_veda/README.md",
      "share/man/man1/varoro_veda.1",
  };
  // Every file of the source golden directory must be installed under the same relative path, so
  // adding a file there changes the expected tree.
  for (const std::string& golden : files_below(GOLDEN_SOURCE))
    expected.push_back("share/varoro_veda/golden/live/" + golden);
  std::sort(expected.begin(), expected.end());
  return expected;
}

// The Debian package, unpacked into `directory`; returns its usr/ prefix.
path unpack_deb(const path& directory) {
  const path deb = only_file(kWork / "packages", ".deb");
  // dpkg-deb -x extracts the package's files without installing the package; every file sits under
  // usr/.
  const Finished unpacked = run("dpkg-deb", {"-x", deb.string(), directory.string()});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  return directory / "usr";
}

std::string version_text(const path& prefix) {
  // PROJECT_VERSION is a string literal joined at compile time. The paths are the prefix's own, so
  // a tree that still named its build location or its old place would fail.
  return "varoro_veda " PROJECT_VERSION "\nzarn: " +
         (prefix / "libexec/varoro_veda/zarn").string() +
         "\ngolden files: " + (prefix / "share/varoro_veda/golden/live").string() + "\n";
}

// Runs the suite of the tree at `prefix` against its own stand-in and expects every check to
// pass, with the files it names all inside the tree.
void expect_tree_passes(const path& prefix) {
  const std::string suite = (prefix / "bin/varoro_veda").string();
  // The --version text must name the zarn and the golden directory inside this prefix; its exit
  // status is not checked here.
  const Finished version = run(suite, {"--version"});
  EXPECT_EQ(version.out, version_text(prefix));
  const Finished checks = run(suite, {});
  EXPECT_EQ(checks.status, 0) << checks.out << checks.err;
  EXPECT_NE(checks.out.find(kEveryCheckPassed), std::string::npos) << checks.out;
}

// Returns one control field of the package as dpkg-deb prints it, trailing newline included.
std::string field(const path& deb, const std::string& name) {
  const Finished shown = run("dpkg-deb", {"--field", deb.string(), name});
  EXPECT_EQ(shown.status, 0) << shown.err;
  return shown.out;
}

TEST(DebPackage, NamesItselfItsVersionMaintainerAndTheLibrariesItNeeds) {
  const path deb = only_file(kWork / "packages", ".deb");
  EXPECT_EQ(field(deb, "Package"), "varoro-veda\n");
  EXPECT_EQ(field(deb, "Version"), PROJECT_VERSION "\n");
  // The architecture must be the building host's, as dpkg reports it, newline included.
  EXPECT_EQ(field(deb, "Architecture"), run("dpkg", {"--print-architecture"}).out);
  EXPECT_NE(field(deb, "Maintainer").find(" <maintainers@"), std::string::npos);
  EXPECT_TRUE(field(deb, "Description")
                  .starts_with("Black-box conformance suite for the live command group of zarn\n "))
      << field(deb, "Description");
  // dpkg-shlibdeps names every shared library the two programs link, with its version.
  const std::string depends = field(deb, "Depends");
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libgcc-s1 (>= "})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
}

TEST(DebPackage, HoldsTheInstalledTreeAndNothingElse) {
  const Sandbox scratch = make_sandbox();
  const path prefix = unpack_deb(scratch.home() / "unpacked");
  // Every unpacked file must sit under usr/ and match the installed tree, so the package holds
  // nothing else.
  EXPECT_EQ(files_below(scratch.home() / "unpacked"), [] {
    std::vector<std::string> under_usr;
    for (const std::string& file : expected_tree())
      under_usr.push_back("usr/" + file);
    return under_usr;
  }());
  // The install step's own tree must match the same expected list.
  EXPECT_EQ(files_below(kWork / "installed"), expected_tree());
}

TEST(DebPackage, UnpackedTreePassesEveryCheckAndStillDoesWhenMoved) {
  const Sandbox scratch = make_sandbox();
  const path first = unpack_deb(scratch.home() / "first");
  const std::vector<std::string> unpacked = files_below(first);
  expect_tree_passes(first);
  // Renaming the whole unpacked directory moves the prefix. The second run passes only if the
  // suite names zarn and its golden files where they now lie.
  std::filesystem::rename(scratch.home() / "first", scratch.home() / "moved");
  expect_tree_passes(scratch.home() / "moved/usr");
  // The runs wrote nothing into the tree.
  EXPECT_EQ(files_below(scratch.home() / "moved/usr"), unpacked);
}

TEST(DebPackage, ManPageShowsWithManL) {
  const Sandbox scratch = make_sandbox();
  const path prefix = unpack_deb(scratch.home() / "unpacked");
  // MANPAGER=cat sends the page straight to stdout, while MANWIDTH and LC_ALL fix its width and
  // its characters so the strings searched for come out unchanged.
  const Finished shown = run("man", {"-l", (prefix / "share/man/man1/varoro_veda.1").string()},
                             {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}, {"LC_ALL", "C"}});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  // Options come from --help, so the page lists each one the program takes.
  for (const char* option : {"--exact", "--format pretty|json", "--golden-dir DIR", "--version",
                             "ZARN_BINARY", "libexec/varoro_veda/zarn"})
    EXPECT_NE(shown.out.find(option), std::string::npos) << option << " in\n" << shown.out;
}

TEST(TgzPackage, UnpackedTreeIsTheInstalledTreeAndPassesEveryCheck) {
  const Sandbox scratch = make_sandbox();
  const path tgz = only_file(kWork / "packages", ".tar.gz");
  // CMake's own tar extracts the archive into the scratch directory, so no host tar is needed.
  const Finished unpacked =
      run(CMAKE_COMMAND, {"-E", "tar", "xf", tgz.string()}, {}, scratch.home());
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  // The archive holds one directory named as the archive is.
  const std::string name = tgz.filename().string();
  // A file x.tar.gz is expected to hold the single directory x, which is taken as the prefix.
  const path prefix =
      scratch.home() / name.substr(0, name.size() - std::string_view(".tar.gz").size());
  EXPECT_EQ(files_below(prefix), expected_tree());
  expect_tree_passes(prefix);
}

TEST(InstalledSuite, BlessesOnlyIntoAWritableGoldenDir) {
  const Sandbox scratch = make_sandbox();
  const std::string suite = (kWork / "installed/bin/varoro_veda").string();
  // Without --golden-dir, --bless would target the installed golden files, so it is refused with
  // status 2.
  const Finished refused = run(suite, {"--bless"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "varoro_veda: --bless would rewrite " +
                             (kWork / "installed/share/varoro_veda/golden/live").string() +
                             ", the golden files of the installed package; give --golden-dir a "
                             "writable copy\n");
  // A --golden-dir that does not exist is refused the same way.
  const Finished missing = run(suite, {"--bless", "--golden-dir", "/nonexistent/golden"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "varoro_veda: --bless needs --golden-dir to name a writable directory, not "
            "/nonexistent/golden\n");
  const path copy = scratch.home() / "golden";
  std::filesystem::copy(kWork / "installed/share/varoro_veda/golden/live", copy);
  const Finished blessed = run(suite, {"--bless", "--golden-dir", copy.string()});
  EXPECT_EQ(blessed.status, 0) << blessed.out << blessed.err;
  // After blessing, the copy holds the same file names as the source golden directory, with none
  // added or lost.
  EXPECT_EQ(files_below(copy), files_below(GOLDEN_SOURCE));
}

TEST(InstalledSuite, VersionNamesWhatOverridesTheInstalledTree) {
  const std::string suite = (kWork / "installed/bin/varoro_veda").string();
  // Both overrides are named along with where they came from, in place of the installed tree's
  // paths.
  const Finished version = run(suite, {"--version", "--golden-dir", "/elsewhere/golden"},
                               {{"ZARN_BINARY", "/opt/zarn"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varoro_veda " PROJECT_VERSION
                         "\nzarn: /opt/zarn (ZARN_BINARY)\ngolden files: /elsewhere/golden "
                         "(--golden-dir)\n");
}

// The consumer project configured against a freshly unpacked package and built; returns its
// build tree.
path build_consumer(const path& scratch, bool broken) {
  const path prefix = unpack_deb(scratch / "unpacked");
  path build = scratch / "consumer";
  // The consumer finds the package through CMAKE_PREFIX_PATH and uses the packaged zarn as its
  // delegate. With BREAK_LIVE_LIST on, one check is meant to fail.
  const Finished configured =
      run(CMAKE_COMMAND,
          {"-S", CONSUMER_SOURCE, "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string(),
           std::string("-DCMAKE_CXX_COMPILER=") + CXX_COMPILER,
           "-DZARN_DELEGATE=" + (prefix / "libexec/varoro_veda/zarn").string(),
           std::string("-DBREAK_LIVE_LIST=") + (broken ? "ON" : "OFF")});
  // Configure and build failures are recorded but not fatal, so the build tree is returned either
  // way.
  EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
  const Finished built = run(CMAKE_COMMAND, {"--build", build.string()});
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  return build;
}

TEST(Consumer, RunsEachCheckAsAPassingCTestTestWithItsJunitReport) {
  const Sandbox scratch = make_sandbox();
  const path build = build_consumer(scratch.home(), false);
  // ctest runs in the build tree; each check is one test, and each writes one JUnit file under
  // junit/.
  const Finished tests = run(CTEST_COMMAND, {"--output-on-failure"}, {}, build);
  EXPECT_EQ(tests.status, 0) << tests.out << tests.err;
  EXPECT_NE(tests.out.find("100% tests passed, 0 tests failed out of 15"), std::string::npos)
      << tests.out;
  const std::vector<std::string> reports = files_below(build / "junit");
  // One report for each check gives 15, with the named one among them.
  EXPECT_EQ(reports.size(), 15u);
  EXPECT_TRUE(std::find(reports.begin(), reports.end(), "live.golden_list_empty.xml") !=
              reports.end());
}

TEST(Consumer, ABrokenZarnFailsTheTestOfItsCheck) {
  const Sandbox scratch = make_sandbox();
  const path build = build_consumer(scratch.home(), true);
  const Finished tests = run(CTEST_COMMAND, {}, {}, build);
  EXPECT_NE(tests.status, 0);
  // With one of 15 tests failing, ctest reports 14 of 15 passed, which it prints as 93%.
  EXPECT_NE(tests.out.find("93% tests passed, 1 tests failed out of 15"), std::string::npos)
      << tests.out;
  // The one failed test must be the check that BREAK_LIVE_LIST breaks.
  EXPECT_NE(tests.out.find(" - live.golden_list_empty (Failed)"), std::string::npos) << tests.out;
}

}  // namespace
}  // namespace varoro
