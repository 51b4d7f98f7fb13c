#include "core/config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/ending_signals.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::config {
namespace {

namespace fs = std::filesystem;

// The suite may start with these signals ignored; these tests need them.
::testing::Environment* const kEndingSignals = quarlo::testing::ending_signals_at_default();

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

// Another program's save into the file itself: `path` keeps its file.
void write_in_place(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The replacement's temporary file in `folder` (empty when there is none).
fs::path temporary_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".config.toml.") && name.ends_with(".tmp")) return entry.path();
  }
  return {};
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
  enum How { Renamed, InPlace, Removed };
  struct Save {
    M at;
    std::string text;
    How how = Renamed;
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
      {"saved, then removed", {{M::Exchanging, "e1"}, {M::Settling, "", Removed}}, false, "e1", ""},
      // A program that writes into the file in place writes into this
      // call's own file once it is swapped in: a newer save, which stays.
      {"written in place just after the swap", {{M::Settling, "w", InPlace}}, true, "w", ""},
      {"saved before the swap, then written in place",
       {{M::Exchanging, "e1"}, {M::Settling, "w", InPlace}},
       std::nullopt,
       "w",
       "e1"},
      {"saved before the swap, written in place before the put back",
       {{M::Exchanging, "e1"}, {M::PuttingBack, "w", InPlace}},
       std::nullopt,
       "w",
       "e1"},
  };
  for (const auto& c : cases) {
    const quarlo::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    save(target, "old");
    std::vector<Save> pending = c.saves;
    auto moment = [&](M m) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->at != m) continue;
        if (it->how == Renamed) save(target, it->text);
        if (it->how == InPlace) write_in_place(target, it->text);
        if (it->how == Removed) fs::remove(target);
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

// A kept file never takes the name of one kept before, however many there
// are: it is never left at the hidden temporary name.
TEST(ReplaceIfUnchanged, AKeptFileTakesAFreeName) {
  for (int earlier : {1, 9, 12}) {
    const quarlo::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    save(target, "old");
    auto name = [&](int n) {
      return dir.path() / (n == 1 ? std::string("config.toml.replaced")
                                  : "config.toml.replaced." + std::to_string(n));
    };
    for (int n = 1; n <= earlier; ++n) std::ofstream(name(n)) << "earlier";
    auto replaced = replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
      if (m == ReplaceMoment::Exchanging) save(target, "e1");
      if (m == ReplaceMoment::Settling) save(target, "e2");
    });
    ASSERT_FALSE(replaced);
    const auto* kept = find_error<KeptAside>(replaced.error().get());
    ASSERT_NE(kept, nullptr) << replaced.error()->text();
    EXPECT_EQ(kept->kept(), name(earlier + 1));
    EXPECT_EQ(read(name(earlier)), "earlier");
    EXPECT_EQ(read(name(earlier + 1)), "e1");
    EXPECT_EQ(read(target), "e2");
    EXPECT_EQ(temporary_in(dir.path()), fs::path()) << earlier;
    EXPECT_EQ(kept->text(), "'" + target.string() +
                                "' changed while it was being saved; another writer's save was "
                                "kept as '" +
                                kept->kept().string() + "'");
  }
}

// A file is removed only while its name still holds it: another file put
// at the temporary name just before a removal stays, whichever file (the
// old one or this call's own) was to be removed there. And the old file
// written into meanwhile by a writer that still had it open is put back,
// not removed.
TEST(ReplaceIfUnchanged, OnlyTheFileItselfIsRemovedNotTheName) {
  for (bool other_writer : {false, true}) {
    const quarlo::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    save(target, "old");
    auto replaced = replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
      if (m == ReplaceMoment::Exchanging && other_writer) save(target, "e1");
      if (m == ReplaceMoment::Removing) save(temporary_in(dir.path()), "stranger");
    });
    ASSERT_TRUE(replaced) << replaced.error()->text();
    EXPECT_EQ(*replaced, !other_writer);
    EXPECT_EQ(read(target), other_writer ? "e1" : "new");
    const fs::path left = temporary_in(dir.path());
    ASSERT_FALSE(left.empty()) << other_writer;
    EXPECT_EQ(read(left), "stranger");
  }
  const quarlo::testing::TempDir dir;
  const fs::path target = dir.path() / "config.toml";
  save(target, "old");
  std::ofstream still_open;
  auto replaced = replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
    if (m == ReplaceMoment::Exchanging) still_open.open(target, std::ios::binary | std::ios::app);
    if (m == ReplaceMoment::Removing && still_open.is_open()) {
      still_open << " and late";
      still_open.close();
    }
  });
  ASSERT_TRUE(replaced) << replaced.error()->text();
  EXPECT_FALSE(*replaced);
  EXPECT_EQ(read(target), "old and late");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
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

// A signal that comes while another writer's save is being kept aside waits
// until the caller named the kept file: as long as the error lives.
TEST(ReplaceIfUnchanged, ASignalWaitsUntilTheKeptFileIsNamed) {
  for (int signal : {SIGTERM, SIGINT}) {
    const quarlo::testing::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    save(target, "old");
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(said[0]);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      auto replaced = replace_if_unchanged(target, std::string("old"), "new", [&](ReplaceMoment m) {
        if (m == ReplaceMoment::Exchanging) save(target, "e1");
        if (m == ReplaceMoment::Settling) {
          save(target, "e2");
          ::kill(::getpid(), signal);
        }
      });
      const auto* kept = replaced ? nullptr : find_error<KeptAside>(replaced.error().get());
      if (kept == nullptr) ::_exit(90);
      const std::string name = kept->kept().filename();
      [[maybe_unused]] auto n = ::write(said[1], name.data(), name.size());
      replaced = false;  // the error goes: the signal ends the child
      ::_exit(91);
    }
    ::close(said[1]);
    std::string named;
    char buffer[64];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) named.append(buffer, n);
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(named, "config.toml.replaced") << signal;
    EXPECT_EQ(read(target), "e2");
    EXPECT_EQ(read(dir.path() / "config.toml.replaced"), "e1");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.toml", "config.toml.replaced"}));
  }
}

}  // namespace
}  // namespace quarlo::config
