// Peak memory of exporting one big session: generates a Codex session file of
// about 200 MB (user and assistant texts, reasoning, shell calls with their
// outputs, patches, token counts) and runs the built program once per format
// (`quarlo codex://<id> --format <f> --output <dir>`), printing the child's
// peak resident memory next to the session file's size.
//
//   bench_export_memory [megabytes] [program]
//
// `program` defaults to the quarlo built beside this benchmark; another build
// (an older one, say) can be measured on the same session.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/process.hpp"
#include "tests/support/session_files.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {
    "refactor", "parser",  "cache",   "thread",  "index",    "module",  "config", "test",
    "failing",  "build",   "release", "branch",  "merge",    "review",  "docs",   "schema",
    "query",    "latency", "memory",  "handler", "request",  "timeout", "retry",  "logging",
    "größe",    "测试",    "naïve",   "résumé",  "rollback", "feature", "option", "render",
};

const std::string kId = "0195b3c2-7a10-7f21-9c3e-4d5a6b7c8d91";

// `count` words; line breaks now and then.
std::string words(unsigned& seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i > 0) out += (seed >> 8) % 13 == 0 ? "\n" : " ";
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// One turn of the conversation at `t` as rollout lines.
std::string turn(unsigned& seed, int n, std::time_t t) {
  using quarlo::JsonArray;
  using quarlo::JsonObject;
  const std::string call = "call_" + std::to_string(n);
  quarlo::testing::CodexRollout out(kId, t);
  out.message("user", words(seed, 80));
  out.item(JsonObject{
      {"type", "reasoning"},
      {"summary", JsonArray{JsonObject{{"type", "summary_text"}, {"text", words(seed, 60)}}}},
      {"content", nullptr},
      {"encrypted_content", "gAAAAB"}});
  out.item(JsonObject{{"type", "function_call"},
                      {"name", "exec_command"},
                      {"arguments", R"({"cmd":"rg -n handler src","workdir":"/home/bench/work"})"},
                      {"call_id", call}});
  out.item(JsonObject{
      {"type", "function_call_output"}, {"call_id", call}, {"output", words(seed, 400)}});
  out.item(JsonObject{{"type", "custom_tool_call"},
                      {"status", "completed"},
                      {"call_id", "p" + call},
                      {"name", "apply_patch"},
                      {"input",
                       "*** Begin Patch\n*** Update File: src/cli.js\n@@ const commands = {\n"
                       "-  add: addTodo,\n+  add: addTodo, // " +
                           words(seed, 8) + "\n*** End Patch\n"}});
  out.item(JsonObject{
      {"type", "custom_tool_call_output"},
      {"call_id", "p" + call},
      {"output",
       R"({"output":"Success. Updated the following files:\nM src/cli.js\n","metadata":{"exit_code":0}})"}});
  out.record(
      "event_msg",
      JsonObject{
          {"type", "token_count"},
          {"info", JsonObject{{"total_token_usage", JsonObject{{"input_tokens", 1000 + n},
                                                               {"cached_input_tokens", 0},
                                                               {"output_tokens", 100 + n},
                                                               {"total_tokens", 1100 + 2 * n}}}}}});
  out.message("assistant", words(seed, 150));
  return out.text();
}

// Writes the session under `home` and returns its id.
std::string generate(const fs::path& home, std::size_t bytes) {
  const std::time_t t = std::time(nullptr) - 3600;
  const fs::path file =
      quarlo::testing::CodexRollout(kId, t)
          .meta("/home/bench/work", {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
          .turn_context("/home/bench/work", "gpt-5-codex")
          .write_under(home);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  unsigned seed = 7;
  std::size_t written = 0;
  for (int n = 0; written < bytes; ++n) {
    const std::string lines = turn(seed, n, t);
    out << lines;
    written += lines.size();
  }
  return kId;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::string program = argc > 2 ? argv[2] : QUARLO_BINARY;
  const quarlo::testing::TempDir tmp;
  const fs::path home = tmp.path();
  const std::string id = generate(home, megabytes << 20);
  std::uintmax_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home / ".codex")) {
    if (entry.is_regular_file()) size = entry.file_size();
  }
  const double size_mb = static_cast<double>(size) / (1 << 20);
  std::printf("session file: %.1f MB\n", size_mb);

  int failed = 0;
  for (const char* format : {"json", "markdown", "raw"}) {
    const fs::path out = home / "out";
    const auto r = quarlo::bench::timed(
        {program, "codex://" + id, "--format", format, "--output", out.string()}, home);
    std::uintmax_t written = 0;
    std::error_code missing;  // a failed run may have written nothing
    for (const auto& entry : fs::recursive_directory_iterator(out, missing)) {
      if (entry.is_regular_file()) written += entry.file_size();
    }
    fs::remove_all(out);
    const double peak_mb = r ? static_cast<double>(r->peak_kb) / 1024 : 0;
    std::printf("%-9s %s  %7.2f s  peak %7.1f MB  (%.2fx the session)  file %7.1f MB\n", format,
                r ? "ok    " : "FAILED", r ? r->seconds : 0, peak_mb, peak_mb / size_mb,
                static_cast<double>(written) / (1 << 20));
    failed += r ? 0 : 1;
  }
  return failed == 0 ? 0 : 1;
}
