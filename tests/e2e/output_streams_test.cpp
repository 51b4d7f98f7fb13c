// Every mode that writes, run with standard error or standard output gone (a
// pipe whose reader has left, /dev/full, or a descriptor that is not open),
// over a store in which one session reads with a warning: the work and its
// files are those of a run that could write everything, and a lost
// diagnostic changes no exit status; standard output that cannot be written
// is a failure, told on standard error, except a closed pipe, which ends
// quietly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/noon_clock.hpp"
#include "tests/support/fake_llm_service.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Stream = Invocation::Stream;
using testing::FakeLlmService;
using testing::FakeReply;

const std::string kWarned = "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02";
const std::string kPlain = "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d03";
const std::string kUnexpected = "Summary: Command aborted with an unexpected error.";
// A reply that serves as a session summary and as a report alike.
constexpr std::string_view kReply = R"({"requests": ["r"], "decisions": ["d"], "outcomes": ["o"]})";

struct Mode {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  // Files the mode writes, relative to the run's folder.
  std::vector<fs::path> files;
  // Whether it asks the LLM service.
  bool asks = false;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = {
      {"list", {"--list"}, "", {}},
      {"search", {"--search", "help"}, "", {"cache/quarlo/search-index.db"}},
      {"stats", {"--stats"}, "", {}},
      {"reindex", {"--reindex"}, "", {"cache/quarlo/search-index.db"}},
      {"export",
       {"codex://" + kWarned, "--format", "json,md", "--output", "out"},
       "",
       {"out/codex/" + kWarned + ".json", "out/codex/" + kWarned + ".md"}},
      {"summary",
       {"codex://" + kWarned, "--format", "json", "--summary", "--output", "out"},
       "",
       {"out/codex/" + kWarned + ".json"},
       true},
      {"interactive",
       {"-i", "--output", "out"},
       "all\n",
       {"out/codex/" + kWarned + ".json", "out/codex/" + kPlain + ".json"}},
      {"collect", {"--collect", "--save", "report.md"}, "", {"report.md"}, true},
  };
  return all;
}

// The stream as the traces name it.
std::string name_of(Stream stream) {
  static const char* const kNames[] = {"read", "closed pipe", "/dev/full", "closed"};
  return kNames[static_cast<int>(stream)];
}

// Two Codex sessions of an hour ago, the first with a malformed line, an
// unreadable title index, and an LLM service on a loopback port. Every run
// gets a folder of its own, which also holds its index.
class OutputStreams : public ::testing::Test {
 protected:
  OutputStreams() : service_(FakeLlmService::in_order({FakeReply::openai(kReply)})) {
    const std::time_t t = fixed_now() - 3600;
    testing::CodexRollout(kWarned, t)
        .meta("/work/app")
        .message("user", "Please help with the parser.")
        .raw("{\"type\": \"response_item\", \"payload\": \n")
        .message("assistant", "Done.")
        .write_under(home());
    testing::CodexRollout(kPlain, t)
        .meta("/work/app")
        .message("user", "Please help with the docs.")
        .message("assistant", "Done.")
        .write_under(home());
    // A title index that cannot be read: a warning for every listing.
    fs::create_directories(home() / ".codex/session_index.jsonl");
    write_file(home() / ".config/quarlo/config.toml",
               "[ai]\nprovider = \"openai\"\nbase_url = \"" + service_.url() +
                   "\"\nmodel = \"m-1\"\napi_key = \"sk-streams\"\n");
  }
  fs::path home() const { return tmp_.path() / "home"; }

  // Runs `mode` in a new folder with the given streams.
  Outcome run_mode(const Mode& mode, Stream out, Stream err) {
    const fs::path folder = tmp_.path() / ("run-" + std::to_string(++runs_));
    fs::create_directories(folder);
    folder_ = folder;
    return run({.args = mode.args,
                .env = {{"HOME", home().string()},
                        {"TZ", noon_zone()},
                        {"XDG_CACHE_HOME", (folder / "cache").string()}},
                .input = mode.input,
                .cwd = folder,
                .out_stream = out,
                .err_stream = err});
  }
  // The files of `mode` the last run wrote, with their contents.
  std::vector<std::pair<fs::path, std::string>> written(const Mode& mode) const {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const fs::path& file : mode.files) {
      if (!fs::exists(folder_ / file)) continue;
      // The index is a database: only that it is there.
      files.emplace_back(file, file.extension() == ".db" ? "" : read_file(folder_ / file));
    }
    return files;
  }

  TempDir tmp_;
  FakeLlmService service_;
  int runs_ = 0;
  fs::path folder_;
};

TEST_F(OutputStreams, ALostDiagnosticChangesNeitherTheWorkNorTheStatus) {
  for (const Mode& mode : modes()) {
    SCOPED_TRACE(mode.name);
    const std::size_t asked_before = service_.requests().size();
    Outcome seen = run_mode(mode, Stream::read, Stream::read);
    ASSERT_EQ(seen.status, 0) << seen.out << seen.err;
    EXPECT_THAT(seen.err, HasSubstr("⚠️  Failed to load title cache"));
    // The malformed line is warned about wherever the session is read.
    if (mode.name != "stats" && mode.name != "list") {
      EXPECT_THAT(seen.err, HasSubstr("malformed"));
    }
    const auto files = written(mode);
    ASSERT_EQ(files.size(), mode.files.size());
    const std::size_t asked = service_.requests().size() - asked_before;
    EXPECT_EQ(asked > 0, mode.asks);

    for (Stream err : {Stream::closed_pipe, Stream::full_device, Stream::closed}) {
      SCOPED_TRACE(name_of(err));
      const std::size_t before = service_.requests().size();
      Outcome r = run_mode(mode, Stream::read, err);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, seen.out);
      EXPECT_EQ(written(mode), files);
      EXPECT_EQ(service_.requests().size() - before, asked);
    }
  }
}

TEST_F(OutputStreams, StandardOutputThatCannotBeWrittenIsAFailureToldOnStandardError) {
  for (const Mode& mode : modes()) {
    SCOPED_TRACE(mode.name);
    for (auto [out, error] : {std::pair{Stream::full_device, "[Errno 28] No space left on device"},
                              std::pair{Stream::closed, "[Errno 9] Bad file descriptor"}}) {
      SCOPED_TRACE(name_of(out));
      Outcome r = run_mode(mode, out, Stream::read);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(kUnexpected));
      EXPECT_THAT(r.err, HasSubstr(error));
      // Said once, and no file of the run was taken for standard output.
      EXPECT_EQ(r.err.find(kUnexpected), r.err.rfind(kUnexpected));
      for (const auto& [file, text] : written(mode)) {
        EXPECT_THAT(text, Not(HasSubstr("✅"))) << file;
      }
    }
    // A closed pipe ends the run quietly.
    Outcome piped = run_mode(mode, Stream::closed_pipe, Stream::read);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(piped.err, Not(HasSubstr(kUnexpected)));
    // With both gone, the status is standard output's.
    Outcome both = run_mode(mode, Stream::full_device, Stream::full_device);
    EXPECT_EQ(both.status, 1);
  }
}

}  // namespace
}  // namespace quarlo::e2e
