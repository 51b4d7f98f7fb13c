/*
 * Turns a prompt into a checked summary object by posting it, reading the reply and asking again
 * when the reply is unusable. request_summary drives two nested loops, posts inside replies, and
 * logs each step. It hands a reply to read_reply, which tries several stretches of the text
 * through first_value and passes the first object found to validate, where normalize_items cleans
 * the lists. The error text from read_reply ends up in the log and in the final failure.
 * union_field applies the same cleaning across several summaries. The functions keep no changing
 * state of their own; the compiled pattern is shared and constant.
 */
#include "app/collect/summary.hpp"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <set>

#include "app/collect/prompt_builders.hpp"
#include "app/collect/templates.hpp"
#include "app/llm/complete.hpp"
#include "core/query/keyword.hpp"
#include "core/source_json/read_error.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/lower.hpp"
#include "core/text/regex.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::collect::summary {
namespace {

// A fenced JSON block: three backticks and "json" (any case), the shortest
// text from "{" to "}", three backticks.
constexpr std::string_view kFencedJson = "(?i)```json\\s*(\\{[\\s\\S]*?\\})\\s*```";

// Characters of the reply kept in the run log's previews.
constexpr std::size_t kPreviewLimit = 400;
// Reading errors recorded per reply.
constexpr std::size_t kMaxEntries = 3;

// Compiled on the first call and kept for the whole run; the static owns the code, so callers must
// not free it. Initialising a function static is thread-safe, which matters because requests may
// run on several threads. The invalid-UTF option lets a reply with broken bytes still be searched.
const pcre2_code* fenced_regex() {
  static const text::regex::Code code =
      text::regex::compile(kFencedJson, PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
  return code.get();
}

// The text inside the first fenced JSON block of `reply`, or none.
std::optional<std::string_view> fenced_block(std::string_view reply) {
  // No match, or the match limit reached on a hostile reply: no candidate.
  auto match = text::regex::first_match(fenced_regex(), reply);
  if (!match) return std::nullopt;
  // Group 1 is the object without its fences. The shortest match still takes nested objects whole,
  // since a "}" ends it only when a closing fence follows: in {"a":{"b":1}} the first "}" is
  // passed over.
  return match->group(1);
}

// The deepest nesting of arrays and objects in the JSON text `text`.
std::size_t nesting_depth(std::string_view text) {
  // Counts open brackets in one pass without recursion, so deep input costs no stack. Brackets
  // inside strings do not count: {"a":["[",{}]} gives 3. Bytes can be compared directly because no
  // byte of a multi-byte UTF-8 character equals an ASCII bracket, quote or backslash.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, as an empty text is found at every position and the
  // loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The record of a refused reading: "Expecting value: line 1 column 1 (char 0)"
// of a 12-character candidate reads "Expecting value at line 1 column 1 char 0
// of 12". None for an error text without a position.
std::optional<std::string> reading_entry(std::string_view error, std::string_view candidate) {
  static constexpr std::string_view kLine = ": line ";
  const std::size_t at = error.find(kLine);
  if (at == std::string_view::npos) return std::nullopt;
  // For the example above this starts as "1 column 1 (char 0)"; the next two steps make it "1
  // column 1 char 0".
  std::string position(error.substr(at + kLine.size()));
  replace_all(position, " (char ", " char ");
  while (!position.empty() && position.back() == ')') position.pop_back();
  return std::string(error.substr(0, at)) + " at line " + position + " of " +
         std::to_string(text::utf8::char_count(candidate));
}

// The checked and normalised summary in `object`, or the validation error.
std::expected<JsonObject, std::string> validate(const JsonObject& object, cli::CollectMode mode) {
  const auto& fields = prompts::summary_fields(mode);
  auto known = [&](std::string_view key) {
    return std::find(fields.begin(), fields.end(), key) != fields.end();
  };
  // The loop below cannot refuse an object without keys, so emptiness is settled here.
  bool recognised = !object.empty();
  for (const auto& [key, value] : object) recognised = recognised && known(key);
  if (!recognised) {
    return std::unexpected(
        "summary must contain only recognized fields and cannot be an empty object");
  }
  for (const auto& [key, value] : object) {
    const JsonArray* items = value.as_array();
    // An empty array passes, since all_of holds for no elements; null, a bare string or a mixed
    // list does not.
    const bool texts =
        items != nullptr &&
        std::all_of(items->begin(), items->end(), [](const JsonValue& v) { return v.is_string(); });
    if (!texts) return std::unexpected("summary field " + key + " must be an array of strings");
  }
  JsonObject summary;
  // Walks the mode's fields and not the object's keys, so the result has a fixed order, and a
  // field left out of the reply becomes an empty array.
  for (std::string_view field : fields) {
    JsonArray items;
    if (const JsonValue* value = object.find(field)) {
      // The dereference relies on the loop above having refused any value that is not an array.
      for (std::string& item : normalize_items(*value->as_array(), kItemCap)) {
        items.emplace_back(std::move(item));
      }
    }
    summary.insert(std::string(field), JsonValue(std::move(items)));
  }
  return summary;
}

// A missing count is written as null, so the key is present in each record.
JsonValue optional_count(const std::optional<std::size_t>& count) {
  return count ? JsonValue(static_cast<std::int64_t>(*count)) : JsonValue(nullptr);
}

// The fields every event of one post starts with.
JsonObject attempt_record(const AiSettings& ai, const SummaryRequest& request,
                          const std::string& request_id, int parse_attempt, int transport_attempt) {
  return JsonObject{
      {"request_id", request_id},
      {"provider", ai.provider},
      {"model", ai.model},
      {"phase", request.phase},
      {"context", request.label},
      {"session_uri", request.session_uri ? JsonValue(*request.session_uri) : JsonValue(nullptr)},
      {"chunk_index", optional_count(request.chunk_index)},
      {"chunk_total", optional_count(request.chunk_total)},
      {"parse_attempt", parse_attempt},
      {"parse_attempt_limit", kParseAttemptLimit},
      {"transport_attempt", transport_attempt},
      {"transport_attempt_limit", kTransportAttemptLimit},
  };
}

JsonObject with(JsonObject record, std::initializer_list<JsonObject::Entry> more) {
  // `record` is a copy, so the caller's base record stays unchanged and can serve several events
  // of the same post.
  for (const auto& [key, value] : more) record.insert(key, value);
  return record;
}

// The reply trimmed, and when longer than the preview limit "..." and its
// last characters.
std::string tail_preview(std::string_view reply) {
  const std::string_view trimmed = text::trim(reply);
  const std::size_t count = text::utf8::char_count(trimmed);
  if (count <= kPreviewLimit) return std::string(trimmed);
  std::size_t start = 0;
  // For 1000 characters this skips 603 and keeps 397, which with the dots makes 400. Stepping by
  // whole characters keeps the cut from splitting a UTF-8 sequence.
  for (std::size_t skip = count - (kPreviewLimit - 3); skip > 0; --skip) {
    start = text::utf8::char_end(trimmed, start);
  }
  return "..." + std::string(text::trim_start(trimmed.substr(start)));
}

std::expected<std::string, llm::RequestError> post_with_client(const AiSettings& ai,
                                                               std::string_view prompt,
                                                               std::uint64_t timeout_seconds,
                                                               cli::CollectMode mode) {
  return llm::complete(ai, prompt, timeout_seconds, mode);
}

}  // namespace

std::optional<JsonValue> first_value(std::string_view text) {
  // The number of leading white space bytes; for blank text it equals the size.
  const std::size_t start = text.size() - text::trim_start(text).size();
  std::size_t end = start;
  // `end` goes in as the start of the value and comes out just past it: for {"a":1} followed by "
  // thanks" it goes from 0 to 7, and the rest is cut off.
  if (source_json::diagnostic::locate_error(text, end)) return std::nullopt;
  const std::string_view value = text.substr(start, end - start);
  // Checked before parsing, so a value nested 129 deep is refused without being built.
  if (nesting_depth(value) > kReplyDepthLimit) return std::nullopt;
  auto parsed = source_json::from_slice(value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::expected<JsonObject, std::string> read_reply(std::string_view reply, cli::CollectMode mode) {
  std::vector<std::string_view> candidates;
  if (auto fenced = fenced_block(reply)) candidates.push_back(*fenced);
  candidates.push_back(text::trim(reply));
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  // Requires the "{" to come before the "}", which keeps the length below positive. In the reply
  // Sure: {"a":[]} ok the braces are at 6 and 13, giving 8 characters.
  if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
    candidates.push_back(reply.substr(first, last - first + 1));
  }
  std::vector<std::string> entries;
  for (std::string_view candidate : candidates) {
    candidate = text::trim(candidate);
    if (candidate.empty()) continue;
    if (auto value = first_value(candidate)) {
      // The first object found decides the outcome: if validate refuses it, that error is returned
      // and later candidates are not tried.
      if (const JsonObject* object = value->as_object()) return validate(*object, mode);
      continue;
    }
    // first_value gives no reason for a refusal, so the candidate is read again for its error
    // text. If this reading succeeds, as it can when only the nesting was too deep, there is no
    // error to record.
    auto again = source_json::from_slice(candidate);
    if (again) continue;
    auto entry = reading_entry(again.error()->text(), candidate);
    // The trimmed reply and the brace span are often the same text and fail alike, so an equal
    // entry is recorded once.
    if (entry && entries.size() < kMaxEntries &&
        std::find(entries.begin(), entries.end(), *entry) == entries.end()) {
      entries.push_back(std::move(*entry));
    }
  }
  std::string error = "response is not valid JSON object";
  // The first entry follows a colon and later ones a semicolon. A blank reply has no entries and
  // leaves the bare message.
  for (std::size_t i = 0; i < entries.size(); ++i) error += (i == 0 ? ": " : "; ") + entries[i];
  return std::unexpected(std::move(error));
}

std::vector<std::string> normalize_items(std::span<const JsonValue> values,
                                         std::optional<std::size_t> cap) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const JsonValue& value : values) {
    // The cap counts kept texts, so blanks and duplicates do not use it up.
    if (cap && kept.size() >= *cap) break;
    const std::string* item = value.as_string();
    if (item == nullptr) continue;
    std::string normalized = query::keyword::normalize(*item);
    if (normalized.empty()) continue;
    // Folding serves the comparison only: of "Fix Bug" and "fix bug" the first is kept, in its own
    // spelling.
    if (!seen.insert(text::fold_case(normalized)).second) continue;
    kept.push_back(std::move(normalized));
  }
  return kept;
}

std::vector<std::string> union_field(std::span<const JsonObject> summaries,
                                     std::string_view field) {
  JsonArray items;
  for (const JsonObject& summary : summaries) {
    const JsonValue* value = summary.find(field);
    const JsonArray* list = value != nullptr ? value->as_array() : nullptr;
    // A summary that lacks the field, or holds something other than an array there, adds nothing.
    // Gathering all items before normalising is what removes duplicates between summaries.
    if (list != nullptr) items.insert(items.end(), list->begin(), list->end());
  }
  return normalize_items(items, std::nullopt);
}

Result<JsonObject> request_summary(const AiSettings& ai, std::string_view prompt,
                                   std::uint64_t timeout_seconds, cli::CollectMode mode,
                                   const SummaryRequest& request, RunLog& run_log,
                                   const Complete& complete) {
  // An empty `complete` selects the real client. The conditional makes a temporary in both cases,
  // and binding it to a const reference keeps it alive until the function returns.
  const Complete& post = complete ? complete : Complete(post_with_client);
  std::string current(prompt);
  for (int parse = 1; parse <= kParseAttemptLimit; ++parse) {
    std::string reply;
    std::string request_id;
    JsonObject record;
    // The count restarts for each reply, so one call makes at most 2 x 2 = 4 posts.
    for (int transport = 1;; ++transport) {
      // Each post gets its own id, so a retry can be told apart in the log. Both id and record are
      // declared outside this loop because the parse error and the correction prompt below refer
      // to the post that was answered.
      request_id = new_uuid_v4();
      record = attempt_record(ai, request, request_id, parse, transport);
      log_event(run_log, "llm_request",
                with(record, {{"prompt_chars",
                               static_cast<std::int64_t>(text::utf8::char_count(current))}}));
      auto answer = post(ai, current, timeout_seconds, mode);
      if (answer) {
        reply = std::move(*answer);
        log_event(run_log, "llm_response",
                  with(record, {{"response_chars",
                                 static_cast<std::int64_t>(text::utf8::char_count(reply))}}));
        break;
      }
      // With a limit of 2, a retryable error on the first post allows another, and on the second
      // it does not.
      const bool will_retry = answer.error().retryable && transport < kTransportAttemptLimit;
      log_event(run_log, "llm_request_error",
                with(record, {{"error", answer.error().message},
                              {"retryable", answer.error().retryable},
                              {"will_retry", will_retry},
                              {"retry_kind", will_retry ? JsonValue("transport") : JsonValue()}}));
      // A transport failure ends the whole request, even when a further reply would still be
      // allowed. The event above is logged first, so the final failure is on record too.
      if (!will_retry) {
        return fail(request.label +
                    ": structured summary request failed: " + answer.error().message);
      }
    }
    auto summary = read_reply(reply, mode);
    if (summary) return std::move(*summary);
    const bool will_retry = parse < kParseAttemptLimit;
    log_event(
        run_log, "llm_parse_error",
        with(record, {{"response_chars", static_cast<std::int64_t>(text::utf8::char_count(reply))},
                      {"error", summary.error()},
                      {"will_retry", will_retry},
                      {"retry_kind", will_retry ? JsonValue("parse_correction") : JsonValue()},
                      {"response_preview", prompts::preview(reply, kPreviewLimit)},
                      {"response_tail_preview", tail_preview(reply)}}));
    if (!will_retry) {
      return fail(request.label + ": invalid structured summary response: " + summary.error());
    }
    current =
        prompts::retry_prompt(prompt, reply, mode, request.phase + "://request/" + request_id);
  }
  return fail(request.label + ": invalid structured summary response");
}

}  // namespace quarlo::collect::summary
