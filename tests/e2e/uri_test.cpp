// Showing and exporting one session by URI, on a copy of the example home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string uri;
  std::string agent;  // registry name: the export sub-folder
  std::string id;
  fs::path source;  // relative to the home folder
};

// Tests pick rows by position, so the order matters: 0 is Codex, 1 Claude Code, 2 Pi, 3 Kimi. Row
// 0 must keep its malformed line, which the warning tests rely on. Add new samples at the end.
const Sample kSamples[] = {
    {"codex://0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02", "codex",
     "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02",
     ".codex/sessions/2025/03/06/"
     "rollout-2025-03-06T14-02-11-0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02.jsonl"},
    {"claude://7d0e5b92-41c3-4a8e-b6f1-0e9d8c7b6a51", "claudecode",
     "7d0e5b92-41c3-4a8e-b6f1-0e9d8c7b6a51",
     ".claude/projects/-home-demo-work-notes-site/7d0e5b92-41c3-4a8e-b6f1-0e9d8c7b6a51.jsonl"},
    {"pi://5c1f9e7a-2b3d-4c6e-8f0a-9b8c7d6e5f41", "pi", "5c1f9e7a-2b3d-4c6e-8f0a-9b8c7d6e5f41",
     ".pi/agent/sessions/--home-demo-work-recipes--/"
     "2025-03-05T08-30-00-000Z_5c1f9e7a-2b3d-4c6e-8f0a-9b8c7d6e5f41.jsonl"},
    {"kimi://6f1c2d3e-kimi-demo", "kimi", "6f1c2d3e-kimi-demo",
     ".kimi/sessions/c0e4b6d3f3a7ca2a1d7e326c3c58acb8/6f1c2d3e-kimi-demo/context.jsonl"},
};

// Every entry below `folder` (none when it does not exist), sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string());
  }
  // The directory iterator gives entries in no specified order; without sorting, two listings of
  // an unchanged folder could compare unequal.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one has its own copy of the
// example home and may write into it. The working folder is the parent of that home: a relative
// output such as "home/.codex" reaches a store, while "out" lands beside the home.
class UriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(QUARLO_SOURCE_DIR) / "examples/home", home(), fs::copy_options::recursive);
  }
  fs::path home() const { return tmp_.path() / "home"; }
  // Runs the program with HOME set to the copied home. Tests that need another environment or a
  // special standard error call run() directly.
  Outcome quarlo(std::vector<std::string> args) {
    return run({.args = std::move(args), .env = {{"HOME", home().string()}}, .cwd = tmp_.path()});
  }

  TempDir tmp_;
};

TEST_F(UriTest, PrintsTheTranscriptAndTheHead) {
  for (const auto& s : kSamples) {
    Outcome shown = quarlo({s.uri});
    EXPECT_EQ(shown.status, 0) << s.uri << shown.out;
    // rfind(text, 0) can match only at position 0, so comparing it with 0 is a starts-with test; a
    // mismatch gives npos. The transcript puts the URI in backquotes, the head does not.
    EXPECT_EQ(shown.out.rfind("# Session Dump\n\n- URI: `" + s.uri + "`\n", 0), 0u) << shown.out;
    Outcome head = quarlo({s.uri, "--head"});
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.out.rfind("# Session Head\n\n- URI: " + s.uri + "\n", 0), 0u) << head.out;
  }
}

TEST_F(UriTest, ExportsRawAndJsonInTheOrderGiven) {
  for (const auto& s : kSamples) {
    Outcome r = quarlo({s.uri, "--format", "raw,json", "--output", "out"});
    ASSERT_EQ(r.status, 0) << s.uri << r.out << r.err;
    fs::path raw = fs::path("out") / s.agent / (s.id + ".raw.jsonl");
    fs::path json = fs::path("out") / s.agent / (s.id + ".json");
    // The whole output is compared, so an extra line or swapped formats fail. The paths are
    // printed as given to --output, that is relative, which is why the reads below put the
    // temporary folder in front.
    EXPECT_EQ(r.out, "✅ Exported session [raw] to: " + raw.string() +
                         "\n✅ Exported session [json] to: " + json.string() + "\n");
    EXPECT_EQ(read_file(tmp_.path() / raw), read_file(home() / s.source)) << s.uri;
    EXPECT_EQ(read_file(tmp_.path() / json).rfind("{\n", 0), 0u);
  }
  // The short format name "md" is reported as "markdown", while the file's extension stays .md.
  Outcome zh = quarlo({kSamples[0].uri, "--format", "md", "--output", "out", "--lang", "zh"});
  EXPECT_EQ(zh.out, "✅ 已导出 [markdown] 到: out/codex/" + kSamples[0].id + ".md\n");
}

