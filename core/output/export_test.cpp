/*
 * Checks the export from file naming up to the finished file on disk. The first tests call the
 * naming and path functions directly; the ExportTest fixture then writes a small session into a
 * temporary folder through SessionExport and compares bytes, modes, error texts and the entries
 * left behind. Each fixture test starts from a fresh source folder and a fake provider, and
 * changes the fixture's members before it calls write. The refusal tests also look at the tree
 * afterwards, since a refusal has to come before anything is created.
 */
#include "core/output/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/output/export_guard.hpp"
#include "core/output/export_name.hpp"
#include "core/output/render_transcript.hpp"
#include "core/providers/error.hpp"
#include "core/text/digest.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::output::exports {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using quarlo::testing::read_file;
using quarlo::testing::TempDir;

// Dereferences the result unchecked, so the tests need a digest that can be computed.
std::string sha256_hex(std::string_view bytes) { return *text::digest::sha256_hex(bytes); }
using quarlo::testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // `st` starts zeroed, so a path that cannot be read gives mode 0 and fails a comparison with
  // 0600 or 0700.
  return st.st_mode & 07777;
}

// Every entry below `folder`, as relative paths, sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no fixed order; sorting makes the list comparable with a literal.
  std::sort(out.begin(), out.end());
  return out;
}

// Stands in for a real provider: it supplies the source root and, if asked, another JSON payload.
// read fails on purpose, so an export that read the session again instead of using the data handed
// to it would show up.
class FakeProvider final : public Provider {
 public:
  explicit FakeProvider(fs::path root) : root_(std::move(root)) {}
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
    return fail("not read here");
  }
  const fs::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }
  PayloadShape json_shape(const SessionData& data) const override {
    PayloadShape shape = Provider::json_shape(data);
    // The lambda captures `this` and reads `payload` when it is called, so the provider must
    // outlive the shape and keep its payload set until then.
    if (payload) shape.top = [this](JsonValue& top) { top = *payload; };
    return shape;
  }
  std::optional<JsonValue> payload;  // replaces the default payload when set

 private:
  fs::path root_;
};

// The values probe the JSON writer: 1e+999 is beyond a double and is expected as Infinity, the
// title has a non-ASCII letter, and the text has a quote, a line feed and a control byte.
// message_count is left unset, so 0 is expected despite the one message.
SessionData small_session() {
  SessionData data;
  data.id = "s1";
  data.title = "Hi é";
  data.directory = "/w";
  data.time_created = 1000;
  data.time_updated = 2000;
  data.stats.total_cost = JsonNumber::from_literal("1e+999");
  data.messages.push_back(Message::make("m1", "user", 5, {Part::text("a\"b\n\x01", 5)}));
  return data;
}

// Stops before the closing "\n}", so a test can append either that or a summary member.
const std::string kSmallJson = R"({
  "id": "s1",
  "title": "Hi é",
  "slug": null,
  "directory": "/w",
  "version": null,
  "time_created": 1000,
  "time_updated": 2000,
  "summary_files": null,
  "stats": {
    "total_cost": Infinity,
    "total_input_tokens": 0,
    "total_output_tokens": 0,
    "message_count": 0
  },
  "messages": [
    {
      "id": "m1",
      "role": "user",
      "agent": null,
      "mode": null,
      "model": null,
      "provider": null,
      "time_created": 5,
      "time_completed": null,
      "tokens": {},
      "cost": 0,
      "parts": [
        {
          "type": "text",
          "text": "a\"b\n\u0001",
          "time_created": 5
        }
      ]
    }
  ])";

