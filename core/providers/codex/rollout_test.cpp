/*
 * Writes small rollout stores into temporary folders and checks what listing, finding and reading
 * make of them. Most tests go through the provider; those about single files call read_rollout
 * directly with their own `titles`, which shows when the title index is loaded. Replacing the
 * index file with a folder forces its load to fail, which exposes how warnings and sink errors
 * travel. The concurrency test lists one store serially and then several times through the
 * provider, and expects identical sessions, failures and warnings.
 */
#include "core/providers/codex/rollout.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/providers/codex/provider.hpp"
#include "core/providers/error.hpp"
#include "tests/support/codex_tests.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/session_json.hpp"

namespace quarlo::providers::codex {
namespace {

using testing::RecordingSink;
using testing::TempDir;

// Codex's location record with `home` in place of CODEX_HOME.
files::SourceRoots codex_roots_for_test(const std::filesystem::path& home) {
  // The home comes from the argument and not from the environment, so a CODEX_HOME set on the
  // machine has no effect on the tests.
  return files::SourceRoots::make("sessions", "data/codex", "CODEX_HOME/sessions",
                                  [home]() -> Result<std::filesystem::path> { return home; });
}

Codex provider_at(const std::filesystem::path& home) { return Codex(codex_roots_for_test(home)); }

// The lines of `records`, one a line.
quarlo::testing::JsonLines rollout(const std::vector<JsonValue>& records) {
  quarlo::testing::JsonLines lines;
  for (const JsonValue& record : records) lines.add(record);
  return lines;
}

// Takes any JSON value as payload, so that tests can also build headers whose payload is a list or
// a number.
JsonValue header(JsonValue payload) {
  return JsonObject{{"timestamp", "2025-05-01T10:00:00.000Z"},
                    {"type", "session_meta"},
                    {"payload", std::move(payload)}};
}

// Each message has the same time, 10:00:01, which is why that time turns up as the update time in
// several expectations.
JsonValue user_message(const std::string& text) {
  JsonArray content{JsonObject{{"type", "input_text"}, {"text", text}}};
  return JsonObject{
      {"timestamp", "2025-05-01T10:00:01.000Z"},
      {"type", "response_item"},
      {"payload",
       JsonObject{{"type", "message"}, {"role", "user"}, {"content", std::move(content)}}}};
}

// Stands for the injected context that opens a session. As the first user message it is the one
// the title search skips.
const JsonValue kContext =
    user_message("<environment_context>\n<cwd>/w</cwd>\n</environment_context>");

// A rollout store with several sessions under `home`/sessions.
struct Store {
  // Must stay above `sessions`, whose initializer uses it.
  TempDir dir;
  // The innermost folder, "01", is the title of a session that has neither a usable message nor a
  // cwd.
  std::filesystem::path sessions = dir.path() / "sessions" / "2025" / "05" / "01";

