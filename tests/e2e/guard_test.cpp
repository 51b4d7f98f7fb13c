// The one guard on the places the program writes: exports, the interactive
// export and the search index stay out of the root of every source, at its
// default places and where its variables move it, under every spelling of
// the path (links, "..", a second name of the same folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/session_store.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kId = "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02";
const std::string kRefused = "Export output must be outside the Provider source directory";
const fs::path kSupport = "Library/Application Support";

using Env = std::map<std::string, std::optional<std::string>>;

class GuardHome : public ::testing::Test {
 protected:
  void SetUp() override { store_.codex(kId, "Fix the parser"); }
  const fs::path& home() const { return store_.home(); }
  Outcome quarlo(std::vector<std::string> args, Env env = {}, std::string input = "") const {
    env.emplace("HOME", home().string());
    env.emplace("TZ", noon_zone());
    return run(
        {.args = std::move(args), .env = std::move(env), .input = std::move(input), .cwd = home()});
  }
  // The JSON export of the Codex session into `output`.
  Outcome exported(const fs::path& output, Env env = {}) const {
    return quarlo({"codex://" + kId, "--format", "json", "--output", output.string()},
                  std::move(env));
  }

  SessionStore store_;
};

// Each source's root is refused at its default place whether or not its
// variable moves it, where the variable moves it, and whatever its database
// file is called; a folder beside a root is written.
TEST_F(GuardHome, EverySourcesPlacesAreRefusedWhateverItsVariablesSay) {
  write_file(home() / ".cherrystudio/boot-config.json", "{\"app.user_data_path\": [");
  const std::string h = home().string();
  struct Case {
    Env env;
    fs::path output;  // relative to the home folder
  };
  const Case cases[] = {
      {{}, ".minimax/exp"},
      {{{"MINIMAX_DATA_DIR", h + "/mm"}}, ".minimax/exp"},
      {{{"MINIMAX_DATA_DIR", h + "/mm"}}, "mm/exp"},
      {{{"MAVIS_DATA_DIR", "~/mv"}}, "mv/exp"},
      {{{"OPENCODE_DB", h + "/oc/store"}}, "oc/exp"},
      {{{"OPENCODE_DB", h + "/oc/store"}}, ".local/share/opencode/exp"},
      {{{"OPENCODE_DB", "nested/store"}, {"XDG_DATA_HOME", h + "/xdg"}}, "xdg/opencode/nested"},
      {{{"XDG_DATA_HOME", h + "/xdg"}}, ".local/share/opencode/exp"},
      {{{"CLAUDE_CONFIG_DIR", h + "/cl"}}, ".claude/exp"},
      {{{"CLAUDE_CONFIG_DIR", h + "/cl"}}, "cl/exp"},
      {{{"KIMI_SHARE_DIR", h + "/km"}}, ".kimi"},
      {{{"PI_HOME", h + "/pi"}}, ".pi/agent"},
      // The boot file cannot be read: the default database folder stays
      // refused, and so does the boot file's own folder.
      {{}, kSupport / "CherryStudio/Data/x"},
      {{}, ".cherrystudio/exp"},
      {{{"CHERRY_STUDIO_USER_DATA_DIR", h + "/ch"}}, "ch/Data/exp"},
      {{{"CHERRY_STUDIO_USER_DATA_DIR", h + "/ch"}}, kSupport / "CherryStudio/Data/x"},
      {{{"DEEPCHAT_USER_DATA_DIR", h + "/dc"}}, kSupport / "DeepChat/app_db/x"},
      {{{"DEEPCHAT_USER_DATA_DIR", h + "/dc"}}, "dc/app_db"},
  };
  for (const Case& c : cases) {
    Outcome r = exported(c.output, c.env);
    EXPECT_EQ(r.status, 1) << c.output << r.out;
    EXPECT_THAT(r.out, HasSubstr(kRefused)) << c.output;
    EXPECT_FALSE(fs::exists(home() / c.output / "codex")) << c.output;
  }
  for (const char* made : {".minimax", "mm", "mv", "oc", "xdg", ".local", "cl", "ch", "dc", "pi"}) {
    EXPECT_FALSE(fs::exists(home() / made)) << made;
  }
  // Beside a root, not inside it: written.
  for (const char* beside : {"oc-exports", ".minimax-notes", "Library/exp"}) {
    Outcome r = exported(beside, {{"OPENCODE_DB", h + "/oc/store"}});
    EXPECT_EQ(r.status, 0) << beside << r.out;
    EXPECT_TRUE(fs::exists(home() / beside / "codex" / (kId + ".json"))) << beside;
  }
}

