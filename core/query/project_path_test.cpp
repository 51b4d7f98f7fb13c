/*
 * Runs project_path() against real folders and links in a temporary directory, covering lexical
 * cleanup, home expansion, link resolution and error texts. The fixture makes relative inputs
 * resolve under root_, and at() builds the expected absolute strings.
 */
#include "core/query/project_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace quarlo::query {
namespace {

namespace fs = std::filesystem;

// A temporary folder (canonical, so links inside it resolve into it) that is
// also the current folder while the test runs.
class ProjectPath : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  // Declaration order matters: cwd_ and root_ are initialised from dir_, and cwd_ is destroyed
  // before dir_.
  quarlo::testing::TempDir dir_;
  quarlo::testing::ScopedCwd cwd_{dir_.path()};
  fs::path root_ = dir_.path();
};

TEST_F(ProjectPath, LexicalRules) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // "missing/../z" succeeds because a parent step only shortens the built text and does not need
  // the folder to exist.
  const Case cases[] = {
      {"/a/b/../c", "/a/c"},        {"/..", "/"},         {"/../x", "/x"},
      {"  /tmp-q/a  ", "/tmp-q/a"}, {"/x/./y/", "/x/y"},  {"//x//y", "/x/y"},
      {".", root_.string()},        {"x/./y", at("x/y")}, {"missing/../z", at("z")},
  };
  for (const auto& c : cases) {
    auto path = project_path(c.input);
    ASSERT_TRUE(path) << c.input << ": " << path.error()->text();
    EXPECT_EQ(path->native(), c.expected) << c.input;
  }
}

TEST_F(ProjectPath, ExpandsHome) {
  const char* old = std::getenv("HOME");
  // Copied because setenv can invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("HOME", root_.c_str(), 1);
  auto path = project_path("~/x");
  // Restored before the assertion, which leaves the test on failure.
  if (saved) setenv("HOME", saved->c_str(), 1);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->native(), at("x"));
}

TEST_F(ProjectPath, ResolvesLinksBeforeParentSteps) {
  fs::create_directories(root_ / "real/dir");
  fs::create_directories(root_ / "a");
  fs::create_directory_symlink(root_ / "real/dir", root_ / "a/link");
  // The link becomes real/dir first, so ".." leads to real; editing the text alone would give a/c.
  EXPECT_EQ(project_path(at("a/link/../c"))->native(), at("real/c"));
  EXPECT_EQ(project_path(at("a/link/x"))->native(), at("real/dir/x"));
  EXPECT_EQ(project_path("a/link")->native(), at("real/dir"));
}

TEST_F(ProjectPath, BrokenLinksFail) {
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  auto dangling = project_path(at("dangling/x"));
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error()->text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(dangling.error()->kind());

  fs::create_symlink(root_ / "loop2", root_ / "loop1");
  // The two links point at each other, so resolving either one never reaches a real file.
  fs::create_symlink(root_ / "loop1", root_ / "loop2");
  auto loop = project_path(at("loop1"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error()->text(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(ProjectPath, BlankTextFails) {
  // The space and the tab are trimmed away before the check for an empty path.
  auto blank = project_path(" \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error()->text(), "cannot make an empty path absolute");
}

}  // namespace
}  // namespace quarlo::query