TEST(ExportFilename, SafeIdsNameThemselvesOthersAreHashed) {
  const std::string hashed = "~" + sha256_hex("");  // marker: compared below by prefix only
  // Many entries sit on either side of one rule: 120 bytes against 121, "com10" against "com1",
  // "lpt0.json" against "lpt9.x", "console" against "con".
  const struct {
    std::string id;
    bool own;
  } cases[] = {
      {"abc_123", true},
      {"-starts-with-dash", true},
      {"rollout-2024.01.01_x", true},
      {std::string(120, 'a'), true},
      {"com10", true},
      {"lpt0.json", true},
      {"console", true},
      {"my-con", true},
      {"Abc", false},
      {".hidden", false},
      {"trailing.", false},
      {std::string(121, 'a'), false},
      {"con", false},
      {"con.json", false},
      {"aux.tar.gz", false},
      {"nul", false},
      {"prn", false},
      {"com1", false},
      {"lpt9.x", false},
      {"a b", false},
      {"dir/abc", false},
      {"dir\\abc", false},
      {"abc/", false},
      {"abc/.", false},
      {"é", false},
  };
  for (const auto& c : cases) {
    auto name = filename(c.id);
    ASSERT_TRUE(name) << c.id;
    if (c.own) {
      EXPECT_EQ(*name, c.id);
    } else {
      EXPECT_EQ(*name, "~" + sha256_hex(c.id)) << c.id;
      // "~" and 64 hex digits.
      EXPECT_EQ(name->size(), 65u);
    }
  }
  EXPECT_EQ(*filename("a/b"), "~" + sha256_hex("a/b"));
  // The separator is part of the hashed bytes, so the two ids must not share a file.
  EXPECT_NE(*filename("a/b"), *filename("a\\b"));
}

TEST(ExportFilename, Sha256IsThePublishedDigest) {
  // Anchors the helper to a fixed digest. The other tests work out their expected names with the
  // same helper and would not notice if it were wrong.
  EXPECT_EQ(sha256_hex("abc"), kAbcSha256);
  EXPECT_EQ(*filename("ABC"), "~" + sha256_hex("ABC"));
  EXPECT_EQ(*filename("abc/"), "~" + sha256_hex("abc/"));
}

TEST(ExportFilename, DeviceNamesFollowTheStem) {
  for (const char* name : {"aux", "con", "nul", "prn", "com1", "com9", "lpt1", "lpt5.txt"}) {
    EXPECT_TRUE(is_device_name(name)) << name;
  }
  // "CON" is rejected as a device name because the check is case-sensitive; filename still hashes
  // it, since capitals are not allowed in an own name.
  for (const char* name : {"com0", "com10", "lpt", "CON", "conx", "xcon", "com1x"}) {
    EXPECT_FALSE(is_device_name(name)) << name;
  }
}

TEST(ExportFilename, UnusableIdsAreDiagnosed) {
  // The scan from the right explains the reasons: "a/.." stops at ".." and does not fall back to
  // "a", while the last case skips the empty piece after the slash and judges the one before it.
  const struct {
    std::string id;
    std::string reason;
  } cases[] = {
      {"", "no usable filename component"},
      {"/", "no usable filename component"},
      {"././/.", "no usable filename component"},
      {"a/..", "no usable filename component"},
      {"a\\..\\.", "no usable filename component"},
      {"a\tb", "filename contains a control character"},
      {"a\nb", "filename contains a control character"},
      {"dir/a\rb", "filename contains a control character"},
      {"a\u200Eb", "filename contains a control character"},
      {"a\u202Eb/", "filename contains a control character"},
  };
  for (const auto& c : cases) {
    auto name = filename(c.id);
    ASSERT_FALSE(name) << c.id;
    const auto* error = dynamic_cast<const ProviderError*>(name.error().get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), "DiagnosticCapabilityError");
    // Asked for in Chinese, yet English is expected: the summary holds the same text for both
    // languages.
    EXPECT_EQ(error->localized(Lang::zh), "session id does not produce a safe filename");
    const auto* diagnostic = error->as_diagnostic();
    ASSERT_EQ(diagnostic->details.size(), 2u);
    EXPECT_EQ(diagnostic->details[1], "reason: " + c.reason) << c.id;
  }
  EXPECT_EQ(filename("a\tb").error().get()->text(), "session id does not produce a safe filename");
  // The result is kept in a variable because the diagnostic pointer below points into the error it
  // owns.
  const auto dotdot = filename("x/..");
  const auto* diagnostic = dynamic_cast<const ProviderError&>(*dotdot.error()).as_diagnostic();
  EXPECT_EQ(diagnostic->details[0], "session id: 'x/..'");
  EXPECT_EQ(text_in(*diagnostic->capability, Lang::en),
            "session id cannot be used as an export filename");
  // Unlike the summary, the next step is translated.
  EXPECT_EQ(text_in(diagnostic->next_steps.at(0), Lang::zh),
            "选择其他会话，或修复 provider 数据中的 session id。");
  // The same character in an earlier piece only makes the name hashed.
  EXPECT_EQ(*filename("a\u202Eb/abc"), "~" + sha256_hex("a\u202Eb/abc"));
  EXPECT_EQ(*filename("a\tb/abc"), "~" + sha256_hex("a\tb/abc"));
}

