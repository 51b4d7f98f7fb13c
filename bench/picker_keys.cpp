// What one key costs the full-screen list prompt: the key applied, the
// screen drawn and turned into the bytes that go to the terminal, on lists
// of 50, 5,000 and 20,000 sessions grouped by day as the session picker
// shows them (a header over each group, a detail line under each entry), on
// a screen of 40 rows and 120 columns. `j` walks down the list (wrapping
// from the last entry to the first), End jumps from the first entry to the
// last, Home from the last to the first. A key should cost about the same on
// any length of list: each figure within 2x of the 50-session one. The
// median of the runs is shown, per key.
//
//   bench_picker_keys [runs] [keys]   (defaults 7 and 2000 keys per run)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/terminal/prompt_state.hpp"
#include "bench/process.hpp"
#include "bench/timing.hpp"

namespace {

using namespace quarlo;
using namespace quarlo::terminal;
using bench::Clock;

constexpr Size kScreen{40, 120};
constexpr std::size_t kGroups = 6;

std::vector<SelectItem> sessions(std::size_t count) {
  std::vector<SelectItem> items;
  const std::size_t per_group = (count + kGroups - 1) / kGroups;
  for (std::size_t i = 0; i < count; ++i) {
    SelectItem item;
    item.label = "2025-06-" + std::to_string(10 + i % 20) + " 14:0" + std::to_string(i % 10) +
                 "  Refactor the parser so that the session " + std::to_string(i) + " reads again";
    item.detail = "/home/bench/work/project-" + std::to_string(i % 37) + " · 42 messages";
    if (i % per_group == 0) {
      item.header = "[Group " + std::to_string(i / per_group) + "] (" + std::to_string(per_group) +
                    " sessions)";
    }
    items.push_back(std::move(item));
  }
  return items;
}

struct Prompt {
  std::vector<SelectItem> items;
  tui::ListState state;
  std::size_t bytes = 0;  // drawn, so the drawing cannot be left out

  explicit Prompt(std::size_t count) : items(sessions(count)) {
    state.marks.assign(items.size(), false);
    draw();
  }

  void draw() {
    bytes += tui::list_frame("Select sessions to export:", items, SelectMode::Multi, state, kScreen,
                             Lang::en)
                 .render()
                 .size();
  }

  // One key as the prompt takes it: applied, then the screen drawn.
  void press(const KeyEvent& key) {
    auto rows = []() -> Result<std::size_t> { return kScreen.rows; };
    if (!tui::list_key(state, key, SelectMode::Multi, items.size(), rows)) std::exit(1);
    draw();
  }
};

const KeyEvent kJ{.key = Key::Char, .ch = U'j'};
const KeyEvent kEnd{.key = Key::End};
const KeyEvent kHome{.key = Key::Home};

// Seconds per key of `keys` presses of `timed`, each after an untimed press
// of `before` (none when `before` is null).
double per_key(Prompt& prompt, const KeyEvent& timed, const KeyEvent* before, int keys) {
  double total = 0;
  for (int i = 0; i < keys; ++i) {
    if (before != nullptr) prompt.press(*before);
    const auto start = Clock::now();
    prompt.press(timed);
    total += bench::seconds_since(start);
  }
  return total / keys;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  const int keys = std::max(1, argc > 2 ? std::atoi(argv[2]) : 2000);
  const std::size_t counts[] = {50, 5000, 20000};
  struct Row {
    const char* name;
    const KeyEvent* timed;
    const KeyEvent* before;
  };
  const Row rows[] = {{"j", &kJ, nullptr}, {"End", &kEnd, &kHome}, {"Home", &kHome, &kEnd}};

  std::printf("%-6s", "key");
  for (std::size_t count : counts) std::printf(" %12zu sessions", count);
  std::printf("   slowest / 50\n");
  int failures = 0;
  for (const Row& row : rows) {
    std::vector<double> figures;
    for (std::size_t count : counts) {
      Prompt prompt(count);
      std::vector<double> times;
      for (int run = 0; run < runs; ++run) {
        times.push_back(per_key(prompt, *row.timed, row.before, keys));
      }
      figures.push_back(bench::median(times));
      if (prompt.bytes == 0) std::exit(1);
    }
    double slowest = 0;
    for (double f : figures) slowest = std::max(slowest, f);
    const bool ok = slowest <= 2 * figures[0];
    std::printf("%-6s", row.name);
    for (double f : figures) std::printf(" %12.4f ms/key    ", f * 1e3);
    std::printf("   %.2fx  %s\n", slowest / figures[0], ok ? "ok" : "FAILED (target: within 2x)");
    failures += ok ? 0 : 1;
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
