// Full read of one large Codex rollout: the transcript reader (records to
// messages, tool pairing, patch parsing, context rules, token totals) compared
// with the bare JSON-lines record loop over the same file, and the JSON
// export's enrichment of the result.
//
// Generates about 100 MB of rollout records in a temporary folder (user and
// assistant messages with non-ASCII text, reasoning summaries, shell calls
// with JSON arguments and long outputs, apply_patch calls, injected context,
// token counts), warms the page cache, then prints the best of three runs.
//
// Usage: bench_codex_read [megabytes]   (default 100)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/timing.hpp"
#include "core/providers/codex/provider.hpp"
#include "core/providers/jsonl.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/session_json.hpp"

namespace fs = std::filesystem;
using namespace quarlo;
using quarlo::bench::Clock;

namespace {

// Appends random words until the text holds at least `approx` bytes, not characters, so "测试"
// counts six. The longest entry is 10 bytes plus its space, so the result overshoots by 10 bytes
// at most; an `approx` of 0 gives an empty string.
std::string words(std::mt19937_64& rng, std::size_t approx) {
  // The entries with a quote, a tab or a line break need escapes once written as JSON strings, so
  // the timed parsers have escapes to decode as well as plain runs.
  static const char* const kWords[] = {
      "build", "the",  "provider",   "session",   "fix",        "naïve",
      "error", "file", "path",       "a",         "of",         "run",
      "测试",  "json", "\"quoted\"", "tab\there", "line\nbreak"};
  std::string text;
  while (text.size() < approx) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  return text;
}

// Reads `n` as milliseconds since midnight: 61005 becomes 2025-05-01T00:01:01.005Z. The hour wraps
// at 24, so 86400000 gives midnight of the same day again.
std::string stamp(std::uint64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "2025-05-01T%02llu:%02llu:%02llu.%03lluZ",
                static_cast<unsigned long long>(n / 3600000 % 24),
                static_cast<unsigned long long>(n / 60000 % 60),
                static_cast<unsigned long long>(n / 1000 % 60),
                static_cast<unsigned long long>(n % 1000));
  return buf;
}

// main puts this id in the file name, in the session's first record and in the find() call, so a
// change here reaches all three together.
constexpr const char* kId = "0196f0a1-2b3c-7d4e-8f5a-6b7c8d9e0f1a";
constexpr std::time_t kBegun = 1746057600;  // 2025-05-01T00:00:00Z

// One turn: context, question, reasoning, answer, shell call and output, a
// patch and its output, token counts; record n is stamped stamp(n).
std::string turn(std::mt19937_64& rng, std::uint64_t& n) {
  // Both ranges are text sizes in bytes: `small` for messages and reasoning, `large` for the shell
  // output.
  std::uniform_int_distribution<std::size_t> small(40, 400);
  std::uniform_int_distribution<std::size_t> large(500, 6000);
  testing::CodexRollout out(kId, kBegun);
  // Stamps each record with the current `n` and then advances it. `n` belongs to the caller, so
  // the stamps keep rising by 1 ms from one turn to the next.
  auto next = [&]() -> testing::CodexRollout& { return out.at(stamp(n++)); };
  next().message("user",
                 "<environment_context>\n  <cwd>/work/app</cwd>\n  <shell>zsh</shell>\n"
                 "</environment_context>");
  next().message("user", words(rng, small(rng)));
  next().item(JsonObject{{"type", "reasoning"},
                         {"summary", JsonArray{JsonObject{{"type", "summary_text"},
                                                          {"text", words(rng, small(rng))}}}},
                         {"encrypted_content", "gAAAAB"}});
  next().message("assistant", words(rng, small(rng)));
  // Taken once and kept, because each later next() moves `n`. In the first turn `n` starts at 1
  // and four records have passed, so the call and its output share "call_5"; the patch pair below
  // gets "call_p7".
  const std::string call = "call_" + std::to_string(n);
  // Turned into text first and then stored as a string value, so the record carries JSON inside
  // JSON and its quotes are escaped twice over.
  const std::string arguments = quarlo::testing::compact(JsonValue(
      JsonObject{{"cmd", JsonValue(words(rng, 30))}, {"workdir", JsonValue("/work/app")}}));
  next().item(JsonObject{{"type", "function_call"},
                         {"name", "exec_command"},
                         {"arguments", arguments},
                         {"call_id", call}});
  next().item(JsonObject{
      {"type", "function_call_output"}, {"call_id", call}, {"output", words(rng, large(rng))}});
  std::string patch = "*** Begin Patch\n*** Update File: src/app.js\n@@ function main() {\n";
  for (int i = 0; i < 20; ++i) {
    // The prefix cycles through removed, added and context: i = 0 to 19 gives 7 of '-', 7 of '+'
    // and 6 of ' '.
    patch += i % 3 == 0 ? '-' : i % 3 == 1 ? '+' : ' ';
    patch += words(rng, 40);
    patch += '\n';
  }
  patch += "*** End Patch\n";
  const std::string patch_call = "call_p" + std::to_string(n);
  next().item(JsonObject{{"type", "custom_tool_call"},
                         {"name", "apply_patch"},
                         {"input", patch},
                         {"call_id", patch_call}});
  next().item(JsonObject{
      {"type", "custom_tool_call_output"},
      {"call_id", patch_call},
      {"output",
       R"({"output":"Success. Updated the following files:\nM src/app.js\n","metadata":{"exit_code":0}})"}});
  next().record(
      "event_msg",
      JsonObject{{"type", "token_count"},
                 {"info", JsonObject{{"total_token_usage", JsonObject{{"input_tokens", 12000},
                                                                      {"output_tokens", 340}}}}}});
  // The builder is local to the call, so only this turn's records are returned and memory does not
  // grow with the size of the file.
  return out.text();
}

