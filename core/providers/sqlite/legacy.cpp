/*
 * Rebuilds one session from its message and part rows. All rows are fetched and parsed first, with
 * parts grouped by message id; a second pass then turns them into messages, sums cost and tokens,
 * and warns about damaged records. Because of that order, a failed query ends the read before the
 * sink has seen a warning. Strings and JSON objects are moved along the way, so ids and records
 * must be used before they are handed on.
 */
#include "core/providers/sqlite/legacy.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "core/providers/cost.hpp"
#include "core/providers/records.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"

namespace quarlo::providers::sqlite::legacy {
namespace {

// Bounds the placeholders of one part query, as SQLite limits the bound parameters of a statement.
constexpr std::size_t kChunk = 500;

std::optional<std::string> string_member(const JsonObject& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return *member->as_string();
}

// Moves the text out and leaves the member in the object, so a key can be taken only once. A
// missing or non-string member gives empty text.
std::string take_string(JsonObject& object, std::string_view key) {
  JsonValue* member = object.find(key);
  std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? std::move(*text) : std::string();
}

// A message or part row as the read keeps it: its data already parsed, so
// that the stored text is read straight from SQLite and never copied.
struct StoredRow {
  std::string id;
  std::int64_t time = 0;
  std::optional<JsonObject> record;  // none when `data` is no JSON text of an object
};

// The columns of a message or part result, looked up once per statement.
struct RowColumns {
  int id;
  int time;
  int data;
  // Used for part rows only; the message query selects no such column.
  int message_id;