TEST(ExportPaths, OutputBaseAndTarget) {
  using F = OutputFormat;
  EXPECT_EQ(output_base("out", "conf", F::markdown), "out");
  // An empty output value still counts as given: it falls back to "sessions" and not to the
  // configured folder.
  EXPECT_EQ(output_base("", "conf", F::json), "sessions");
  EXPECT_EQ(output_base(std::nullopt, "conf", F::json), "conf");
  EXPECT_EQ(output_base(std::nullopt, "conf", F::raw), "conf");
  // The configured folder applies to json and raw; markdown ignores it.
  EXPECT_EQ(output_base(std::nullopt, "conf", F::markdown), "sessions");
  EXPECT_EQ(output_base(std::nullopt, "", F::json), "sessions");

  static constexpr Registration codex{"codex", "Codex", "codex", "<session_id>", {}, nullptr};
  EXPECT_EQ(output_folder(std::nullopt, "", F::markdown, codex), "sessions/codex");
  EXPECT_EQ(output_folder(std::nullopt, "/conf", F::json, codex), "/conf/codex");

  EXPECT_EQ(*target("abc", "out/codex", F::json), "out/codex/abc.json");
  EXPECT_EQ(*target("abc", "out/codex", F::markdown), "out/codex/abc.md");
  EXPECT_EQ(*target("abc", "out/codex", F::raw), "out/codex/abc.raw.jsonl");
  EXPECT_EQ(*target("abc", "o", F::raw, std::optional<fs::path>("/x.jsonl")), "o/abc.raw.jsonl");
  // An optional without a path means there is no source file to copy, so the name ends in
  // .raw.json; leaving the argument out, as above, gives .raw.jsonl.
  EXPECT_EQ(*target("abc", "o", F::raw, std::optional<fs::path>()), "o/abc.raw.json");
  EXPECT_EQ(*target("ABC", "o", F::json), "o/~" + sha256_hex("ABC") + ".json");
  // The failure of filename is passed on.
  EXPECT_FALSE(target("..", "o", F::json));
}

TEST(ExportPaths, AbsoluteExistingAncestor) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  fs::create_directories(t / "real/sub");
  fs::create_directory_symlink(t / "real", t / "link");
  // Expected values use `t` as it stands, so they hold where the temporary folder's own path has
  // no links in it.
  EXPECT_EQ(*absolute_existing_ancestor(t / "real/sub"), t / "real/sub");
  EXPECT_EQ(*absolute_existing_ancestor(t / "link/sub/new/deeper"), t / "real/sub/new/deeper");
  // Here ".." follows a folder that exists and is resolved; in the next case it follows "new",
  // which does not exist, and is refused.
  EXPECT_EQ(*absolute_existing_ancestor(t / "real/sub/.."), t / "real");
  EXPECT_EQ(absolute_existing_ancestor(t / "real/new/..").error()->text(), "Invalid output path");
  // The walk runs out of names, provided the current folder has no entry called "relative".
  EXPECT_EQ(absolute_existing_ancestor("relative/nowhere").error()->text(),
            "Cannot resolve output path");

  EXPECT_EQ(make_absolute("").error()->text(), "cannot make an empty path absolute");
  EXPECT_EQ(*make_absolute("/a/./b/../c/"), "/a/b/../c");
}

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() : source(tmp.path() / "src"), provider(source) {
    fs::create_directories(source / "2024");
    quarlo::testing::JsonLines().add(JsonObject{{"a", 1}}).write(source / "2024/abc.jsonl");
    session.id = "abc";
    session.path = source / "2024/abc.jsonl";
  }

  Result<fs::path> write(OutputFormat format, const fs::path& folder,
                         std::optional<std::string_view> summary = std::nullopt) {
    // Built anew for each call, so a test can change `raw`, `session` or the provider's payload
    // between two writes.
    const SessionExport item{provider, session, "codex://abc", raw, &data};
    return item.write(format, folder, summary);
  }

  // The order of these members matters: the constructor takes `source` from `tmp` and `provider`
  // from `source`, and members are initialised as declared.
  TempDir tmp;
  fs::path source;
  FakeProvider provider;
  Session session;
  SessionData data = small_session();
  // A success that holds no path: the session has no raw file. Raw tests that need one assign it.
  Result<std::optional<fs::path>> raw = std::optional<fs::path>();
};

