// What the three desktop chat readers (DeepChat, Cherry Studio, MiniMax Code)
// share with their provider: the app codes, the bilingual texts of a missing
// source, the session-gone error and the epoch-millisecond conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/error.hpp"
#include "core/providers/records.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::providers::desktop {

// App codes.
inline constexpr std::uint8_t kDeepChat = 0;
inline constexpr std::uint8_t kCherry = 1;
inline constexpr std::uint8_t kMiniMax = 2;

// The summary of the missing-source diagnostic, by app code.
inline constexpr Msg kMissingSummary[] = {
    Msg::DIAG_DEEPCHAT_SOURCE_MISSING,
    Msg::DIAG_CHERRY_SOURCE_MISSING,
    Msg::DIAG_MINIMAX_SOURCE_MISSING,
};

// The error a reader raises when the session it was asked to read is no
// longer in database `path`: the app's missing-source diagnostic with the
// details "missing path: <path>" and "session id: <id>", the given roots.
ErrorPtr session_source_missing(std::uint8_t app, const std::filesystem::path& path,
                                std::string_view id, std::vector<std::string> roots);

// A stored count of epoch milliseconds as an instant: a number, or a text
// holding a decimal floating-point number between white space; none for
// anything else, for non-finite values and beyond the supported range.
std::optional<Timestamp> millis_timestamp(const JsonValue& value);

// millis_timestamp, or the epoch when it gives none (or `value` is null).
Timestamp millis_or_epoch(const JsonValue* value);

// Reading members of rows and stored objects.
using records::member;
using records::string_or_empty;

// Totals of read messages: cost 0.0, the sums of their "input" and "output"
// tokens, the message count.
Stats token_totals(const std::vector<Message>& messages);

// Appends one optional condition of a listing statement: `expression`
// followed by " ?" bound to `value` when present, else "1". This selects the
// rows that "(? IS NULL OR <expression> ?)" selects with NULL bound.
void optional_condition(std::string& sql, std::vector<sqlite::connection::Param>& params,
                        std::string_view expression,
                        std::optional<sqlite::connection::Param> value);

// The rows of a query as JSON objects, BLOB cells as byte arrays.
Result<std::vector<JsonObject>> query_objects(const sqlite::connection::Connection& connection,
                                              std::string_view sql,
                                              const std::vector<sqlite::connection::Param>& params);

// The capability diagnostic of a database lacking the app's tables: the
// summary, the details (the database path first), the capability gap.
ErrorPtr unsupported_schema(ProviderText summary, std::vector<std::string> details,
                            ProviderText capability);

// The full session of `listed`, with the directory and the leading extra
// keys "model" and "parent_session_id" copied from the listed metadata
// members `directory_key`, `model_key` and "parent_session_id" (null when
// missing).
SessionData payload_with_origin(const Session& listed, std::vector<Message> messages, Stats stats,
                                std::string_view directory_key, std::string_view model_key);

// The listing of `rows`: each row's session in order (none: passed over
// silently). With `by_id` (find and read) the first failing row is the
// call's error; without, it becomes a failure named by its "session_id" and
// listing goes on. found is true.
using RowSession = std::function<Result<std::optional<Session>>(const JsonObject& row)>;
Result<Discovery> discovery_of(const std::vector<JsonObject>& rows, bool by_id,
                               const RowSession& convert);

// The messages of `rows` in order; the first row that fails ends it.
template <class Convert>
Result<std::vector<Message>> messages_of(const std::vector<JsonObject>& rows, Convert convert) {
  std::vector<Message> messages;
  messages.reserve(rows.size());
  for (const auto& row : rows) {
    Result<Message> message = convert(row);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace quarlo::providers::desktop