  std::filesystem::path add(const std::string& name, const std::vector<JsonValue>& records) {
    return rollout(records).write(sessions / name);
  }
};

// Leaves three sessions that can be listed, one file that gives no session and one that fails,
// plus a title index with usable and unusable lines.
void several_rollouts(Store& store) {
  // Titled by the index; its model from a turn context's arguments.
  store.add("rollout-2025-05-01T10-00-00-aaaa.jsonl",
            {header(JsonObject{{"id", "aaaa"},
                               {"timestamp", "2025-05-01T10:00:00Z"},
                               {"cwd", "/work/alpha"},
                               {"cli_version", "0.5.0"},
                               {"model_provider", "openai"}}),
             kContext, user_message("Fix the login bug"),
             JsonObject{{"type", "turn_context"},
                        {"payload", JsonObject{{"model", "  "},
                                               {"arguments", JsonObject{{"model", " gpt-x "}}}}}}});
  // Titled by its second user message (the first is the injected context).
  store.add(
      "rollout-2025-05-03T09-00-00-bbbb.jsonl",
      {header(JsonObject{{"id", "bbbb"},
                         {"timestamp", "2025-05-03T09:00:00Z"},
                         {"cwd", "/work/beta"},
                         {"model_provider", "openai"}}),
       kContext, user_message("  Add\n   dark   mode  "),
       JsonObject{{"timestamp", "2025-05-03T09:30:00Z"},
                  {"type", "turn_context"},
                  {"payload", JsonObject{{"model", "gpt-5"}}}},
       JsonObject{
           {"timestamp", "2025-05-03T09:31:00Z"},
           {"type", "response_item"},
           {"payload",
            JsonObject{
                {"type", "function_call"}, {"name", "x"}, {"arguments", "{}"}, {"call_id", "c"}}}},
       JsonObject{
           {"timestamp", "garbage"},
           {"type", "response_item"},
           {"payload",
            JsonObject{{"type", "function_call_output"}, {"call_id", "c"}, {"output", "ok"}}}}});
  // No id in the header: the id comes from the file name, the title from cwd,
  // the model from model_provider.
  store.add("rollout-2025-05-02T08-00-00-0196a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl",
            {header(JsonObject{{"timestamp", "2025-05-02T08:00:00Z"},
                               {"cwd", "/work/gamma/"},
                               {"model_provider", "azure"}})});
  // Not a session at all: an empty file.
  store.add("rollout-empty.jsonl", {});
  // A broken header.
  store.add("rollout-2025-05-01T11-00-00-bad.jsonl", {header(JsonArray{1, 2})});
  // "aaaa" appears twice to show that the later name wins. The blank id and the blank name for
  // "bbbb" must be ignored, and the broken line must not cause a warning.
  rollout({JsonObject{{"id", "aaaa"}, {"thread_name", "Old title"}},
           JsonObject{{"id", "aaaa"}, {"thread_name", "Indexed   title\n  here"}},
           JsonObject{{"id", "  "}, {"thread_name", "blank id"}},
           JsonObject{{"id", "bbbb"}, {"thread_name", " \n "}}})
      .raw("{broken\n")
      .write(store.dir.path() / "session_index.jsonl");
}

// Of two sessions with the same id the later one is kept. Indexing the result with an unknown id
// gives an empty session, so a missing one shows up as failed field checks.
std::map<std::string, Session> by_id(const std::vector<Session>& sessions) {
  std::map<std::string, Session> out;
  for (const Session& s : sessions) out[s.id] = s;
  return out;
}

TEST(CodexSessions, ListingReadsIdsTitlesModelsAndCounts) {
  Store store;
  several_rollouts(store);
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  // 100000 days is more than 270 years, so the fixed dates of 2025 stay inside the window.
  auto found = codex.discover(100000, sink.sink());
  ASSERT_TRUE(found.has_value()) << found.error()->text();
  EXPECT_TRUE(found->found);
  EXPECT_TRUE(sink.warnings.empty());
  // Just the list payload fails; the empty file appears neither here nor among the sessions.
  ASSERT_EQ(found->failures.size(), 1u);
  EXPECT_NE(found->failures[0].id.find("rollout-2025-05-01T11-00-00-bad.jsonl"), std::string::npos);
  EXPECT_EQ(found->failures[0].error->text(), "'list' object has no attribute 'get'");
  // The failure is a plain error without a kind.
  EXPECT_EQ(found->failures[0].error->kind(), std::nullopt);

  ASSERT_EQ(found->sessions.size(), 3u);
  // Newest created first.
  EXPECT_EQ(found->sessions[0].id, "bbbb");
  // This header has no id, so the last five dash pieces of the file name supply the whole uuid.
  EXPECT_EQ(found->sessions[1].id, "0196a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(found->sessions[2].id, "aaaa");

  auto sessions = by_id(found->sessions);
  const Session& a = sessions["aaaa"];
  // The index beats the user message "Fix the login bug", and the line break and repeated spaces
  // in the name are collapsed.
  EXPECT_EQ(a.title, "Indexed title here");
  // The payload's own model is two spaces, so the one in its arguments is used, trimmed.
  EXPECT_EQ(a.model, "gpt-x");
  EXPECT_EQ(a.directory, "/work/alpha");
  EXPECT_EQ(quarlo::testing::compact(a.version), R"("0.5.0")");
  EXPECT_EQ(quarlo::testing::compact(a.metadata), R"({"cwd":"/work/alpha"})");
  // The context and the user message count; the header and the turn context have no payload type.
  EXPECT_EQ(a.message_count, 2u);
  EXPECT_EQ(a.created.iso_utc(), "2025-05-01T10:00:00.000000+00:00");
  // The turn context comes last but has no timestamp, so the time of the user message before it
  // stands.
  EXPECT_EQ(a.updated.iso_utc(), "2025-05-01T10:00:01.000000+00:00");
  EXPECT_EQ(a.project, std::nullopt);
  EXPECT_TRUE(a.subtargets.empty());

  const Session& b = sessions["bbbb"];
  // The blank name in the index left no entry for "bbbb", so the second user message gives the
  // title.
  EXPECT_EQ(b.title, "Add dark mode");
  EXPECT_EQ(b.model, "gpt-5");
  // Two user messages, one function call and its output.
  EXPECT_EQ(b.message_count, 4u);
  // The header has no cli_version, which gives an empty string and not null.
  EXPECT_EQ(quarlo::testing::compact(b.version), R"("")");
  // The last record whose time parses.
  EXPECT_EQ(b.updated.iso_utc(), "2025-05-03T09:31:00.000000+00:00");

  const Session& c = sessions["0196a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"];
  // The slash at the end of /work/gamma/ does not lead to an empty title.
  EXPECT_EQ(c.title, "gamma");
  // No record names a model, so model_provider is the last resort.
  EXPECT_EQ(c.model, "azure");
  // Zero and not unset, because the sample covered the whole file.
  EXPECT_EQ(c.message_count, 0u);
}

TEST(CodexSessions, LargeFilesHaveNoMessageCount) {
  Store store;
  std::vector<JsonValue> lines = {
      header(JsonObject{{"id", "big"}, {"timestamp", "2025-05-01T10:00:00Z"}, {"cwd", "/w"}}),
      user_message("first"), user_message("second")};
  // Three hundred of these add more than 300,000 bytes, too much for the sample to cover the file.
  const JsonValue filler = user_message(std::string(1000, 'x'));
  for (int i = 0; i < 300; ++i) lines.push_back(filler);
  lines.push_back(JsonObject{{"timestamp", "2025-06-01T00:00:00Z"},
                             {"type", "event_msg"},
                             {"payload", JsonObject{{"type", "x"}, {"model", "late-model"}}}});
  store.add("rollout-big.jsonl", lines);
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  auto found = codex.discover(100000, sink.sink());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->sessions.size(), 1u);
  const Session& s = found->sessions[0];
  // Unset, since the records between head and tail were not read and a partial count would
  // mislead.
  EXPECT_EQ(s.message_count, std::nullopt);
  // The message "first" is skipped like an injected context would be.
  EXPECT_EQ(s.title, "second");
  // The tail's last record counts for the update time and the model.
  EXPECT_EQ(s.updated.iso_utc(), "2025-06-01T00:00:00.000000+00:00");
  EXPECT_EQ(s.model, "late-model");
}

TEST(CodexSessions, HeaderEdgeCases) {
  struct Case {
    std::string name;
    std::vector<JsonValue> lines;
    std::string id_or_error;
  };
  // The first name has seven dash pieces, of which the last five remain; "a-b" has fewer than five
  // and is kept whole, also because an empty id counts as missing. A record without a payload
  // still gives a session. The last two cases have a valid header and fail on the type of their
  // second record.
  const std::vector<Case> cases = {
      {"rollout-2025-05-01T10-00-00-abc.jsonl",
       {header(JsonObject{{"timestamp", "2025-05-01T10:00:00Z"}})},
       "05-01T10-00-00-abc"},
      {"a-b.jsonl", {header(JsonObject{{"id", ""}})}, "a-b"},
      {"x.jsonl", {header(JsonObject{{"id", " spaced "}})}, " spaced "},
      {"y.jsonl", {JsonObject{{"type", "session_meta"}}}, "y"},
      {"z.jsonl",
       {header(JsonNumber::from_literal("1.5"))},
       "error: 'float' object has no attribute 'get'"},
      {"w.jsonl",
       {header(JsonObject{}), JsonObject{{"payload", JsonObject{{"type", JsonObject{{"a", 1}}}}}}},
       "error: unhashable type: 'dict'"},
      {"v.jsonl",
       {header(JsonObject{}), JsonObject{{"payload", JsonObject{{"type", JsonArray{}}}}}},
       "error: unhashable type: 'list'"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = rollout(c.lines).write(dir.path() / "sessions" / c.name);
    // New for each case, so that no index loaded from an earlier folder is reused.
    std::optional<TitleIndex> titles;
    RecordingSink sink;
    auto result = read_rollout(path, codex_roots_for_test(dir.path()), titles, sink.sink());
    // Folds the three outcomes, a session, no session and an error, into one string, so a single
    // table can expect any of them.
    const std::string got =
        result ? (*result ? (*result)->id : "<none>") : "error: " + result.error()->text();
    EXPECT_EQ(got, c.id_or_error) << c.name;
  }
}

// Titles past the first ten records, the parent folder as the last title
// source, a header time that does not parse, and header keys that are null or
// missing. The update time is that of the last record, not the latest one.
TEST(CodexSessions, TitleTimeAndHeaderFallbacks) {
  // Its time, 10:00:05, is later than the 10:00:01 of the closing user message, so taking the
  // latest time instead of the last would fail the cases.
  const JsonValue filler = JsonObject{{"timestamp", "2025-05-01T10:00:05Z"},
                                      {"type", "event_msg"},
                                      {"payload", JsonObject{{"type", "x"}}}};
  struct Case {
    std::string name;
    JsonValue header_payload;
    std::size_t fillers;   // records between the first and the second user message
    std::string expected;  // title | directory | version | metadata | created | updated
  };
  const std::vector<Case> cases = {
      // The second user message is the tenth record: it names the session.
      {"at-ten",
       JsonObject{{"id", "t"}, {"timestamp", "2025-05-01T10:00:00Z"}, {"cwd", "/work/app/"}}, 7,
       "late | /work/app/ | \"\" | {\"cwd\":\"/work/app/\"} | 2025-05-01T10:00:00 | "
       "2025-05-01T10:00:01"},
      // The eleventh record is not looked at: the title comes from cwd.
      {"at-eleven",
       JsonObject{{"id", "t"}, {"timestamp", "2025-05-01T10:00:00Z"}, {"cwd", "/work/app/"}}, 8,
       "app | /work/app/ | \"\" | {\"cwd\":\"/work/app/\"} | 2025-05-01T10:00:00 | "
       "2025-05-01T10:00:01"},
      // No cwd: the rollout's folder names it; the header time does not parse.
      {"no-cwd",
       JsonObject{{"id", "t"}, {"timestamp", "soon"}, {"cli_version", nullptr}, {"cwd", nullptr}},
       8, "01 |  | null | {\"cwd\":null} | 2001-09-09T01:46:40 | 2025-05-01T10:00:01"},
      {"no-keys", JsonObject{{"id", "t"}}, 8,
       "01 |  | \"\" | {\"cwd\":\"\"} | 2001-09-09T01:46:40 | 2025-05-01T10:00:01"},
  };
  for (const Case& c : cases) {
    Store store;
    // Header and context are records one and two. Seven fillers then make "late" the tenth record,
    // the last one searched for a title, and eight make it the eleventh.
    std::vector<JsonValue> lines = {header(c.header_payload), kContext};
    for (std::size_t i = 0; i < c.fillers; ++i) lines.push_back(filler);
    lines.push_back(user_message("late"));
    const auto path = store.add("rollout-" + c.name + ".jsonl", lines);
    // One billion seconds after the Unix epoch is 2001-09-09T01:46:40. With the file time pinned
    // there, the cases whose header time is missing or does not parse have a known creation time.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::optional<TitleIndex> titles;
    RecordingSink sink;
    auto result = read_rollout(path, codex_roots_for_test(store.dir.path()), titles, sink.sink());
    // Checks both layers, the result and the optional inside it, before the double dereference
    // below.
    ASSERT_TRUE(result.has_value() && result->has_value()) << c.name;
    const Session& s = **result;
    // The first 19 characters of the time end at the seconds, which drops the fraction and the
    // offset.
    const std::string got =
        s.title + " | " + s.directory + " | " + quarlo::testing::compact(s.version) + " | " +
        quarlo::testing::compact(s.metadata) + " | " + s.created.iso_utc().substr(0, 19) + " | " +
        s.updated.iso_utc().substr(0, 19);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(sink.warnings.empty()) << c.name;
  }
}

TEST(CodexSessions, FindBySuffixThenByHeaderId) {
  Store store;
  several_rollouts(store);
  // A file whose name does not carry its id: found by the second pass.
  store.add("renamed.jsonl",
            {header(JsonObject{
                {"id", "eeee"}, {"timestamp", "2025-05-01T10:00:00Z"}, {"cwd", "/work/e"}})});
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;

  // The file name ends in "-aaaa.jsonl", so the first pass finds it. That pass does not read the
  // broken rollout, hence no failures.
  auto by_name = codex.find("aaaa", sink.sink());
  ASSERT_TRUE(by_name.has_value());
  ASSERT_TRUE(by_name->session.has_value());
  EXPECT_EQ(by_name->session->title, "Indexed title here");
  EXPECT_TRUE(by_name->failures.empty());

  // No file name ends in "-eeee.jsonl", so all files are read and the header id decides.
  auto by_header = codex.find("eeee", sink.sink());
  ASSERT_TRUE(by_header.has_value());
  ASSERT_TRUE(by_header->session.has_value());
  EXPECT_EQ(by_header->session->path.filename(), "renamed.jsonl");

  // Works although the header has no id, because the id taken from the file name equals the one
  // searched for.
  auto uuid = codex.find("0196a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", sink.sink());
  ASSERT_TRUE(uuid.has_value());
  EXPECT_TRUE(uuid->session.has_value());

  auto none = codex.find("zzzz", sink.sink());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->session.has_value());
  EXPECT_EQ(none->failures.size(), 1u);  // the broken header, met in the second pass
  // The broken line in the index stays silent in finds as well as in listings.
  EXPECT_TRUE(sink.warnings.empty());
}

TEST(CodexSessions, NoStoreListsNothing) {
  TempDir dir;
  // The folder is not created, so the listing has no store to walk under this home.
  Codex codex = provider_at(dir.path() / "absent");
  RecordingSink sink;
  auto found = codex.discover(7, sink.sink());
  ASSERT_TRUE(found.has_value());
  // A missing store is a successful listing with `found` unset, not an error.
  EXPECT_FALSE(found->found);
  EXPECT_TRUE(found->sessions.empty());
  auto roots = codex.search_roots();
  ASSERT_TRUE(roots.has_value());
  // Both candidate folders are named even though the first does not exist.
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].label, "CODEX_HOME/sessions");
  EXPECT_EQ((*roots)[0].path, dir.path() / "absent" / "sessions");
  EXPECT_EQ((*roots)[1].label, "local development fallback");
  // Without a resolved store the source root is the local fallback.
  EXPECT_EQ(codex.source_root(), std::filesystem::path("data/codex"));
}