TEST_F(ExportTest, JsonExportBytesAndSummary) {
  const fs::path folder = tmp.path() / "out/codex";
  auto path = write(OutputFormat::json, folder);
  ASSERT_TRUE(path) << path.error()->text();
  EXPECT_EQ(*path, folder / "abc.json");
  EXPECT_EQ(read_file(*path), kSmallJson + "\n}");
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // Both levels were missing, so both must have been created with the private mode.
  EXPECT_EQ(mode_of(tmp.path() / "out"), 0700u);

  ASSERT_TRUE(write(OutputFormat::json, folder, "Short.\n"));
  EXPECT_EQ(read_file(*path), kSmallJson + ",\n  \"summary\": \"Short.\\n\"\n}");

  // An existing "summary" keeps its place; a payload that is no object has none.
  provider.payload = JsonObject{{"summary", "old"}, {"id", "s1"}};
  ASSERT_TRUE(write(OutputFormat::json, folder, "new"));
  EXPECT_EQ(read_file(*path), "{\n  \"summary\": \"new\",\n  \"id\": \"s1\"\n}");
  // An array has no place for a member, so the summary is left out without an error.
  provider.payload = JsonValue(JsonArray{1, "x"});
  ASSERT_TRUE(write(OutputFormat::json, folder, "new"));
  EXPECT_EQ(read_file(*path), "[\n  1,\n  \"x\"\n]");
  // Four writes to one name leave one entry, which also shows that the temporary files are gone.
  EXPECT_EQ(tree(folder), std::vector<std::string>{"abc.json"});
}

TEST_F(ExportTest, MarkdownIsTheTranscript) {
  auto path = write(OutputFormat::markdown, tmp.path() / "md");
  ASSERT_TRUE(path) << path.error()->text();
  EXPECT_EQ(path->filename(), "abc.md");
  EXPECT_EQ(read_file(*path), render::transcript("codex://abc", data));
  // Spelled out as well, since the line above compares with the function that renders the text.
  // The control byte of the message does not appear.
  EXPECT_EQ(read_file(*path), "# Session Dump\n\n- URI: `codex://abc`\n\n## 1. User\n\na\"b\n\n");

  session.id = "Upper";
  auto hashed = write(OutputFormat::markdown, tmp.path() / "md");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->filename(), "~" + sha256_hex("Upper") + ".md");
  // The id affects the file name alone; the URI in the text is passed separately.
  EXPECT_EQ(read_file(*hashed), read_file(*path));
}