// Other spellings of a source folder: a symbolic link to it, ".." through a
// link, and ".." below a folder not made yet (an export gives up on that
// path before it makes anything).
TEST_F(GuardHome, EverySpellingOfASourceFolderIsRefused) {
  fs::create_directories(home() / ".claude/projects");
  fs::create_directories(home() / "links");
  fs::create_symlink(home() / ".claude", home() / "links/claude");
  fs::create_symlink(home() / ".claude/projects", home() / "links/projects");
  fs::create_symlink(home() / ".minimax/v2", home() / "links/minimax");  // leads nowhere yet
  for (const char* output :
       {"links/claude", "links/projects/../exp", "links/minimax/exp", "./.claude/./x/"}) {
    Outcome r = exported(output);
    EXPECT_EQ(r.status, 1) << output << r.out;
    EXPECT_THAT(r.out, HasSubstr(kRefused)) << output;
  }
  for (const char* output : {"new/../.claude/exp", "links/minimax/../exp"}) {
    Outcome r = exported(output);
    EXPECT_EQ(r.status, 1) << output << r.out;
  }
  EXPECT_FALSE(fs::exists(home() / "new"));
  EXPECT_TRUE(fs::is_empty(home() / ".claude/projects"));
  EXPECT_FALSE(fs::exists(home() / ".claude/codex"));
  EXPECT_FALSE(fs::exists(home() / ".claude/exp"));
  EXPECT_FALSE(fs::exists(home() / ".minimax"));
}

// A second name of a source folder that no path text gives away: the same
// folder mounted elsewhere is found by its device and inode. Mounting needs
// a private mount namespace, which root has (CI runs as root).
TEST_F(GuardHome, ASecondNameOfASourceFolderIsRefused) {
  fs::create_directories(home() / ".claude/projects");
  fs::create_directories(home() / "alias");
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount((home() / ".claude").c_str(), (home() / "alias").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  Outcome inside = exported("alias/exp");
  Outcome below = exported("alias/projects/x");
  ::umount((home() / "alias").c_str());
  EXPECT_EQ(inside.status, 1) << inside.out;
  EXPECT_THAT(inside.out, HasSubstr(kRefused));
  EXPECT_EQ(below.status, 1) << below.out;
  EXPECT_THAT(below.out, HasSubstr(kRefused));
  EXPECT_FALSE(fs::exists(home() / ".claude/exp"));
  EXPECT_FALSE(fs::exists(home() / ".claude/projects/x"));
}

TEST_F(GuardHome, TheInteractiveExportKeepsOutOfADatabasesFolderWhateverItsName) {
  const Env env = {{"OPENCODE_DB", (home() / "oc/store").string()}};
  Outcome r = quarlo({"-i", "--output", "oc/exp", "--format", "json"}, env, "1\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr(kRefused));
  EXPECT_THAT(r.out, HasSubstr("✅ Successfully exported 0 sessions"));
  EXPECT_FALSE(fs::exists(home() / "oc"));
}

// The index is refused inside the root of every source, not only of those
// the query lists: the search then answers by reading the sessions, with the
// usual warning, and makes no folder there.
TEST_F(GuardHome, TheIndexIsRefusedInsideAnySourcesRoot) {
  const std::string h = home().string();
  struct Case {
    Env env;
    fs::path cache;  // made nowhere below it
  };
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", h + "/.claude"}}, ".claude"},
      {{{"XDG_CACHE_HOME", h + "/.minimax/cache"}}, ".minimax"},
      {{{"XDG_CACHE_HOME", h + "/oc"}, {"OPENCODE_DB", h + "/oc/store"}}, "oc"},
      {{{"XDG_CACHE_HOME", h + "/new/../.kimi"}}, ".kimi"},
  };
  for (const Case& c : cases) {
    Outcome r = quarlo({"--search", "help", "-q", "provider:codex"}, c.env);
    EXPECT_EQ(r.status, 0) << c.cache << r.out << r.err;
    EXPECT_EQ(
        r.err,
        "⚠️  The Codex search index is unusable (OSError: Search index must be outside the "
        "Provider source directory); falling back to a file scan. Run `quarlo --reindex` "
        "to rebuild it.\n")
        << c.cache;
    EXPECT_THAT(r.out, HasSubstr("codex://" + kId)) << c.cache;
    EXPECT_FALSE(fs::exists(home() / c.cache)) << c.cache;
  }
  EXPECT_FALSE(fs::exists(home() / "new"));
}

}  // namespace
}  // namespace quarlo::e2e