TEST_F(UriTest, RefusesAnExportInsideTheSourceFolder) {
  Outcome r =
      quarlo({kSamples[0].uri, "--format", "json", "--output", (home() / ".codex").string()});
  EXPECT_EQ(r.status, 1) << r.out;
  // An accepted export would have gone to .codex/codex/<id>.json; the missing sub-folder shows
  // that the refusal came before any folder was made.
  EXPECT_FALSE(fs::exists(home() / ".codex/codex"));
}

TEST_F(UriTest, RefusesAnExportIntoAnotherAgentsStore) {
  struct Case {
    const Sample& sample;
    fs::path output;  // relative to the working folder
    fs::path store;   // what must stay untouched
  };
  const fs::path codex = fs::path("home/.codex/sessions");
  const Case cases[] = {
      {kSamples[1], codex, codex},                                   // Claude Code into Codex
      {kSamples[0], "home/.claude/projects", "home/.claude"},        // and back
      {kSamples[3], "home/.pi/agent/sessions/x", "home/.pi/agent"},  // below another store
      {kSamples[2], "data/kimi", "data"},  // a store that does not exist yet
  };
  for (const Case& c : cases) {
    // Listed before the run, to compare with afterwards. For a store that does not exist the list
    // is empty and must stay empty.
    const auto before = tree(tmp_.path() / c.store);
    Outcome r = quarlo({c.sample.uri, "--format", "raw,json,md", "--output", c.output.string()});
    EXPECT_EQ(r.status, 1) << c.output;
    std::size_t refusals = 0;
    const std::string text = "Export output must be outside the Provider source directory";
    // Each requested format is refused on its own, so raw,json,md must give three messages.
    // Searching on from at + 1 keeps find from returning the same match for ever.
    for (auto at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1)) {
      ++refusals;
    }
    EXPECT_EQ(refusals, 3u) << r.out;
    EXPECT_EQ(tree(tmp_.path() / c.store), before) << c.output;
  }
}

// Every known source's root is refused, whether the store exists or not:
// the agent's home for the file sources, the database's folder for the
// others, also when a link in --output leads there (live, or dangling into a
// store not created yet).
TEST_F(UriTest, RefusesAnExportIntoAnySourcesRoot) {
  const fs::path support = "home/Library/Application Support";
  fs::create_directories(tmp_.path() / "links");
  fs::create_symlink(home() / ".codex", tmp_.path() / "links/codex");
  // A symlink may be made before its target exists. The example home has no .zcode, so this one
  // dangles, while the Codex link above leads to a real folder.
  fs::create_symlink(home() / ".zcode/cli/db", tmp_.path() / "links/zcode");
  const fs::path outputs[] = {
      "home/.codex/exp",  // Codex's home, beside its sessions folder
      "home/.local/share/opencode",
      "home/.zcode/cli/db",
      "home/.minimax/v2/sqlite/exp",
      support / "DeepChat/app_db",
      support / "CherryStudio/Data/x",
      support / "Cursor/User/globalStorage",
      "links/codex/exp",
      "links/zcode/exp",
  };
  for (const fs::path& output : outputs) {
    Outcome r = quarlo({kSamples[1].uri, "--format", "json,md", "--output", output.string()});
    EXPECT_EQ(r.status, 1) << output << r.out;
    const std::string text = "Export output must be outside the Provider source directory";
    const std::size_t first = r.out.find(text);
    EXPECT_NE(first, std::string::npos) << output << r.out;
    // Two formats, so two refusals. If the first search found nothing, npos + 1 wraps to 0 and
    // this search starts over from the beginning, so it fails as well.
    EXPECT_NE(r.out.find(text, first + 1), std::string::npos) << output << r.out;
  }
  EXPECT_FALSE(fs::exists(home() / ".codex/exp"));
  // A refused run must not leave a store's parent folders behind. This has to come before the
  // accepted export below, which creates .zcode itself.
  for (const char* made : {".local", ".zcode", ".minimax", "Library"}) {
    EXPECT_FALSE(fs::exists(home() / made)) << made;
  }
  // Beside a store, not inside it: written.
  Outcome beside = quarlo({kSamples[1].uri, "--format", "json", "--output", "home/.zcode/cli/x"});
  EXPECT_EQ(beside.status, 0) << beside.out;
}

