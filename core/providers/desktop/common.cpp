/*
 * Holds the steps that readers of desktop databases share, from composing a query to the finished
 * sessions. A reader adds conditions and their parameters together, fetches the rows as JSON
 * objects, and hands them with its own conversion to a loop that sorts results from failures.
 * Other helpers turn stored milliseconds into timestamps, add up tokens and build diagnostics. No
 * state is kept between calls.
 */
#include "core/providers/desktop/common.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::desktop {
namespace {

// Compares the range directly, so neither the locale nor a negative char value matters.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text as a decimal floating-point number: optional sign, digits with
// single underscores between them, fraction, exponent, or the words for
// infinity and not-a-number in any letter case. None unless all of it reads.
std::optional<double> decimal_float(std::string_view text) {
  const std::string digits = source_json::digits_ascii(text);
  std::string plain;
  plain.reserve(digits.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] != '_') {
      plain.push_back(digits[i]);
      continue;
    }
    // An underscore needs a digit on both sides: "1_000" reads as 1000, while "_1", "1_" and
    // "1__0" are refused.
    const bool between =
        i > 0 && i + 1 < digits.size() && ascii_digit(digits[i - 1]) && ascii_digit(digits[i + 1]);
    if (!between) return std::nullopt;
  }
  std::string_view rest = plain;
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is removed here and applied at the end.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Refuses a second sign; without this, from_chars would accept the minus left over from "+-5".
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // Out-of-range magnitudes read as infinity or zero, as a float reader does.
  if (ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<double>::infinity();
    // from_chars leaves the value untouched when out of range, so the exponent's sign decides:
    // "1e999" becomes infinity and "1e-999" becomes zero.
    for (char c : rest) {
      if (c == 'e' || c == 'E') {
        const auto exponent = rest.substr(rest.find(c) + 1);
        if (exponent.starts_with('-')) value = 0.0;
        break;
      }
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // from_chars stops at the first character it cannot use, so "12abc" would otherwise pass as 12.
  if (end != rest.data() + rest.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

// app is used directly as an index, so it must be one that kMissingSummary has.
ErrorPtr session_source_missing(std::uint8_t app, const std::filesystem::path& path,
                                std::string_view id, std::vector<std::string> roots) {
  return ProviderError::missing(kMissingSummary[app], path, {"session id: " + std::string(id)},
                                std::move(roots), {});
}

// Takes a number or a text holding one; other kinds give none. Dividing by 1000.0 keeps the
// fraction, so " 1500 " becomes 1.5 seconds.
std::optional<Timestamp> millis_timestamp(const JsonValue& value) {
  std::optional<double> millis;
  if (const JsonNumber* number = value.as_number()) {
    millis = number->as_double();
  } else if (const std::string* text = value.as_string()) {
    millis = decimal_float(quarlo::text::trim(*text));
  }
  if (!millis) return std::nullopt;
  return session::epoch_seconds(*millis / 1000.0);
}

// An absent value and an unreadable one both end as the default Timestamp, so callers cannot tell
// them apart.
Timestamp millis_or_epoch(const JsonValue* value) {
  if (value == nullptr) return Timestamp();
  return millis_timestamp(*value).value_or(Timestamp());
}

Stats token_totals(const std::vector<Message>& messages) {
  Stats stats;
  // The cost starts as a floating-point zero and the loop adds nothing to it; only tokens are
  // summed.
  stats.total_cost = JsonNumber::from_double(0.0);
  for (const Message& message : messages) {
    source_json::add_integer(stats.total_input_tokens, member(message.tokens, "input"));
    source_json::add_integer(stats.total_output_tokens, member(message.tokens, "output"));
  }
  stats.message_count = messages.size();
  return stats;
}

// The expression brings its own operator: "created_at >=" becomes "created_at >= ?". Without a
// value the condition is 1, which is true in SQL, so it can be joined with AND either way. Calls
// must follow the order of the placeholders in the text, because parameters are bound by position.
void optional_condition(std::string& sql, std::vector<sqlite::connection::Param>& params,
                        std::string_view expression,
                        std::optional<sqlite::connection::Param> value) {
  if (!value) {
    sql += "1";
    return;
  }
  sql += expression;
  sql += " ?";
  params.push_back(std::move(*value));
}

Result<std::vector<JsonObject>> query_objects(
    const sqlite::connection::Connection& connection, std::string_view sql,
    const std::vector<sqlite::connection::Param>& params) {
  auto rows = sqlite::connection::query_rows(connection, sql, params);
  if (!rows) return fail(rows.error());
  std::vector<JsonObject> objects;
  objects.reserve(rows->size());
  for (const auto& row : *rows) objects.push_back(row.to_object());
  return objects;
}

ErrorPtr unsupported_schema(ProviderText summary, std::vector<std::string> details,
                            ProviderText capability) {
  return ProviderError::diagnostic(ProviderError::Diagnostic{
      .summary = summary,
      .details = std::move(details),
      .roots = {},
      .capability = capability,
      .next_steps = {},
  });
}

SessionData payload_with_origin(const Session& listed, std::vector<Message> messages, Stats stats,
                                std::string_view directory_key, std::string_view model_key) {
  SessionData data = listed.payload(std::move(messages), std::move(stats));
  const JsonObject empty;
  const JsonObject* metadata = listed.metadata.as_object();
  // Binds to the metadata or to the local empty object without a copy, so the lookups below need
  // no null check.
  const JsonObject& row = metadata != nullptr ? *metadata : empty;
  data.directory = member(row, directory_key);
  data.extra.insert("model", member(row, model_key));
  data.extra.insert("parent_session_id", member(row, "parent_session_id"));
  return data;
}

// A conversion has three outcomes: a session is kept, an empty result is skipped silently, and an
// error either ends a lookup by id or is recorded under the row's session_id.
Result<Discovery> discovery_of(const std::vector<JsonObject>& rows, bool by_id,
                               const RowSession& convert) {
  Discovery discovery;
  // Set before the loop, so a database with no matching rows still counts as found.
  discovery.found = true;
  for (const auto& row : rows) {
    auto session = convert(row);
    if (session) {
      if (*session) discovery.sessions.push_back(std::move(**session));
    } else if (by_id) {
      return fail(session.error());
    } else {
      discovery.failures.push_back(
          {source_json::string(member(row, "session_id")), session.error()});
    }
  }
  return discovery;
}

}  // namespace quarlo::providers::desktop
