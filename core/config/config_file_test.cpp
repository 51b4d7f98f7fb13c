#include "core/config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace quarlo::config {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An editor's save: a new file renamed over `path`.
void save(const fs::path& path, std::string_view text) {
  fs::path staged = path;
  staged += ".editor";
  std::ofstream(staged, std::ios::binary) << text;
  fs::rename(staged, path);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Another writer saves at the worst moments of a replacement: whatever the
// timing, no save of theirs is removed. The latest one ends at the file's
// name, one it replaced is kept beside it and named, and no temporary file
// stays.
TEST(ReplaceIfUnchanged, AnotherWritersSaveIsNeverRemoved) {
  using M = ReplaceMoment;
  struct Save {
    M at;
    std::string text;  // empty: the file is removed
  };
  struct Case {
    std::string name;
    std::vector<Save> saves;
    std::optional<bool> replaced;  // none: KeptAside
    std::string expected;          // the file afterwards
    std::string kept;              // config.toml.replaced, when kept
  } cases[] = {
      {"no other writer", {}, true, "new", ""},
      {"saved just before the swap", {{M::Exchanging, "e1"}}, false, "e1", ""},
      {"saved just after the swap", {{M::Settling, "e2"}}, true, "e2", ""},
      {"saved before the swap and again after it",
       {{M::Exchanging, "e1"}, {M::Settling, "e2"}},
       std::nullopt,
       "e2",
       "e1"},
      {"saved again before the put back",
       {{M::Exchanging, "e1"}, {M::PuttingBack, "e2"}},
       std::nullopt,
       "e2",
       "e1"},
      {"saved, then removed", {{M::Exchanging, "e1"}, {M::Settling, ""}}, false, "e1", ""},
  };
  for (const auto& c : cases) {
    const quarlo::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    save(target, "old");
    std::vector<Save> pending = c.saves;
    auto moment = [&](M m) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->at != m) continue;
        it->text.empty() ? static_cast<void>(fs::remove(target)) : save(target, it->text);
        pending.erase(it);
        return;
      }
    };
    auto replaced = replace_if_unchanged(target, std::string("old"), "new", moment);
    if (c.replaced) {
      ASSERT_TRUE(replaced) << c.name << ": " << replaced.error()->text();
      EXPECT_EQ(*replaced, *c.replaced) << c.name;
    } else {
      ASSERT_FALSE(replaced) << c.name;
      const auto* kept = find_error<KeptAside>(replaced.error().get());
      ASSERT_NE(kept, nullptr) << c.name << ": " << replaced.error()->text();
      EXPECT_EQ(kept->kept(), dir.path() / "config.toml.replaced") << c.name;
      EXPECT_EQ(kept->errnum(), 0) << c.name;
    }
    EXPECT_EQ(read(target), c.expected) << c.name;
    std::set<std::string> names{"config.toml"};
    if (!c.kept.empty()) {
      names.insert("config.toml.replaced");
      EXPECT_EQ(read(dir.path() / "config.toml.replaced"), c.kept) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), names) << c.name;
  }
}

// A kept file never takes the name of one kept before.
TEST(ReplaceIfUnchanged, AKeptFileTakesAFreeName) {
  const quarlo::testing::TempDir dir;
  const fs::path target = dir.path() / "config.toml";
  save(target, "old");
  std::ofstream(dir.path() / "config.toml.replaced") << "earlier";
  auto replaced = replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
    if (m == ReplaceMoment::Exchanging) save(target, "e1");
    if (m == ReplaceMoment::Settling) save(target, "e2");
  });
  ASSERT_FALSE(replaced);
  const auto* kept = find_error<KeptAside>(replaced.error().get());
  ASSERT_NE(kept, nullptr) << replaced.error()->text();
  EXPECT_EQ(kept->kept(), dir.path() / "config.toml.replaced.2");
  EXPECT_EQ(read(dir.path() / "config.toml.replaced"), "earlier");
  EXPECT_EQ(read(dir.path() / "config.toml.replaced.2"), "e1");
  EXPECT_EQ(kept->text(), "'" + target.string() +
                              "' changed while it was being saved; another writer's save was "
                              "kept as '" +
                              kept->kept().string() + "'");
}

// A signal that ends the program just after the swap waits until the other
// writer's save is back: the program still ends by that signal, and neither
// that save nor a temporary file is left out of place.
TEST(ReplaceIfUnchanged, ASignalAfterTheSwapLosesNoSave) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (bool other_writer : {true, false}) {
      const quarlo::testing::TempDir dir;
      const fs::path target = dir.path() / "config.toml";
      save(target, "old");
      const pid_t pid = ::fork();
      if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        auto replaced =
            replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
              if (m == ReplaceMoment::Exchanging && other_writer) save(target, "e1");
              if (m == ReplaceMoment::Settling) ::kill(::getpid(), signal);
            });
        ::_exit(replaced ? 90 : 91);  // not reached: the signal ends the child
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << signal << " status " << status;
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(read(target), other_writer ? "e1" : "new") << signal;
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"}) << signal;
    }
  }
}

}  // namespace
}  // namespace quarlo::config
