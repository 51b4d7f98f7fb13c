/*
 * Checks expand_home under a HOME value that each test sets through a HomeGuard, so the results do
 * not hang on the environment of whoever runs them. Where the answer must come from the user
 * database, the expected path is built from that same database, and the test is skipped when there
 * is no entry to compare with.
 */
#include "core/config/expand_home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quarlo::config {
namespace {

// Sets HOME for one test and restores it afterwards.
class HomeGuard {
 public:
  explicit HomeGuard(const char* value) {
    // The value is copied into a string at once, because the pointer from getenv may no longer
    // hold after setenv. With HOME unset, saved_ stays empty and the destructor unsets it again.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value)
      setenv("HOME", value, 1);
    else
      unsetenv("HOME");
  }
  ~HomeGuard() {
    if (saved_)
      setenv("HOME", saved_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

std::string database_home() {
  passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(ExpandHome, LeavesOtherTextsAlone) {
  HomeGuard home("/h/me");
  for (const char* text : {"", "/tmp/x", "x~", "rel/~", " ~/x"}) {
    auto path = expand_home(text);
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(path->native(), text);
  }
}

TEST(ExpandHome, OwnHomeFromEnvironment) {
  HomeGuard home("/h/me");
  EXPECT_EQ(expand_home("~")->native(), "/h/me/");
  EXPECT_EQ(expand_home("~/")->native(), "/h/me/");
  EXPECT_EQ(expand_home("~/notes")->native(), "/h/me/notes");
  EXPECT_EQ(expand_home("~/a/b/")->native(), "/h/me/a/b/");
}

TEST(ExpandHome, EmptyOrUnsetHomeUsesUserDatabase) {
  std::string expected = database_home();
  if (expected.empty()) GTEST_SKIP() << "no user-database entry";
  // The cast gives both elements the type const char*; a bare nullptr beside "" would not deduce.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    HomeGuard home(value);
    auto path = expand_home("~/x");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path(expected) / "x");
  }
}

TEST(ExpandHome, NamedUser) {
  HomeGuard home("/elsewhere");
  passwd* root = getpwnam("root");
  if (root == nullptr) GTEST_SKIP() << "no root entry";
  EXPECT_EQ(*expand_home("~root/x"), std::filesystem::path(root->pw_dir) / "x");
  // Joining an empty component adds only the separator: /root becomes /root/.
  EXPECT_EQ(*expand_home("~root"), std::filesystem::path(root->pw_dir) / "");
  auto missing = expand_home("~no-such-user-q7/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->text(), "Could not determine home directory.");
  EXPECT_FALSE(missing.error()->kind());
}

}  // namespace
}  // namespace quarlo::config