TEST_F(ExportTest, RawCopiesTheSourceByteForByte) {
  std::string bytes;
  // 31 is odd, so 256 steps in a row produce each byte value once, zero and line feed included;
  // any text conversion would alter the copy.
  for (int i = 0; bytes.size() < 300000; ++i) bytes.push_back(static_cast<char>(i * 31 % 256));
  const fs::path original = tmp.path() / "elsewhere.bin";
  write_file(original, bytes);
  raw = std::optional<fs::path>(original);
  auto path = write(OutputFormat::raw, tmp.path() / "raw");
  ASSERT_TRUE(path) << path.error()->text();
  EXPECT_EQ(path->filename(), "abc.raw.jsonl");
  EXPECT_EQ(read_file(*path), bytes);
  EXPECT_EQ(mode_of(*path), 0600u);

  // A source that cannot be read leaves nothing behind.
  raw = std::optional<fs::path>(tmp.path() / "missing.jsonl");
  // Removes the first export, so that an empty folder below proves the failed one left nothing.
  fs::remove(*path);
  auto missing = write(OutputFormat::raw, tmp.path() / "raw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(tree(tmp.path() / "raw").empty());
}

TEST_F(ExportTest, RawWithoutFileWritesThePlainSessionData) {
  // The raw export is expected to ignore this payload and write the default shape.
  provider.payload = JsonObject{{"reshaped", true}};
  auto path = write(OutputFormat::raw, tmp.path() / "raw");
  ASSERT_TRUE(path) << path.error()->text();
  EXPECT_EQ(path->filename(), "abc.raw.json");
  EXPECT_EQ(read_file(*path), kSmallJson + "\n}");
}

TEST_F(ExportTest, RefusesTheSourceFolderBeforeCreatingAnything) {
  fs::create_directory_symlink(source, tmp.path() / "into-src");
  // Covers the root itself, an existing and a missing folder below it, a ".." that leads back into
  // it, and a way in through a link.
  const fs::path refused[] = {
      source,
      source / "2024",
      source / "new/deeper",
      source / "2024/../new",
      tmp.path() / "into-src/new",
  };
  for (const fs::path& folder : refused) {
    auto path = write(OutputFormat::json, folder);
    ASSERT_FALSE(path) << folder;
    EXPECT_EQ(path.error()->text(), "Export output must be outside the Provider source directory");
    EXPECT_FALSE(path.error()->kind());
  }
  EXPECT_EQ(tree(source), (std::vector<std::string>{"2024", "2024/abc.jsonl"}));

  // A sibling whose name merely begins with the source folder's name is fine.
  auto sibling = write(OutputFormat::markdown, tmp.path() / "src-export");
  ASSERT_TRUE(sibling) << sibling.error()->text();
  EXPECT_EQ(*sibling, tmp.path() / "src-export/abc.md");

  // The source root itself must resolve.
  FakeProvider gone(tmp.path() / "no-such-root");
  const SessionExport item{gone, session, "codex://abc", raw, &data};
  auto unresolved = item.write(OutputFormat::json, tmp.path() / "out", std::nullopt);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error()->text(), "No such file or directory (os error 2)");
  // The source root is resolved before the export folder is made, so the failure leaves no "out".
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST_F(ExportTest, RefusesOtherProvidersFoldersToo) {
  // Another provider's store, and one that does not exist yet.
  const fs::path other = tmp.path() / "other-store";
  fs::create_directory(other);
  // Not created on purpose: without a folder on disk there is no inode to compare, so the match
  // has to come from the names.
  const fs::path absent = tmp.path() / "absent-store";
  const fs::path refused_folders[] = {other, absent};
  for (const fs::path& folder : {other, other / "codex", absent / "a/b"}) {
    const SessionExport item{provider, session, "codex://abc", raw, &data, refused_folders};
    for (OutputFormat format : {OutputFormat::json, OutputFormat::markdown, OutputFormat::raw}) {
      auto path = item.write(format, folder, std::nullopt);
      ASSERT_FALSE(path) << folder;
      EXPECT_EQ(path.error()->text(),
                "Export output must be outside the Provider source directory");
    }
  }
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_FALSE(fs::exists(absent));
  const SessionExport item{provider, session, "codex://abc", raw, &data, refused_folders};
  // Shares the beginning of its name with a refused folder but is a sibling, so the comparison
  // must go by whole names.
  EXPECT_TRUE(item.write(OutputFormat::json, tmp.path() / "other-store-2", std::nullopt));
}

TEST(AbsoluteExistingAncestor, FollowsALinkThatLeadsNowhereYet) {
  TempDir tmp;
  const fs::path real = fs::canonical(tmp.path());
  fs::create_symlink(real / "store/db", real / "link");
  // "store" does not exist, so the walk reaches the dangling link, swaps in its target and puts
  // "exp/codex" back behind it.
  auto resolved = absolute_existing_ancestor(real / "link/exp/codex");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, real / "store/db/exp/codex");
  // A link to itself is replaced by itself until the limit is passed. The error names the link,
  // not the "x" asked for below it.
  fs::create_symlink(real / "loop", real / "loop");
  auto looped = absolute_existing_ancestor(real / "loop/x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error()->text(),
            "[Errno 40] Too many levels of symbolic links: '" + (real / "loop").string() + "'");
}

