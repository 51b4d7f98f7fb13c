// JSON-lines reading throughput: builds a JsonValue per line through
// source_json::from_slice and compares it with simdjson's own DOM parse of
// the same lines. The input is about 100 MB of generated agent records (long
// texts with escapes and non-ASCII, nested objects, tool arguments as embedded
// JSON, many numbers), written to a temporary folder and read back.
//
// Usage: bench_json_reading [megabytes]   (default 100)

#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quarlo::JsonArray;
using quarlo::JsonNumber;
using quarlo::JsonObject;
using quarlo::JsonValue;

constexpr std::string_view kWords[] = {
    "the",
    "function",
    "returns",
    "error",
    "value",
    "file",
    "patch",
    "test",
    "build",
    "session",
    "index",
    "const",
    "std::string",
    "return",
    "if",
    "else",
    "résumé",
    "naïve",
    "日本語",
    "测试",
    "données",
    "Привет",
    "🙂",
    "—",
    "\"quoted\"",
    "path\\to\\file",
    "C:\\Users",
    "tab\there",
    "line\nbreak",
    "a<b>&c",
    "{\"json\": [1, 2]}",
    "λ→x",
    "ß",
    "中文字符",
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string text(std::size_t min_words, std::size_t max_words) {
    std::uniform_int_distribution<std::size_t> count(min_words, max_words);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string out;
    const std::size_t n = count(rng_);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += (i % 17 == 0) ? "\n" : " ";
      out += kWords[pick(rng_)];
    }
    return out;
  }

  std::int64_t integer(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }

  double real() { return std::uniform_real_distribution<double>(0, 1000)(rng_); }

  std::string timestamp() {
    return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", integer(1, 12), integer(1, 28),
                       integer(0, 23), integer(0, 59), integer(0, 59), integer(0, 999));
  }

  std::string id() { return fmt::format("{:016x}-{:08x}", rng_(), rng_() & 0xffffffff); }

  JsonValue usage() {
    return JsonObject{
        {"input_tokens", JsonValue(integer(0, 200000))},
        {"cached_input_tokens", JsonValue(integer(0, 100000))},
        {"output_tokens", JsonValue(integer(0, 20000))},
        {"reasoning_output_tokens", JsonValue(integer(0, 5000))},
        {"total_tokens", JsonValue(integer(0, 300000))},
        {"cost", JsonValue(JsonNumber::from_double(real() / 100))},
        {"rate_limits",
         JsonObject{{"primary",
                     JsonObject{{"used_percent", JsonValue(JsonNumber::from_double(real() / 10))},
                                {"window_minutes", JsonValue(integer(1, 10080))},
                                {"resets_in_seconds", JsonValue(integer(0, 99999))}}}}},
    };
  }

  JsonValue record() {
    const auto kind = integer(0, 9);
    JsonObject payload;
    if (kind < 4) {
      payload = JsonObject{
          {"type", "message"},
          {"role", kind < 2 ? "assistant" : "user"},
          {"content", JsonArray{JsonObject{{"type", kind < 2 ? "output_text" : "input_text"},
                                           {"text", text(40, 600)}}}},
      };
    } else if (kind < 7) {
      JsonObject args{{"cmd", JsonArray{"bash", "-lc", text(3, 20)}},
                      {"workdir", "/home/user/project/src"},
                      {"timeout_ms", JsonValue(integer(1000, 120000))}};
      payload = JsonObject{
          {"type", "function_call"},
          {"name", "shell"},
          {"call_id", id()},
          {"arguments", quarlo::testing::compact(args)},
      };
    } else if (kind < 9) {
      payload = JsonObject{
          {"type", "function_call_output"},
          {"call_id", id()},
          {"output",
           JsonObject{{"output", text(20, 400)},
                      {"metadata", JsonObject{{"exit_code", JsonValue(integer(0, 2))},
                                              {"duration_seconds",
                                               JsonValue(JsonNumber::from_double(real()))}}}}},
      };
    } else {
      payload = JsonObject{{"type", "token_count"}, {"info", usage()}};
    }
    return JsonObject{
        {"timestamp", timestamp()},
        {"type", kind < 9 ? "response_item" : "event_msg"},
        {"session_id", id()},
        {"payload", std::move(payload)},
        {"seq", JsonValue(integer(0, 1'000'000))},
    };
  }

 private:
  std::mt19937_64 rng_;
};