TEST(CodexSessions, ResolvedHomeBecomesTheSourceRoot) {
  Store store;
  several_rollouts(store);
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  ASSERT_TRUE(codex.discover(100000, sink.sink()).has_value());
  // The listing changed the provider's roots: the source root is now the home itself, not its
  // sessions folder.
  EXPECT_EQ(codex.source_root(), store.dir.path());
}

TEST(CodexSessions, UnreadableTitleIndexWarnsOncePerListing) {
  Store store;
  several_rollouts(store);
  // A folder takes the place of the index file. It passes the existence check but cannot be read,
  // which is the case that warns; a missing index would be silent.
  std::filesystem::remove(store.dir.path() / "session_index.jsonl");
  std::filesystem::create_directories(store.dir.path() / "session_index.jsonl");
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  auto found = codex.discover(100000, sink.sink());
  ASSERT_TRUE(found.has_value());
  // Several rollouts need a title, but after the accepted warning the empty index counts as
  // loaded, so the load is not repeated.
  ASSERT_EQ(sink.lines().size(), 1u);
  // Searching backwards from position 0 can match just at the start, so this tests the prefix and
  // leaves the path after it open.
  EXPECT_EQ(
      sink.lines()[0].rfind("⚠️  Failed to load title cache: [Errno 21] Is a directory: ", 0),
      0u)
      << sink.lines()[0];
  // Listing goes on; titles come from the sessions themselves.
  EXPECT_EQ(by_id(found->sessions)["aaaa"].title, "Fix the login bug");
  // A second listing drops the cached index and tries again, which adds one more warning.
  ASSERT_TRUE(codex.discover(100000, sink.sink()).has_value());
  EXPECT_EQ(sink.lines().size(), 2u);
}

