/*
 * Drives the interactive export from scripted answers through a fake provider and checks the files
 * and the messages it leaves. Each test first fills the shared script, then calls run_with, which
 * opens the provider through the one-row table and sends output to string sinks. The provider
 * looks at the script on each call, so the script must be set before the run.
 */
#include "app/workflows/interactive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/scripted_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::workflows::interactive {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What the scripted provider of these tests does; set by each test.
struct Script {
  std::optional<fs::path> raw_file;  // none: the provider has no raw source
  bool read_fails = false;
  fs::path root;  // the provider's source folder
  int count = 1;  // sessions listed: s-1, s-2, ...
};
// Shared by the whole file because open_scripted takes no arguments and so cannot be handed a
// configuration. The tests assign a whole Script, which puts the fields they don't name back to
// their defaults.
Script script;

class ScriptedProvider final : public Provider {
 public:
  Result<Discovery> discover(std::int64_t, const WarningSink&) override {
    Discovery listed{{}, {}, true};
    for (int i = 1; i <= script.count; ++i) {
      Session s;
      s.id = "s-" + std::to_string(i);
      s.title = "Scripted session";
      // Without a raw file the session still needs a path, so it gets one under a folder that is
      // not meant to exist.
      s.path = script.raw_file.value_or("/nonexistent/" + s.id);
      s.created = Timestamp::now();
      s.updated = s.created;
      listed.sessions.push_back(std::move(s));
    }
    return listed;
  }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session& session, Lang, const WarningSink&) const override {
    // Counted before the failure check, so a read that fails is counted too.
    ++reads;
    if (script.read_fails) return fail("session file is corrupt", "ValueError");
    return session.payload({}, Stats{});
  }
  const fs::path& source_root() const override { return script.root; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }
  Result<std::optional<fs::path>> raw_export(const Session&) const override {
    return script.raw_file;
  }
  // Static because the provider is created inside the run and the test never holds the object.
  static inline int reads = 0;
};

Result<std::unique_ptr<Provider>> open_scripted() {
  return std::unique_ptr<Provider>(std::make_unique<ScriptedProvider>());
}

const Registration kTable[] = {{"scripted", "Scripted", "scripted", "<id>", {}, open_scripted}};

class InteractiveRun : public ::testing::Test {
 protected:
  Result<bool> run_with(std::vector<OutputFormat> formats, std::string answers = "1\n") {
    // Starts each run from zero, so a second run in the same test does not see the reads of the
    // first.
    ScriptedProvider::reads = 0;
    cli::InteractiveOptions options{.formats = std::move(formats), .output = tmp_ / "out"};
    fs::create_directories(script.root);
    quarlo::testing::ScriptedInput input(std::move(answers));
    return run(kTable, options, Lang::en, out_, err_, input);
  }

  testing::TempDir tmp_;
  io::StringSink out_;
  io::StringSink err_;
};

TEST_F(InteractiveRun, RawWithoutARawSourceWritesTheReadSession) {
  script = {.root = tmp_ / "source"};
  auto result = run_with({OutputFormat::raw});
  ASSERT_TRUE(result) << result.error()->text();
  EXPECT_TRUE(*result) << out_.text();
  EXPECT_EQ(ScriptedProvider::reads, 1);
  EXPECT_TRUE(fs::exists(tmp_ / "out/scripted/s-1.raw.json"));
  EXPECT_THAT(out_.text(), HasSubstr("  ✓ Scripted session... [raw] → s-1.raw.json\n"));
}

TEST_F(InteractiveRun, AFailedReadStillLeavesTheRawCopy) {
  testing::write_file(tmp_ / "source/s-1.jsonl", "{}\n");
  script = {.raw_file = tmp_ / "source/s-1.jsonl", .read_fails = true, .root = tmp_ / "source"};
  auto result = run_with({OutputFormat::json, OutputFormat::raw});
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_THAT(out_.text(), HasSubstr("session file is corrupt"));
  EXPECT_FALSE(fs::exists(tmp_ / "out/scripted/s-1.json"));
  EXPECT_EQ(testing::read_file(tmp_ / "out/scripted/s-1.raw.jsonl"), "{}\n");
  // A session counts as exported when one of its formats was written, here the raw copy, although
  // its json failed.
  EXPECT_THAT(out_.text(), HasSubstr("✅ Successfully exported 1 sessions to "));

  // Raw only, with a raw source: nothing is read.
  out_.clear();
  // Takes away the first run's files so that the second run starts with an empty target.
  fs::remove_all(tmp_ / "out");
  ASSERT_TRUE(run_with({OutputFormat::raw}));
  EXPECT_EQ(ScriptedProvider::reads, 0);
}

TEST_F(InteractiveRun, ManySessionsGetANoteAboveOneHundred) {
  const std::string note =
      "⚠️  Note: Many sessions (101), consider using -days to narrow range\n"
      "   Example: quarlo --interactive -days 1\n\nAvailable sessions:";
  script = {.root = tmp_ / "source", .count = 100};
  // With no answer to read, the run stops at the prompt and gives false, but the session heading
  // is already in the output by then.
  EXPECT_FALSE(*run_with({OutputFormat::markdown}, ""));
  EXPECT_THAT(out_.text(), Not(HasSubstr("Many sessions")));
  out_.clear();
  // 100 sessions give no note and 101 do, which pins the limit from both sides.
  script.count = 101;
  EXPECT_FALSE(*run_with({OutputFormat::markdown}, ""));
  EXPECT_THAT(out_.text(), HasSubstr("📊 Found 101 sessions (last 7 days)\n\n" + note));
}

}  // namespace
}  // namespace quarlo::workflows::interactive