TEST_F(ExportTest, OnlyARegularFileIsReplaced) {
  const fs::path folder = tmp.path() / "out";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo((folder / "abc.json").c_str(), 0600), 0);
  auto pipe = write(OutputFormat::json, folder);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error()->text(),
            "[Errno 22] Invalid argument: '" + (folder / "abc.json").string() + "'");
  struct stat st {};
  // lstat looks at the entry itself without opening it, as opening a pipe could block.
  ASSERT_EQ(::lstat((folder / "abc.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
  EXPECT_EQ(tree(folder), std::vector<std::string>{"abc.json"});
}

TEST_F(ExportTest, RefusesSymlinkTargetsAndReplacesRegularFiles) {
  const fs::path folder = tmp.path() / "out";
  fs::create_directory(folder);
  // The target is missing, so a check that follows links would take the destination for free; the
  // test after the refusal shows nothing was written through it.
  fs::create_symlink(tmp.path() / "nowhere", folder / "abc.json");
  auto refused = write(OutputFormat::json, folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->text(), "Export destination must not be a symlink");
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));

  // Longer than the transcript, so writing in place without truncating would leave a tail behind.
  write_file(folder / "abc.md", "old content that is longer than the new one");
  ::chmod((folder / "abc.md").c_str(), 0644);
  auto replaced = write(OutputFormat::markdown, folder);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(read_file(*replaced), render::transcript("codex://abc", data));
  // The old file's 0644 is not carried over, because a new file takes its place.
  EXPECT_EQ(mode_of(*replaced), 0600u);
  EXPECT_EQ(tree(folder), (std::vector<std::string>{"abc.json", "abc.md"}));
}

TEST_F(ExportTest, FailedRenameNamesBothPathsAndLeavesNoTemporaryFile) {
  const fs::path folder = tmp.path() / "out";
  // A folder that is not empty cannot be replaced by renaming a file over it, so the failure comes
  // at the last step, after the content is written.
  fs::create_directories(folder / "abc.json/occupied");
  auto path = write(OutputFormat::json, folder);
  ASSERT_FALSE(path);
  const std::string text = path.error()->text();
  EXPECT_TRUE(text.starts_with("[Errno ")) << text;
  // The middle of the temporary name is random, so the fixed beginning and the ending are matched
  // separately.
  EXPECT_NE(text.find("'" + (folder / ".abc.json.").string()), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(".tmp' -> '" + (folder / "abc.json").string() + "'")) << text;
  EXPECT_EQ(tree(folder), (std::vector<std::string>{"abc.json", "abc.json/occupied"}));
}

TEST_F(ExportTest, RelativeFoldersGiveRelativePaths) {
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  auto path = write(OutputFormat::markdown, "sessions/codex");
  auto empty = write(OutputFormat::markdown, "");
  // "missing" does not exist, so the strict resolving in guarded_write rejects the ".." before the
  // source check, which would fold it.
  auto upward = write(OutputFormat::markdown, "missing/../x");
  // The current folder belongs to the whole process. It is put back before the assertions, as a
  // failed ASSERT returns at once and would leave later tests in a temporary folder.
  fs::current_path(previous);
  ASSERT_TRUE(path) << path.error()->text();
  EXPECT_EQ(*path, "sessions/codex/abc.md");
  EXPECT_TRUE(fs::exists(tmp.path() / "sessions/codex/abc.md"));
  EXPECT_EQ(empty.error()->text(), "cannot make an empty path absolute");
  EXPECT_EQ(upward.error()->text(), "Invalid output path");
}

}  // namespace
}  // namespace quarlo::output::exports