TEST(CodexSessions, SinkErrorFromTitleIndexFailsTheFile) {
  Store store;
  several_rollouts(store);
  std::filesystem::remove(store.dir.path() / "session_index.jsonl");
  std::filesystem::create_directories(store.dir.path() / "session_index.jsonl");
  std::optional<TitleIndex> titles;
  // Called directly, so the error comes back as the result of this file and not as an entry in a
  // listing's failures.
  auto result = read_rollout(store.sessions / "rollout-2025-05-01T10-00-00-aaaa.jsonl",
                             codex_roots_for_test(store.dir.path()), titles,
                             [](Warning) -> Status { return fail("stderr closed"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error()->text(), "stderr closed");
}

// A listing as lines: its sessions in order with every listed field, its
// failures in order, then the warnings in the order the sink got them.
std::vector<std::string> listing_lines(const Discovery& found,
                                       const std::vector<std::string>& said) {
  std::vector<std::string> lines;
  for (const Session& s : found.sessions) {
    // An unset project or message count is written as "-", so an unknown count differs from a
    // count of zero.
    lines.push_back("session " + s.id + " | " + s.title + " | " + s.path.string() + " | " +
                    s.directory + " | " + quarlo::testing::compact(s.version) + " | " + s.model +
                    " | " + s.project.value_or("-") + " | " +
                    (s.message_count ? std::to_string(*s.message_count) : "-") + " | " +
                    quarlo::testing::compact(s.metadata) + " | " + s.created.iso_utc() + " | " +
                    s.updated.iso_utc());
  }
  for (const SessionFailure& f : found.failures)
    lines.push_back("failure " + f.id + ": " + f.error->text());
  for (const std::string& line : said) lines.push_back("warning " + line);
  return lines;
}

// Keeps every warning line; the first `failing` deliveries fail, so the title
// index is loaded again by the next file that needs it.
struct FailingSink {
  std::size_t failing = 0;
  std::vector<std::string> lines;
  WarningSink sink() {
    // The returned sink points back at this object, which must stay in place and outlive it.
    return [this](Warning w) -> Status {
      lines.push_back(output::diagnostics::record_warning(w, Lang::en));
      // The line is stored before this check, so with `failing` at 2 the first and second
      // deliveries fail and the third is the first to succeed.
      if (lines.size() <= failing) return fail("stderr closed");
      return {};
    };
  }
};

TEST(CodexSessions, ConcurrentListingEqualsTheSerialOne) {
  Store store;
  several_rollouts(store);
  for (int i = 0; i < 40; ++i) {
    const std::string id = "id" + std::to_string(i);
    // The day runs from 10 to 24. Ids 15 apart, such as id1 and id16, share a creation time, so
    // the order of equal times is compared as well.
    const std::string time = "2025-05-" + std::to_string(10 + i % 15) + "T10:00:00Z";
    std::vector<JsonValue> lines = {
        header(JsonObject{{"id", id}, {"timestamp", time}, {"cwd", "/w/" + id}}), kContext,
        user_message("task " + id)};
    // Matches the six ids 3, 10, 17, 24, 31 and 38.
    if (i % 7 == 3)
      lines.push_back(
          JsonObject{{"payload", JsonObject{{"type", JsonArray{}}}}});  // fails after the index
    // Matches 5, 12, 19, 26 and 33, but the next line empties 26, so four of them fail.
    if (i % 7 == 5) lines = {header(7)};                                // fails before it
    if (i % 11 == 4) lines = {};                                        // no session
    store.add("rollout-2025-05-01T10-00-00-" + id + ".jsonl", lines);
  }
  // Sampling fails (a folder), the file time cannot be read (a dangling link).
  std::filesystem::create_symlink(store.dir.path(), store.sessions / "rollout-folder.jsonl");
  std::filesystem::create_symlink(store.dir.path() / "nowhere",
                                  store.sessions / "rollout-gone.jsonl");
  // Each load of the index warns once; the first two deliveries fail.
  std::filesystem::remove(store.dir.path() / "session_index.jsonl");
  std::filesystem::create_directories(store.dir.path() / "session_index.jsonl");

  // The serial listing: one rollout after the other through read_rollout.
  const files::SourceRoots roots = codex_roots_for_test(store.dir.path());
  // Listing may change the roots it is given, so it gets a copy and read_rollout keeps the
  // untouched record.
  files::SourceRoots walked = roots;
  auto listed = files::list_session_files(walked, {});
  ASSERT_TRUE(listed.has_value());
  // Shared by all files of the serial run, as the provider shares its own index within one
  // listing.
  std::optional<TitleIndex> titles;
  FailingSink serial_sink{2, {}};
  const WarningSink serial_warn = serial_sink.sink();
  auto serial = files::discover_sessions(*listed, 100000, [&](const std::filesystem::path& path) {
    return read_rollout(path, roots, titles, serial_warn);
  });
  ASSERT_TRUE(serial.has_value());
  const auto expected = listing_lines(*serial, serial_sink.lines);
  // Two refused warnings and the accepted third; from then on the empty index counts as loaded.
  ASSERT_EQ(serial_sink.lines.size(), 3u);
  // Six bad record types, four numeric headers, the broken header of the shared store, the two
  // links, and the two files whose index warning was refused make 15.
  ASSERT_EQ(serial->failures.size(), 15u);

  // Repeated because thread timing differs from run to run. Each run starts with a new provider
  // and a new sink, so it meets the same two refusals.
  for (int run = 0; run < 5; ++run) {
    Codex codex = provider_at(store.dir.path());
    FailingSink sink{2, {}};
    auto found = codex.discover(100000, sink.sink());
    ASSERT_TRUE(found.has_value());
    // Compares the order of sessions, failures and warnings too, so a result that depends on which
    // thread ends first would show.
    EXPECT_EQ(listing_lines(*found, sink.lines), expected) << "run " << run;
  }
}

TEST(CodexSessions, ReadOfAVanishedFileIsMissing) {
  Store store;
  several_rollouts(store);
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  auto found = codex.find("aaaa", sink.sink());
  ASSERT_TRUE(found.has_value() && found->session.has_value());
  // Removed between find and read, so the session still holds a path that was valid a moment ago.
  std::filesystem::remove(found->session->path);

  auto read = codex.read(*found->session, Lang::en, sink.sink());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(providers::error::kind(read.error()), "DiagnosticFileNotFoundError");
  // The summary, roots and next steps belong to ProviderError, so the check has to get past the
  // general error type.
  const auto* error = dynamic_cast<const ProviderError*>(read.error().get());
  ASSERT_NE(error, nullptr);
  const auto* diagnostic = error->as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "session source file is missing");
  // The summary has the same English text in both languages, unlike the first next step below.
  EXPECT_EQ(text_in(diagnostic->summary, Lang::zh), "session source file is missing");
  ASSERT_EQ(diagnostic->details.size(), 1u);
  EXPECT_EQ(diagnostic->details[0], "missing path: " + found->session->path.string());
  ASSERT_EQ(diagnostic->roots.size(), 2u);
  // Each root is written as its label, a colon and its path, in the order in which the provider
  // names them.
  EXPECT_EQ(diagnostic->roots[0],
            "CODEX_HOME/sessions: " + (store.dir.path() / "sessions").string());
  EXPECT_EQ(diagnostic->roots[1], "local development fallback: data/codex");
  ASSERT_EQ(diagnostic->next_steps.size(), 2u);
  EXPECT_EQ(text_in(diagnostic->next_steps[0], Lang::zh),
            "确认 Codex 会话文件仍在 `CODEX_HOME/sessions` 或本地开发数据目录。");
  EXPECT_EQ(text_in(diagnostic->next_steps[1], Lang::en),
            "Re-run `quarlo --list` to confirm the session id still exists.");
}

TEST(CodexSessions, ReadGivesTheTranscript) {
  Store store;
  several_rollouts(store);
  Codex codex = provider_at(store.dir.path());
  RecordingSink sink;
  auto found = codex.find("bbbb", sink.sink());
  ASSERT_TRUE(found.has_value() && found->session.has_value());
  auto data = codex.read(*found->session, Lang::en, sink.sink());
  ASSERT_TRUE(data.has_value()) << data.error()->text();
  EXPECT_EQ(data->id, "bbbb");
  EXPECT_EQ(data->title, "Add dark mode");
  EXPECT_EQ(quarlo::testing::compact(data->directory), R"("/work/beta")");
  // Developer context, the user's message, and the tool call.
  ASSERT_EQ(data->messages.size(), 3u);
  // The rollout stores the context with the role "user"; reading turns it into a developer
  // message, which is what lets the export drop it.
  EXPECT_EQ(data->messages[0].role, "developer");
  // The JSON export drops the developer message.
  const JsonValue payload = quarlo::testing::json_payload(codex, *data);
  EXPECT_EQ(payload.get("messages")->as_array()->size(), 2u);
}

}  // namespace
}  // namespace quarlo::providers::codex