// An id that is no safe file name is named by its SHA-256; without a usable
// cryptographic library the export says the name could not be made.
TEST_F(UriTest, AHashedNameThatCannotBeMadeIsSaidSo) {
  const Sample& s = kSamples[0];
  const std::string id = "UPPER-Case-1";
  std::string text = read_file(home() / s.source);
  // The id is replaced throughout the text, so that the content agrees with the new file name. The
  // search goes on after the inserted id, at + 12, not after the 36 characters it replaced.
  for (auto at = text.find(s.id); at != std::string::npos; at = text.find(s.id, at + id.size())) {
    text.replace(at, s.id.size(), id);
  }
  write_file(home() / ".codex/sessions/2025/03/06/rollout-2025-03-06T14-02-11-UPPER-Case-1.jsonl",
             text);
  const fs::path broken = tmp_.path() / "lib";
  // The loader searches LD_LIBRARY_PATH before the system folders. The diagnostic expected below
  // can appear only if the library is loaded while the program runs: one needed at startup would
  // end the process before it printed anything.
  write_file(broken / "libcrypto.so.3", "");  // found first, and not a library
  Outcome r = run({.args = {"codex://" + id, "--format", "json", "--output", "out"},
                   .env = {{"HOME", home().string()}, {"LD_LIBRARY_PATH", broken.string()}},
                   .cwd = tmp_.path()});
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, because the text after the last colon is the reason the load
  // failed and can differ between systems.
  EXPECT_EQ(r.out.rfind("Diagnostic\nSummary: export file name could not be made\nDetails:\n"
                        "  - session id: 'UPPER-Case-1'\n"
                        "  - reason: the cryptographic library could not be loaded: ",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(r.out.find("Failed to read session data"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(tmp_.path() / "out/codex"));
}

TEST_F(UriTest, ANamedPipeAtTheTargetIsLeftAsItWas) {
  const fs::path target = tmp_.path() / "out/codex" / (kSamples[0].id + ".json");
  fs::create_directories(target.parent_path());
  // Opening a named pipe for writing normally blocks until a reader comes, and there is none here:
  // a program that simply opened the target would hang.
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  Outcome r = quarlo({kSamples[0].uri, "--format", "json,md", "--output", "out"});
  // One format written is enough for status 0, even though the other failed; when each format is
  // refused, as in the tests above, the status is 1.
  EXPECT_EQ(r.status, 0) << r.out;  // the Markdown file is still written
  EXPECT_NE(r.out.find("[Errno 22] Invalid argument: 'out/codex/" + kSamples[0].id + ".json'"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[json]"), std::string::npos) << r.out;
  struct stat st {};
  // lstat does not follow links, so a pipe replaced by a link to something else would be noticed
  // too.
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::exists(tmp_.path() / "out/codex" / (kSamples[0].id + ".md")));
}

TEST_F(UriTest, MalformedLinesWarnAndTheTranscriptStillPrints) {
  Outcome r = quarlo({kSamples[0].uri});
  EXPECT_EQ(r.status, 0);
  // One newline means one line of warning and nothing else on standard error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("⚠️  ", 0), 0u) << r.err;
}

// The sample's malformed line is a warning on standard error; when that
// cannot be written it is dropped, and the export is made all the same.
TEST_F(UriTest, AWarningLostWithStandardErrorChangesNothing) {
  using Stream = Invocation::Stream;
  for (Stream stream : {Stream::closed_pipe, Stream::full_device, Stream::closed}) {
    Outcome r = run({.args = {kSamples[0].uri, "--format", "json", "--output", "o"},
                     .env = {{"HOME", home().string()}},
                     .cwd = tmp_.path(),
                     .err_stream = stream});
    const fs::path json = fs::path("o/codex") / (kSamples[0].id + ".json");
    EXPECT_EQ(r.status, 0) << r.out;
    // An exact match, so the lost warning must not turn up on standard output instead.
    EXPECT_EQ(r.out, "✅ Exported session [json] to: " + json.string() + "\n");
    EXPECT_TRUE(fs::exists(tmp_.path() / json));
    // Removed after each pass, so that the next existence check cannot be met by a file from the
    // pass before.
    fs::remove_all(tmp_.path() / "o");
  }
  Outcome shown = run({.args = {kSamples[1].uri},
                       .env = {{"HOME", home().string()}},
                       .cwd = tmp_.path(),
                       .err_stream = Stream::closed_pipe});
  EXPECT_EQ(shown.status, 0) << shown.out;
}

TEST_F(UriTest, InvalidUrisListTheExamples) {
  // An unknown scheme, then an empty id in both forms a Codex URI can take.
  for (const char* uri : {"foo://bar", "codex://", "codex://threads/"}) {
    for (bool zh : {false, true}) {
      std::vector<std::string> args{uri};
      if (zh) args.insert(args.end(), {"--lang", "zh"});
      Outcome r = quarlo(args);
      EXPECT_EQ(r.status, 1) << uri;
      int examples = 0;
      for (const char* line :
           {"- opencode://<session_id>", "- zcode://<session_id>", "- codex://<session_id>",
            "- codex://threads/<session_id>", "- kimi://<session_id>", "- claude://<session_id>",
            "- cursor://<requestid>", "- pi://<session_id>", "- deepchat://<session_id>",
            "- cherry://topic-<id>", "- minimax://<session_id>"}) {
        // Adds 1 for each example found, 11 in all. Codex counts twice, since neither of its two
        // forms contains the other. The examples must read the same in both languages.
        examples += r.out.find(line) != std::string::npos;
      }
      EXPECT_EQ(examples, 11) << r.out;
    }
  }
}

TEST_F(UriTest, MissingSessionListsTheRootsOfAllProviders) {
  for (bool zh : {false, true}) {
    std::vector<std::string> args{"codex://nope"};
    if (zh) args.insert(args.end(), {"--lang", "zh"});
    Outcome r = quarlo(args);
    EXPECT_EQ(r.status, 1);
    std::size_t last = 0;
    for (const char* name : {"OpenCode", "ZCode", "Codex", "Kimi", "Claude Code", "Cursor", "Pi",
                             "DeepChat", "Cherry Studio", "MiniMax Code"}) {
      // Each search starts where the last name was found, so the roots must be listed in this
      // order. The dash and colon keep a short name such as "Pi" from matching inside other text.
      std::size_t at = r.out.find(std::string("  - ") + name + ": ", last);
      // Must stop the test: with npos as the next starting point, all later names would seem to be
      // missing too.
      ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
      last = at;
    }
    EXPECT_NE(r.out.find("nope"), std::string::npos);
  }
}

TEST_F(UriTest, SummaryWarnsAndTheExportGoesOn) {
  const Sample& s = kSamples[3];
  Outcome print = quarlo({s.uri, "--summary"});
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(
      print.out.rfind("⚠️  --summary requires json in --format; summary is skipped.\n", 0), 0u)
      << print.out;

  std::string saved = "✅ Exported session [json] to: out/kimi/" + s.id + ".json\n";
  // Has to run before a config file is written. This run and the two after it export to the same
  // path, so the later ones also show that an existing file does not stop the export.
  Outcome no_config = quarlo({s.uri, "--summary", "--format", "json", "--output", "out"});
  EXPECT_EQ(no_config.status, 0);
  EXPECT_EQ(no_config.out, "⚠️  --summary skipped: config file not found.\n" + saved);
  EXPECT_EQ(read_file(tmp_.path() / "out/kimi" / (s.id + ".json")).find("\"summary\""),
            std::string::npos);

  fs::path config = home() / ".config/quarlo/config.toml";
  // This config also lacks a model, yet the output names only the http address: that check is
  // reported ahead of missing fields.
  write_file(config,
             "[ai]\nprovider = \"openai\"\nbase_url = \"http://example.com\"\napi_key = \"k\"\n");
  Outcome plaintext = quarlo({s.uri, "--summary", "--format", "json", "--output", "out"});
  EXPECT_EQ(plaintext.out,
            "❌ ai.base_url uses http, which would send api_key in cleartext. Use https, or point "
            "base_url at localhost.\n" +
                saved);

  write_file(config, "[ai]\nprovider = \"openai\"\n");
  Outcome incomplete = quarlo({s.uri, "--summary", "--format", "json", "--output", "out"});
  EXPECT_EQ(incomplete.status, 0);
  // With only the provider set, the missing fields are listed in this fixed order, and the export
  // is still made.
  EXPECT_EQ(incomplete.out,
            "⚠️  --summary skipped: config missing fields: base_url,model,api_key\n" + saved);
  EXPECT_EQ(incomplete.err.find("⏳"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::e2e