  explicit RowColumns(const connection::RowView& row)
      : id(row.column("id")),
        time(row.column("time_created")),
        data(row.column("data")),
        message_id(row.column("message_id")) {}
};

// source_json::string of a cell; a TEXT cell, as ids almost always are, is
// taken as it is without building the cell first.
std::string string_of(const connection::RowView& row, int column) {
  const auto text = row.text(column);
  return text ? std::string(*text) : source_json::string(row.value(column));
}

// source_json::integer_or(cell, 0); likewise for an INTEGER cell.
std::int64_t integer_of(const connection::RowView& row, int column) {
  const auto integer = row.integer(column);
  return integer ? *integer : source_json::integer_or(row.value(column), 0);
}

// The row kept; fails only when its data is not UTF-8.
Result<StoredRow> stored_row(const connection::RowView& row, const RowColumns& columns) {
  auto data = row.json(columns.data);
  if (!data) return fail(data.error());
  StoredRow stored{.id = string_of(row, columns.id),
                   .time = integer_of(row, columns.time),
                   .record = std::nullopt};
  // JSON null, arrays and scalars leave the record empty just as unparsable text does, and
  // read_messages later turns that into a warning.
  if (*data && (*data)->is_object()) stored.record = std::move(*(*data)->as_object());
  return stored;
}

// Consumes the record. The type is copied out first because it decides which members are moved
// into the part; a missing or non-string type is handled as "unknown".
Part build_part(JsonObject&& record, std::int64_t time) {
  const std::string kind = string_member(record, "type").value_or("unknown");
  if (kind == "text" || kind == "reasoning") {
    std::string text = take_string(record, "text");
    return kind == "text" ? Part::text(std::move(text), time)
                          : Part::reasoning(std::move(text), time);
  }
  if (kind == "tool") {
    // A state that is no object becomes an empty one, so the tool part is still kept.
    JsonValue state = records::take_member(record, "state");
    JsonObject* state_object = state.as_object();
    return Part::tool(ToolPart{
        .subagent_type = std::nullopt,
        .tool = take_string(record, "tool"),
        .call_id = take_string(record, "callID"),
        .title = take_string(record, "title"),
        .state = state_object != nullptr ? std::move(*state_object) : JsonObject(),
        .time_created = time,
    });
  }
  if (kind == "step-start" || kind == "step-finish") {
    StepPart step{.time_created = time,
                  .reason = records::take_member(record, "reason"),
                  .tokens = records::take_member(record, "tokens"),
                  .cost = records::take_member(record, "cost")};
    return kind == "step-start" ? Part::step_start(std::move(step))
                                : Part::step_finish(std::move(step));
  }
  // Only the type name and the time survive; the record's other members are dropped.
  return Part::unknown(UnknownPart{.type = kind, .data = std::nullopt, .time_created = time});
}

// Leaves the record untouched, because read_messages reads its cost and tokens again for the
// totals. The parts start empty and are added there too.
Message build_message(const JsonObject& record, std::string id, std::int64_t time) {
  Message message =
      Message::make(std::move(id), string_member(record, "role").value_or(""), time, {});
  message.agent = string_member(record, "agent");
  message.mode = string_member(record, "mode");
  if (auto model = string_member(record, "modelID")) message.model = JsonValue(std::move(*model));
  message.provider = string_member(record, "providerID");
  const JsonValue* time_object = record.find("time");
  const JsonValue* completed = time_object != nullptr ? time_object->get("completed") : nullptr;
  message.time_completed = completed != nullptr ? *completed : JsonValue();
  const JsonValue* tokens = record.find("tokens");
  // Tokens of another JSON type are replaced by an empty object.
  message.tokens = tokens != nullptr && tokens->is_object() ? *tokens->as_object() : JsonObject();
  const JsonValue* cost = record.find("cost");
  message.cost = cost::cost_number(cost != nullptr ? *cost : JsonValue());
  return message;
}

}  // namespace

Result<SessionData> read_messages(const connection::Connection& connection, const Session& session,
                                  const WarningSink& sink) {
  std::vector<StoredRow> message_rows;
  std::optional<RowColumns> message_columns;
  auto read = connection::for_each_row(
      connection,
      "SELECT id, time_created, CASE WHEN typeof(data) = 'text' THEN data END AS data\n"
      "         FROM message WHERE session_id = ? ORDER BY time_created ASC",
      {session.id},
      [&](const connection::RowView& row) -> Status {
        // Column positions need a row to be looked up from, so they are set on the first one and
        // reused for the rest of the statement. An empty result never sets them.
        if (!message_columns) message_columns.emplace(row);
        auto stored = stored_row(row, *message_columns);
        if (!stored) return fail(stored.error());
        message_rows.push_back(std::move(*stored));
        return {};
      },
      "data");
  if (!read) return fail(read.error());

  std::unordered_map<std::string, std::vector<StoredRow>> groups;
  // With 1,001 messages the starts are 0, 500 and 1000, giving queries of 500, 500 and 1 ids.
  // Without messages no part query runs.
  for (std::size_t start = 0; start < message_rows.size(); start += kChunk) {
    const std::size_t end = std::min(message_rows.size(), start + kChunk);
    std::vector<connection::Param> ids;
    ids.reserve(end - start);
    std::string placeholders;
    for (std::size_t i = start; i < end; ++i) {
      ids.emplace_back(message_rows[i].id);
      // One placeholder for each id, in the same order: three ids give "?, ?, ?".
      placeholders += i == start ? "?" : ", ?";
    }
    // Declared inside the loop, since each chunk is a statement of its own.
    std::optional<RowColumns> part_columns;
    auto parts = connection::for_each_row(
        connection,
        "SELECT id, message_id, time_created, CASE WHEN typeof(data) = 'text' THEN data END AS "
        "data\n                 FROM part WHERE message_id IN (" +
            placeholders + ") ORDER BY message_id ASC, time_created ASC",
        ids,
        [&](const connection::RowView& row) -> Status {
          if (!part_columns) part_columns.emplace(row);
          auto stored = stored_row(row, *part_columns);
          if (!stored) return fail(stored.error());
          // Rows arrive by time within a message id, so appending keeps each group in time order.
          groups[string_of(row, part_columns->message_id)].push_back(std::move(*stored));
          return {};
        },
        "data");
    if (!parts) return fail(parts.error());
  }

  std::vector<Message> messages;
  // Starts as a float so that a session without messages reports 0.0, while the token totals start
  // as integers.
  JsonNumber total_cost = source_json::float_(0.0);
  JsonNumber total_input;
  JsonNumber total_output;
  for (StoredRow& row : message_rows) {
    // A damaged message adds nothing to the totals or the count, and its parts are passed over
    // without warnings of their own.
    if (!row.record) {
      if (auto sent = sink(Warning::MessageDataParseFailed{row.id}); !sent) {
        return fail(sent.error());
      }
      continue;
    }
    const JsonObject& record = *row.record;
    std::vector<StoredRow> part_rows;
    // The group is moved out and erased, so if two message rows share an id, the first one gets
    // the parts.
    if (auto group = groups.find(row.id); group != groups.end()) {
      part_rows = std::move(group->second);
      groups.erase(group);
    }
    // Moves the id out of the row, so the warning and the group lookup above have to come first.
    Message message = build_message(record, std::move(row.id), row.time);
    const JsonValue* cost = record.find("cost");
    total_cost =
        cost::add_cost(total_cost, cost::cost_value(cost != nullptr ? *cost : JsonValue()));
    if (const JsonValue* tokens = record.find("tokens"); tokens != nullptr) {
      if (const JsonValue* input = tokens->get("input"))
        source_json::add_integer(total_input, *input);
      if (const JsonValue* output = tokens->get("output")) {
        source_json::add_integer(total_output, *output);
      }
    }
    // Damaged parts are skipped below, so this is an upper bound rather than the final size.
    message.parts.reserve(part_rows.size());
    for (StoredRow& part_row : part_rows) {
      if (!part_row.record) {
        if (auto sent = sink(Warning::PartDataParseFailed{part_row.id}); !sent) {
          return fail(sent.error());
        }
        continue;
      }
      message.parts.push_back(build_part(std::move(*part_row.record), part_row.time));
    }
    messages.push_back(std::move(message));
  }

  Stats stats;
  stats.total_cost = std::move(total_cost);
  stats.total_input_tokens = std::move(total_input);
  stats.total_output_tokens = std::move(total_output);
  // Taken before the messages are moved into the payload, and counts only those that were kept.
  stats.message_count = messages.size();
  SessionData data = session.payload(std::move(messages), std::move(stats));
  // This is the row that session_from_row stored in the metadata. A field it lacks, or a missing
  // row, gives null.
  const JsonValue* listing_row = session.metadata.get("row");
  for (auto [field, key] : {std::pair{&data.slug, "slug"}, std::pair{&data.directory, "directory"},
                            std::pair{&data.summary_files, "summary_files"}}) {
    const JsonValue* stored = listing_row != nullptr ? listing_row->get(key) : nullptr;
    *field = stored != nullptr ? *stored : JsonValue();
  }
  return data;
}

}  // namespace quarlo::providers::sqlite::legacy
