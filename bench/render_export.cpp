// Throughput of the session writers on a generated session of about 50 MB:
// the Markdown transcript (in memory and as an export file), the JSON export
// and the raw copy. Figures are bytes of output per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/output/export.hpp"
#include "core/output/render_transcript.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarlo;

// 50 MiB, that is 52,428,800 bytes. It bounds both the text put into the generated session and the
// size of the source file for the raw copy. The MB counters divide by 1e6 instead, so a file of
// exactly this size shows as 52.4.
constexpr std::size_t kTargetBytes = 50u << 20;

// Stands in for a real agent's provider: it holds only a source root and finds no sessions. Since
// `read` returns an error, the Markdown and JSON benchmarks hand their session data to
// SessionExport directly.
class BenchProvider final : public Provider {
 public:
  explicit BenchProvider(fs::path root) : root_(std::move(root)) {}
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
    return fail("not used");
  }
  const fs::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }

 private:
  fs::path root_;
};

// Prose with some non-ASCII text, tabs and the odd control character.
std::string paragraph(std::size_t seed, std::size_t size) {
  // The size in `paragraph` counts bytes, not characters. Words are appended whole, so no UTF-8
  // sequence is cut, and the result can pass `size` by up to 8 bytes.
  static const std::string words[] = {"refactor", "the",  "parser", "so",      "that",
                                      "größe",    "测试", "works",  "again\t", "\r\n"};
  std::string out;
  for (std::size_t i = seed; out.size() < size; ++i) {
    // 7 and 10 share no factor, so ten steps visit all ten words; seed 0 takes indexes 0, 7, 4, 1,
    // 8, 5, 2, 9, 6, 3. Seeds that differ by a multiple of 10 give the same text. Changing the
    // number of words to a multiple of 7 would repeat a single word.
    out += words[(i * 7) % std::size(words)];
    out += ' ';
  }
  return out;
}

struct Fixture {
  quarlo::testing::TempDir tmp;
  // Initialised from `tmp`, so it must stay declared after it.
  fs::path dir = tmp.path();
  fs::path source_root;
  SessionData data;
  Session session;
  std::size_t text_bytes = 0;

  Fixture() {
    source_root = dir / "src";
    fs::create_directories(source_root);
    session.id = "bench-session";
    data.id = session.id;
    data.title = "Generated benchmark session";
    // A user message adds about 600 bytes and an assistant message about 2,900 (1,800 + 400 +
    // 700), so a pair adds 3,500 and the target is reached after roughly 30,000 messages.
    for (std::size_t i = 0; text_bytes < kTargetBytes; ++i) {
      const bool user = i % 2 == 0;
      std::vector<Part> parts;
      std::string text = paragraph(i, user ? 600 : 1800);
      // Counted before the move below, after which the string's size can't be relied on.
      text_bytes += text.size();
      parts.push_back(Part::text(std::move(text), static_cast<std::int64_t>(i)));
      if (!user) {
        std::string reasoning = paragraph(i + 3, 400);
        text_bytes += reasoning.size();
        parts.push_back(Part::reasoning(std::move(reasoning), static_cast<std::int64_t>(i)));
        JsonObject state{{"input", JsonObject{{"command", "cargo test"}}},
                         {"output", paragraph(i + 5, 700)}};
        parts.push_back(Part::tool("bash", fmt::format("call-{}", i), JsonValue(std::move(state)),
                                   static_cast<std::int64_t>(i)));
        // The nominal size of the tool output, which was built in place; the real one is at most 8
        // bytes more.
        text_bytes += 700;
      }
      data.messages.push_back(Message::make(fmt::format("m{}", i), user ? "user" : "assistant",
                                            static_cast<std::int64_t>(i), std::move(parts)));
    }
  }
};

// Built on the first call and shared by the benchmarks. Each calls it ahead of its timing loop, so
// generating the session stays out of the figures.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Counts what would be written, so the transcript's own cost shows apart
// from the disk.
class CountingSink final : public io::Sink {
 public:
  Status put(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  std::size_t count = 0;
};

void BM_TranscriptStreamed(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (!output::render::write_transcript(sink, "codex://bench-session", f.data)) {
      state.SkipWithError("transcript failed");
    }
    bytes = sink.count;
  }
  // `bytes` is the output of one iteration, so the total is that times the iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void export_format(benchmark::State& state, OutputFormat format) {
  Fixture& f = fixture();
  BenchProvider provider(f.source_root);
  // Holds an empty optional, not an error: there is no raw source file, and the content comes from
  // `f.data`.
  const Result<std::optional<fs::path>> raw = std::optional<fs::path>();
  const SessionExport item{provider, f.session, "codex://bench-session", raw, &f.data};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto path = item.write(format, f.dir / "out", std::nullopt);
    if (!path) {
      state.SkipWithError(path.error()->text().c_str());
      break;
    }
    bytes = fs::file_size(*path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_MarkdownExport(benchmark::State& state) { export_format(state, OutputFormat::markdown); }
void BM_JsonExport(benchmark::State& state) { export_format(state, OutputFormat::json); }

void BM_RawCopy(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path source = f.dir / "source.jsonl";
  {
    std::ofstream out(source, std::ios::binary);
    // If the file can't be written, `tellp` gives -1, which becomes the largest `size_t` and ends
    // the loop.
    for (std::size_t i = 0; static_cast<std::size_t>(out.tellp()) < kTargetBytes; ++i) {
      out << "{\"line\":" << i << ",\"text\":\"" << paragraph(i, 1000) << "\"}\n";
    }
  }
  // The block above has closed the stream by now, so the file is fully flushed before its size is
  // taken and it is copied.
  BenchProvider provider(f.source_root);
  const Result<std::optional<fs::path>> raw = std::optional<fs::path>(source);
  // The reverse of `export_format`: a source path and no session data.
  const SessionExport item{provider, f.session, "codex://bench-session", raw, nullptr};
  const auto bytes = fs::file_size(source);
  for (auto _ : state) {
    auto path = item.write(OutputFormat::raw, f.dir / "out", std::nullopt);
    if (!path) {
      state.SkipWithError(path.error()->text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Wall time is the basis of the rates here, so waiting on the disk counts, which CPU time would
// leave out.
BENCHMARK(BM_TranscriptStreamed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MarkdownExport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_JsonExport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
