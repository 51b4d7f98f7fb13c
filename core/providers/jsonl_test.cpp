/*
 * Exercises the JSON-lines reader: parsing one line, sampling the start and end of a file, and
 * walking a file record by record. The tests write numbered records such as {"n":1} to a temporary
 * folder and compare the numbers that come back, so a lost, repeated or reordered record shows up
 * as a different list. Most loop tests go through run_loop, which gathers records, line numbers,
 * warnings and the final status in one value.
 */
#include "core/providers/jsonl.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>

#include "core/source_json/reader.hpp"
#include "tests/support/failing_allocator.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::jsonl {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

std::string record(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

// Gives nothing for an absent record, a missing "n" or an "n" that is not a number, so one
// comparison checks both that a record exists and which one it is.
std::optional<std::int64_t> number_of(const std::optional<JsonObject>& object) {
  if (!object) return std::nullopt;
  const JsonValue* n = object->find("n");
  if (n == nullptr || n->as_number() == nullptr) return std::nullopt;
  return n->as_number()->as_int64();
}

std::vector<std::int64_t> numbers(const std::vector<JsonObject>& records) {
  std::vector<std::int64_t> out;
  for (const auto& r : records) out.push_back(number_of(r).value_or(-1));
  return out;
}

// `content` padded with a filler line of spaces inside a record so that the
// file is exactly `size` bytes; the filler line is the first line.
std::string padded(std::size_t size, const std::string& rest) {
  const std::string open = "{\"pad\":\"";
  const std::string close = "\"}\n";
  // The wrapper takes 8 + 3 = 11 bytes, so padded(300'000, "") holds 299,989 filler characters.
  // The subtraction is unsigned: size must be at least rest.size() + 11, or it wraps round to a
  // huge length.
  const std::size_t fill = size - rest.size() - open.size() - close.size();
  return open + std::string(fill, 'x') + close + rest;
}

TEST(ParseRecord, OnlyObjectsAreRecords) {
  struct Case {
    std::string line;
    bool record;
  };
  // Line endings and surrounding spaces are allowed, but the value must be one whole object, with
  // nothing after its closing brace. NaN is accepted although standard JSON has no such number.
  const Case cases[] = {
      {"{\"a\":1}", true},
      {"{\"a\":1}\r\n", true},
      {"  {\"a\":1}  \n", true},
      {"[1,2]\n", false},
      {"3\n", false},
      {"\"text\"\n", false},
      {"null\n", false},
      {"\xEF\xBB\xBF{\"a\":1}\n", false},  // a byte-order mark is no JSON space
      {"{\"a\":\n", false},
      {"{\"a\":1} x\n", false},
      {"{\"a\":NaN}\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record(c.line).has_value(), c.record) << c.line;
}

TEST(Sample, WholeFileKeepsEveryRecord) {
  TempDir tmp;
  write_file(tmp / "a.jsonl", "\n{broken\n" + record(1) + "\n" + record(2));
  auto s = sample(tmp / "a.jsonl", 20);
  ASSERT_TRUE(s);
  // A file read whole reports no separate last record, since its records already reach the end.
  EXPECT_TRUE(s->complete);
  EXPECT_FALSE(s->first);  // the first non-blank line is malformed
  EXPECT_EQ(numbers(s->records), (std::vector<std::int64_t>{1, 2}));  // last one without LF
  EXPECT_FALSE(s->last);
}

TEST(Sample, SwitchesToWindowsAboveTheWholeFileLimit) {
  TempDir tmp;
  const std::string rest = record(1) + "\n" + record(2) + "\n";
  // The two records take 16 bytes and the wrapper 11, so the exact file has 262,117 filler
  // characters and the other one more. That single byte decides whether the file is read whole.
  write_file(tmp / "exact.jsonl", padded(kWholeFileLimit, rest));
  write_file(tmp / "over.jsonl", padded(kWholeFileLimit + 1, rest));
  ASSERT_EQ(fs::file_size(tmp / "exact.jsonl"), 262'144u);
  ASSERT_EQ(fs::file_size(tmp / "over.jsonl"), 262'145u);

  auto exact = sample(tmp / "exact.jsonl", 10);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->complete);
  EXPECT_FALSE(exact->last);
  EXPECT_EQ(exact->records.size(), 3u);

  auto over = sample(tmp / "over.jsonl", 10);
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->complete);
  // The filler line is longer than the head window: an empty first record.
  ASSERT_TRUE(over->first);
  EXPECT_TRUE(over->first->empty());
  EXPECT_TRUE(over->records.empty());
  EXPECT_EQ(number_of(over->last), 2);
}

TEST(Sample, HeadLinesCountBlankLines) {
  TempDir tmp;
  // These three blank lines use up three of the ten head lines asked for, which leaves seven for
  // records 1 to 7. The filler further on lifts the file above the whole-file limit, so that
  // windows are used.
  std::string text = "\n  \n\t\n";
  for (int i = 1; i <= 30; ++i) text += record(i) + "\n";
  write_file(tmp / "a.jsonl", text + padded(300'000, record(99) + "\n"));
  auto s = sample(tmp / "a.jsonl", 10);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->complete);
  EXPECT_EQ(number_of(s->first), 1);
  EXPECT_EQ(numbers(s->records), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(number_of(s->last), 99);
}

TEST(Sample, TailUsesOnlyFinishedLines) {
  TempDir tmp;
  const std::string big = padded(300'000, "");
  // Unfinished last line: the last line ending in a line feed wins.
  write_file(tmp / "unfinished.jsonl", big + record(1) + "\n" + record(2) + "\n{\"n\":3");
  EXPECT_EQ(number_of(sample(tmp / "unfinished.jsonl", 10)->last), 2);
  // That line malformed: no earlier line is tried.
  write_file(tmp / "malformed.jsonl", big + record(1) + "\n{oops\n" + record(3));
  EXPECT_FALSE(sample(tmp / "malformed.jsonl", 10)->last);
  // Trailing blank lines are passed over.
  write_file(tmp / "blank.jsonl", big + record(1) + "\n\n  \n");
  EXPECT_EQ(number_of(sample(tmp / "blank.jsonl", 10)->last), 1);
  // A tail holding a single line feed: nothing.
  write_file(tmp / "single.jsonl",
             padded(300'000, std::string(30'000, ' ') + "\n" + std::string(40'000, ' ')));
  EXPECT_FALSE(sample(tmp / "single.jsonl", 10)->last);
}

TEST(LastRecord, LooksBetweenTheFirstAndLastLineFeed) {
  // The tail starts in the middle of a line, as a window cut at a byte offset can. Its first line
  // feed is at index 5; the search runs from there to the last line feed, so neither the cut head
  // nor the unfinished record 3 is considered.
  const std::string tail = "t\":1}\n" + record(1) + "\n" + record(2) + "\n{\"n\":3";
  EXPECT_EQ(number_of(last_record(tail, tail.find('\n'))), 2);
  EXPECT_FALSE(last_record("cut\n", 3));
  EXPECT_FALSE(last_record("cut\n  \n", 3));
}

TEST(Sample, OpenFailuresAreFileErrors) {
  TempDir tmp;
  auto missing = sample(tmp / "none.jsonl", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->kind(), "FileNotFoundError");
  auto folder = sample(tmp.path(), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error()->kind(), "IsADirectoryError");
}

struct Loop {
  std::vector<std::int64_t> numbers;
  std::vector<std::uint64_t> line_numbers;
  std::vector<Warning> warnings;
  Status status;
};

Loop run_loop(const fs::path& path) {
  Loop loop;
  WarningSink sink = [&](Warning w) -> Status {
    loop.warnings.push_back(std::move(w));
    return {};
  };
  loop.status = for_each_record(path, sink, [&](JsonObject& r, std::uint64_t line) -> Status {
    loop.numbers.push_back(number_of(r).value_or(-1));
    loop.line_numbers.push_back(line);
    return {};
  });
  return loop;
}

// Returns null unless there was exactly one warning and it is of this kind. The pointer reaches
// into loop.warnings, so it is valid only while that loop lives unchanged.
const Warning::JsonlRecordsSkipped* skipped(const Loop& loop) {
  if (loop.warnings.size() != 1) return nullptr;
  return std::get_if<Warning::JsonlRecordsSkipped>(&loop.warnings[0].value);
}

TEST(ForEachRecord, CountsMalformedLinesAndKeepsTheFirstFive) {
  TempDir tmp;
  // Lines 2, 3, 5, 6, 7, 8 and 11 malformed; line 4 blank.
  const std::string lines[] = {record(1), "[1]",  "x",       "   ",      "{",    "7",
                               "\"s\"",   "null", record(9), record(10), "{bad", record(12)};
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  write_file(tmp / "a.jsonl", text);
  auto loop = run_loop(tmp / "a.jsonl");
  ASSERT_TRUE(loop.status);
  EXPECT_EQ(loop.numbers, (std::vector<std::int64_t>{1, 9, 10, 12}));
  EXPECT_EQ(loop.line_numbers, (std::vector<std::uint64_t>{1, 9, 10, 12}));
  const auto* warning = skipped(loop);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->path, tmp / "a.jsonl");
  EXPECT_EQ(warning->count, 7u);
  EXPECT_EQ(warning->lines, (std::vector<std::uint64_t>{2, 3, 5, 6, 7}));
}

TEST(ForEachRecord, LineEndings) {
  TempDir tmp;
  struct Case {
    std::string text;
    std::vector<std::int64_t> numbers;
    std::uint64_t malformed;  // 0: no warning
  };
  const Case cases[] = {
      {record(1) + "\r\n" + record(2) + "\r\n", {1, 2}, 0},
      {record(1) + "\n{\"n\":2", {1}, 0},         // cut last line: ignored
      {record(1) + "\n" + record(2), {1, 2}, 0},  // a whole last line is used
      {record(1) + "\n{\"n\":\r", {1}, 1},        // ends in CR: finished
      {"\xEF\xBB\xBF" + record(1) + "\n" + record(2) + "\n", {2}, 1},
      {"", {}, 0},
      {"\n\n\n", {}, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto path = tmp / ("case" + std::to_string(i++) + ".jsonl");
    write_file(path, c.text);
    auto loop = run_loop(path);
    ASSERT_TRUE(loop.status) << c.text;
    EXPECT_EQ(loop.numbers, c.numbers) << c.text;
    if (c.malformed == 0) {
      EXPECT_TRUE(loop.warnings.empty()) << c.text;
    } else {
      ASSERT_NE(skipped(loop), nullptr) << c.text;
      EXPECT_EQ(skipped(loop)->count, c.malformed);
    }
  }
}

TEST(ForEachRecord, LinesLongerThanTheBufferArriveWhole) {
  TempDir tmp;
  const std::string long_text(10 * 1024 * 1024, 'y');
  const std::string text = record(1) + "\n{\"n\":2,\"s\":\"" + long_text + "\"}\n" +
                           std::string(kReadBuffer - 1, ' ') + "\n" + record(3) + "\n";
  write_file(tmp / "a.jsonl", text);
  auto loop = run_loop(tmp / "a.jsonl");
  ASSERT_TRUE(loop.status);
  EXPECT_EQ(loop.numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(loop.line_numbers, (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_TRUE(loop.warnings.empty());
}

TEST(ForEachRecord, MemoryRunningOutFailsTheReadInsteadOfSkippingALine) {
  // Each allocation of the loop fails in turn, the reader's own among them (a
  // line past 256 KiB is read with a reader of its own, which allocates):
  // the read ends with std::bad_alloc, or fails, and no line is counted as
  // malformed; a read that succeeds gave every record.
  TempDir tmp;
  const std::string text =
      record(1) + "\n{\"n\":2,\"s\":\"" + std::string(300'000, 'y') + "\"}\n" + record(3) + "\n";
  write_file(tmp / "a.jsonl", text);
  // The reader's one-time set-up is made first, as the program does.
  source_json::prepare_reader();
  for (long n = 0;; ++n) {
    // The bound turns a loop that never reaches an undisturbed run into a test failure instead of
    // a hang.
    ASSERT_LT(n, 10000);
    std::optional<Loop> loop;
    const bool ran_out = quarlo::testing::failing_allocation(n, [&] {
      try {
        loop.emplace(run_loop(tmp / "a.jsonl"));
      } catch (const std::bad_alloc&) {
      }
    });
    if (loop) {
      EXPECT_TRUE(loop->warnings.empty()) << "allocation " << n;
      if (loop->status) {
        EXPECT_EQ(loop->numbers, (std::vector<std::int64_t>{1, 2, 3})) << "allocation " << n;
      }
    }
    // No allocation failed in this run, so the earlier ones have each had their turn and the read
    // must have succeeded.
    if (!ran_out) {
      ASSERT_TRUE(loop && loop->status);
      break;
    }
  }
}

TEST(ForEachRecord, ActionAndSinkErrorsEndTheLoop) {
  TempDir tmp;
  // The broken first line gives the loop something to warn about, so zero warnings below shows
  // that the sink is not called before the first record, nor after the action fails.
  write_file(tmp / "a.jsonl", "x\n" + record(1) + "\n" + record(2) + "\n");
  int warnings = 0;
  WarningSink counting = [&](Warning) -> Status {
    ++warnings;
    return {};
  };
  int seen = 0;
  auto status = for_each_record(tmp / "a.jsonl", counting, [&](JsonObject&, std::uint64_t) {
    ++seen;
    return Status(fail("stop"));
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error()->text(), "stop");
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(warnings, 0);  // the tally is dropped

  // The action succeeds this time, so the error can only come from handing over the tally.
  WarningSink refusing = [](Warning) -> Status { return fail("sink closed"); };
  status = for_each_record(tmp / "a.jsonl", refusing,
                           [](JsonObject&, std::uint64_t) -> Status { return {}; });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error()->text(), "sink closed");
}

TEST(ForEachRecord, OpenFailures) {
  TempDir tmp;
  auto missing = run_loop(tmp / "gone.jsonl");
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error()->kind(), "FileNotFoundError");
  EXPECT_EQ(missing.status.error()->text(),
            "[Errno 2] No such file or directory: '" + (tmp / "gone.jsonl").string() + "'");
  auto folder = run_loop(tmp.path());
  ASSERT_FALSE(folder.status);
  EXPECT_EQ(folder.status.error()->kind(), "IsADirectoryError");
}

// EIO has no kind of its own here and gets the general OSError, unlike a missing file or a folder.
TEST(ReadError, NamesThePath) {
  auto error = read_error("/x/a.jsonl", EIO);
  EXPECT_EQ(error->kind(), "OSError");
  EXPECT_EQ(error->text(), "[Errno 5] Input/output error: '/x/a.jsonl'");
}

}  // namespace
}  // namespace quarlo::providers::jsonl
