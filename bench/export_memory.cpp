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
#include "tests/support/time_text.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {
    "refactor", "parser",  "cache",   "thread",  "index",    "module",  "config", "test",
    "failing",  "build",   "release", "branch",  "merge",    "review",  "docs",   "schema",
    "query",    "latency", "memory",  "handler", "request",  "timeout", "retry",  "logging",
    "größe",    "测试",    "naïve",   "résumé",  "rollback", "feature", "option", "render",
};

// `count` words; escaped line breaks now and then, as JSON text.
std::string words(unsigned& seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i > 0) out += (seed >> 8) % 13 == 0 ? "\\n" : " ";
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// One turn of the conversation at `stamp` as rollout lines.
std::string turn(unsigned& seed, int n, const std::string& stamp) {
  const std::string head = R"({"timestamp":")" + stamp + R"(","type":)";
  const std::string call = "call_" + std::to_string(n);
  std::string out;
  out +=
      head +
      R"("response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
      words(seed, 80) + "\"}]}}\n";
  out +=
      head +
      R"("response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":")" +
      words(seed, 60) + R"("}],"content":null,"encrypted_content":"gAAAAB"}})" + "\n";
  out +=
      head +
      R"("response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"rg -n handler src\",\"workdir\":\"/home/bench/work\"}","call_id":")" +
      call + "\"}}\n";
  out += head + R"("response_item","payload":{"type":"function_call_output","call_id":")" + call +
         R"(","output":")" + words(seed, 400) + "\"}}\n";
  out +=
      head +
      R"("response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"p)" +
      call +
      R"(","name":"apply_patch","input":"*** Begin Patch\n*** Update File: src/cli.js\n@@ const commands = {\n-  add: addTodo,\n+  add: addTodo, // )" +
      words(seed, 8) + R"(\n*** End Patch\n"}})" + "\n";
  out +=
      head + R"("response_item","payload":{"type":"custom_tool_call_output","call_id":"p)" + call +
      R"(","output":"{\"output\":\"Success. Updated the following files:\\nM src/cli.js\\n\",\"metadata\":{\"exit_code\":0}}"}})" +
      "\n";
  out +=
      head +
      R"("event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
      std::to_string(1000 + n) + R"(,"cached_input_tokens":0,"output_tokens":)" +
      std::to_string(100 + n) + R"(,"total_tokens":)" + std::to_string(1100 + 2 * n) + "}}}}\n";
  out +=
      head +
      R"("response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
      words(seed, 150) + "\"}]}}\n";
  return out;
}

// Writes the session under `home` and returns its id.
std::string generate(const fs::path& home, std::size_t bytes) {
  const std::string id = "0195b3c2-7a10-7f21-9c3e-4d5a6b7c8d91";
  const std::time_t t = std::time(nullptr) - 3600;
  const std::string stamp = quarlo::testing::utc(t, "%Y-%m-%dT%H:%M:%S.000Z");
  const fs::path file =
      home / ".codex/sessions" / quarlo::testing::utc(t, "%Y/%m/%d") /
      ("rollout-" + quarlo::testing::utc(t, "%Y-%m-%dT%H-%M-%S") + "-" + id + ".jsonl");
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << R"({"timestamp":")" << stamp << R"(","type":"session_meta","payload":{"id":")" << id
      << R"(","timestamp":")" << stamp
      << R"(","cwd":"/home/bench/work","originator":"codex_cli_rs","cli_version":"0.38.0"}})"
      << "\n";
  out << R"({"timestamp":")" << stamp
      << R"(","type":"turn_context","payload":{"cwd":"/home/bench/work","model":"gpt-5-codex"}})"
      << "\n";
  unsigned seed = 7;
  std::size_t written = 0;
  for (int n = 0; written < bytes; ++n) {
    const std::string lines = turn(seed, n, stamp);
    out << lines;
    written += lines.size();
  }
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::string program = argc > 2 ? argv[2] : QUARLO_BINARY;
  char pattern[] = "/tmp/quarlo-bench-export-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = pattern;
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
  fs::remove_all(home);
  return failed == 0 ? 0 : 1;
}