using quarlo::bench::best_of_three;
using quarlo::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0; the loop below then adds no turns and the rollout holds
  // only its opening record.
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const testing::TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path file = home / "sessions" / "2025" / "05" / "01" /
                        ("rollout-2025-05-01T00-00-00-" + std::string(kId) + ".jsonl");
  fs::create_directories(file.parent_path());
  {
    // The fixed seed makes repeated runs of the same build generate the same records, so their
    // timings can be compared.
    std::mt19937_64 rng(7);
    std::uint64_t n = 0;
    // The enclosing block closes the stream, which flushes it, before the size is taken and the
    // file is read.
    std::ofstream out(file, std::ios::binary);
    // The session's opening record uses stamp 0, so the first turn starts with `n` at 1.
    out << testing::CodexRollout(kId, kBegun)
               .at(stamp(n++))
               .meta("/work/app", {{"cli_version", "0.36.0"}, {"model_provider", "openai"}})
               .text();
    std::uint64_t written = 0;
    // Whole turns are written, so the file ends up to one turn past the target. A megabyte is
    // 1,000,000 bytes here and in `mb` below.
    while (written < megabytes * 1'000'000) {
      const std::string chunk = turn(rng, n);
      out << chunk;
      written += chunk.size();
    }
  }
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  std::string warm = "cat '";
  warm.append(file.string()).append("' > /dev/null");
  // One full read beforehand, so the first timed run does not pay for disk access that the later
  // ones avoid.
  if (std::system(warm.c_str()) != 0) return 1;

  // The resolver returns the temporary folder whatever the environment holds, so a real Codex home
  // on the machine is not consulted.
  providers::codex::Codex codex(
      providers::files::SourceRoots::make("sessions", "data/codex", "CODEX_HOME/sessions",
                                          [home]() -> Result<fs::path> { return home; }));
  const WarningSink sink = [](Warning) -> Status { return {}; };
  // An error and a lookup without a match are separate outcomes; either one ends the benchmark
  // before any timing.
  auto found = codex.find(kId, sink);
  if (!found || !found->session) return 1;
  const Session session = *found->session;

  std::uint64_t records = 0;
  const double loop = best_of_three([&] {
    // Reset on each run, since the body is repeated; without it the printed count would add up the
    // records of all runs.
    records = 0;
    return providers::jsonl::for_each_record(file, sink,
                                             [&](JsonObject&, std::uint64_t) {
                                               ++records;
                                               return Status{};
                                             })
        .has_value();
  });
  std::size_t messages = 0;
  SessionData data;
  const double read = best_of_three([&] {
    auto result = codex.read(session, Lang::en, sink);
    if (!result) return false;
    messages = result->messages.size();
    // Keeps the last conversion for the JSON step below, which therefore has to come after this
    // measurement.
    data = std::move(*result);
    return true;
  });
  const double enrich =
      best_of_three([&] { return !quarlo::testing::json_payload(codex, data).is_null(); });

  std::printf("rollout: %.1f MB, %llu records, %zu messages\n", mb,
              static_cast<unsigned long long>(records), messages);
  // Throughput from the best run: 100 MB in 0.5 s prints 200.0 MB/s.
  std::printf("JSON-lines record loop (for_each_record): %8.1f MB/s (%.3f s)\n", mb / loop, loop);
  std::printf("Codex read (conversion):                  %8.1f MB/s (%.3f s)\n", mb / read, read);
  std::printf("JSON document (enrichment, written, read): %7.3f s\n", enrich);
  // The cost of conversion relative to the bare loop: 0.9 s against 0.3 s prints 3.00.
  std::printf("read / record loop:                       %8.2f\n", read / loop);
  return 0;
}