// Counts values so the work cannot be optimised away.
std::size_t count_values(const JsonValue& v) {
  std::size_t n = 1;
  if (const JsonArray* a = v.as_array()) {
    for (const auto& item : *a) n += count_values(item);
  } else if (const JsonObject* o = v.as_object()) {
    for (const auto& [k, item] : *o) n += count_values(item);
  }
  return n;
}

template <class F>
double best_seconds(int runs, F&& body) {
  double best = 1e100;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::size_t target = megabytes << 20;

  // The whole file in one padded buffer; lines are views into it, so every
  // line has readable bytes after it as simdjson requires.
  simdjson::padded_string data;
  {
    const quarlo::testing::TempDir dir;
    const auto file = dir / "sessions.jsonl";
    {
      Generator gen(42);
      std::ofstream out(file, std::ios::binary);
      std::size_t written = 0;
      std::string line;
      while (written < target) {
        line = quarlo::testing::compact(gen.record());
        line += '\n';
        out << line;
        written += line.size();
      }
    }
    if (simdjson::padded_string::load(file.string()).get(data)) {
      std::cerr << "cannot read " << file << "\n";
      return 1;
    }
  }

  std::vector<std::string_view> lines;
  const std::string_view all(data.data(), data.size());
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    if (end > start) lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  const double mb = static_cast<double>(all.size()) / (1 << 20);

  // Untimed: every line must read, and the values are counted once.
  std::size_t ours_values = 0;
  std::size_t failures = 0;
  for (auto line : lines) {
    auto v = quarlo::source_json::from_slice(line);
    if (!v) {
      ++failures;
      continue;
    }
    ours_values += count_values(*v);
  }

  // Timed: each line is read into a JsonValue and released, as a JSON-lines
  // reader does.
  std::size_t ours_objects = 0;
  auto run_ours = [&] {
    ours_objects = 0;
    for (auto line : lines) {
      auto v = quarlo::source_json::from_slice(line);
      ours_objects += v && v->is_object();
    }
  };
  // simdjson's DOM parse of the same lines, in its standard call (which
  // copies each line into its own padded buffer, as from_slice must since a
  // line comes without padding) and in place (possible here only because the
  // lines lie in one padded buffer).
  simdjson::dom::parser parser;
  std::size_t dom_elements = 0;
  auto run_dom = [&](bool copy) {
    dom_elements = 0;
    for (auto line : lines) {
      simdjson::dom::element doc;
      if (parser.parse(line.data(), line.size(), copy).get(doc)) {
        ++failures;
        continue;
      }
      dom_elements += doc.is_object();
    }
  };
  // The runs alternate so that a busy machine slows all alike; the best of
  // each is kept.
  double ours = 1e100;
  double dom = 1e100;
  double dom_in_place = 1e100;
  for (int round = 0; round < 7; ++round) {
    ours = std::min(ours, best_seconds(1, run_ours));
    dom = std::min(dom, best_seconds(1, [&] { run_dom(true); }));
    dom_in_place = std::min(dom_in_place, best_seconds(1, [&] { run_dom(false); }));
  }

  fmt::print("input: {:.1f} MB, {} lines, {} values, simdjson kernel: {}\n", mb, lines.size(),
             ours_values, simdjson::get_active_implementation()->name());
  fmt::print("JsonValue (source_json::from_slice): {:8.1f} MB/s\n", mb / ours);
  fmt::print("simdjson DOM parse:                   {:8.1f} MB/s\n", mb / dom);
  fmt::print("simdjson DOM parse, in place:         {:8.1f} MB/s\n", mb / dom_in_place);
  fmt::print("ratio (DOM speed / ours):             {:8.2f}x  (target: within 2x)\n", ours / dom);
  fmt::print("ratio (in-place DOM speed / ours):    {:8.2f}x\n", ours / dom_in_place);
  if (failures != 0 || dom_elements != lines.size() || ours_objects != lines.size()) {
    fmt::print("unexpected parse failures: {}\n", failures);
    return 1;
  }
  return 0;
}
