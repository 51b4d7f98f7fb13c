/*
 * Opens SQLite files read-only and turns what their statements yield into JSON values or raw
 * bytes. Statements run through for_each_row, which prepares, binds, steps, checks the text of a
 * row and only then lends that row to a visitor through a RowView. query_rows is such a visitor
 * that copies rows out, and table_exists sits on top of query_rows. Failures travel upwards as
 * error results. Views and row objects lent during a step point into memory of SQLite, so data
 * kept for later must be copied before the next step.
 */
#include "core/providers/sqlite/connection.hpp"

#include <simdjson.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/providers/error.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/reader.hpp"
#include "core/sql/busy_timeout.hpp"
#include "core/sql/error.hpp"
#include "core/sql/statement.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::sqlite::connection {
namespace fs = std::filesystem;
using quarlo::sql::Error;

namespace {

// The cast through unsigned char keeps numbers in 0..255 where char is signed: byte 0xff becomes
// 255, not -1. json_loads depends on that range to turn such an array back into bytes.
JsonValue blob_array(std::string_view bytes) {
  JsonArray out;
  out.reserve(bytes.size());
  for (const char byte : bytes)
    out.emplace_back(static_cast<std::int64_t>(static_cast<unsigned char>(byte)));
  return out;
}

// Every result column's name, in order.
std::vector<std::string> column_names(sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  const int count = ::sqlite3_column_count(stmt);
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // SQLite returns null here when it runs out of memory. An empty name keeps the vector aligned
    // with the result column indexes.
    const char* raw = ::sqlite3_column_name(stmt, i);
    names.emplace_back(raw != nullptr ? raw : "");
  }
  return names;
}

// The distinct result column names and, per result column, its slot.
struct Columns {
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<std::size_t> slots;
};

// Maps repeated names to one slot, numbered by first occurrence: columns id, name, id give names
// {id, name} and slots {0, 1, 0}. The search is linear for each column, which query_rows pays once
// per result, not per row.
Columns distinct_columns(const std::vector<std::string>& all) {
  auto names = std::make_shared<std::vector<std::string>>();
  Columns columns;
  for (const std::string& name : all) {
    std::size_t slot = 0;
    while (slot < names->size() && (*names)[slot] != name) ++slot;
    if (slot == names->size()) names->push_back(name);
    columns.slots.push_back(slot);
  }
  columns.names = std::move(names);
  return columns;
}

// The text call must come before the byte count, because it may convert the value and the count
// describes the converted form. Taking the length from SQLite keeps any NUL bytes inside the text.
// The view dies with the next step of the statement.
std::string_view text_cell(sqlite3_stmt* stmt, int column) {
  const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, column));
  const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt, column));
  return data != nullptr ? std::string_view(data, size) : std::string_view();
}

// Fails on the first TEXT cell of the current row that is not UTF-8, leaving
// out column `skipped` (-1 for none).
Status check_text_cells(sqlite3_stmt* stmt, int count, int skipped) {
  for (int i = 0; i < count; ++i) {
    // The type is asked first because reading another kind of cell as text would make SQLite
    // convert it, after which its reported type can't be relied on.
    if (i == skipped || ::sqlite3_column_type(stmt, i) != SQLITE_TEXT) continue;
    const std::string_view text = text_cell(stmt, i);
    // The vectorised check first; the scan that names the fault only when
    // there is one.
    if (simdjson::validate_utf8(text)) continue;
    if (auto fault = source_json::diagnostic::find_utf8_fault(text)) {
      return fail(source_json::diagnostic::invalid_utf8(text, *fault));
    }
  }
  return {};
}

// SQLite gives a null pointer for a zero-length BLOB, which becomes an empty view here.
std::string_view blob_cell(sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const char*>(::sqlite3_column_blob(stmt, column));
  const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt, column));
  return data != nullptr ? std::string_view(data, size) : std::string_view();
}

// A cell other than a BLOB as JSON, its TEXT already checked.
JsonValue scalar_cell(sqlite3_stmt* stmt, int column) {
  switch (::sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return JsonValue(static_cast<std::int64_t>(::sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return JsonValue(source_json::float_(::sqlite3_column_double(stmt, column)));
    case SQLITE_TEXT:
      return JsonValue(std::string(text_cell(stmt, column)));
    // NULL ends here. A BLOB would too and turn into null, so callers test is_blob first.
    default:
      return JsonValue();
  }
}

Status bind_params(quarlo::sql::Statement& stmt, const std::vector<Param>& params) {
  const int wanted = stmt.parameter_count();
  // SQLite runs a statement with unbound placeholders as if they were NULL, so without this count
  // a forgotten parameter would quietly change the result.
  if (static_cast<std::size_t>(wanted) != params.size()) {
    return fail(Error::layer("Incorrect number of bindings supplied. The current statement uses " +
                             std::to_string(wanted) + ", and there are " +
                             std::to_string(params.size()) + " supplied."));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers placeholders from 1, the vector from 0.
    const int index = static_cast<int>(i) + 1;
    const Status bound =
        std::visit([&](const auto& value) { return stmt.bind(index, value); }, params[i]);
    if (!bound) return bound;
  }
  return {};
}

ErrorPtr type_error(const JsonValue& value) {
  return ProviderError::cause("TypeError", "the JSON object must be str, bytes or bytearray, not " +
                                               std::string(source_json::type_name(value)));
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test a self-assignment would close the handle in use and then leave it null.
  if (this != &other) {
    ::sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

// Closing a null handle does nothing, so a moved-from object may be destroyed. Closing also rolls
// back the open transaction, which releases the snapshot.
Connection::~Connection() { ::sqlite3_close_v2(db_); }

const std::string* Cell::blob() const {
  const auto* blob = std::get_if<Blob>(&value_);
  return blob != nullptr ? &blob->bytes : nullptr;
}

JsonValue Cell::to_value() const {
  if (const auto* bytes = blob()) return blob_array(*bytes);
  // The variant holds either a Blob or a JsonValue, so json() is not null once blob() was.
  return *json();
}

const Cell* Row::find(std::string_view column) const {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    // names_ and cells_ run in parallel, so one index serves both.
    if ((*names_)[i] == column) return &cells_[i];
  }
  return nullptr;
}

const JsonValue* Row::json(std::string_view column) const {
  // A column holding SQL NULL gives a pointer to a JSON null, while a null pointer means that the
  // column is missing or a BLOB.
  const Cell* cell = find(column);
  return cell != nullptr ? cell->json() : nullptr;
}

JsonValue Row::value(std::string_view column) const {
  const Cell* cell = find(column);
  return cell != nullptr ? cell->to_value() : JsonValue();
}

JsonObject Row::to_object() const {
  JsonObject out;
  out.reserve(cells_.size());
  for (std::size_t i = 0; i < cells_.size(); ++i) out.insert((*names_)[i], cells_[i].to_value());
  return out;
}

Result<Connection> open_read_only(const fs::path& database) {
  std::error_code error;
  // Absolute, so SQLite never reads it as a "file:" URI, whatever its build.
  const fs::path canonical = fs::canonical(database, error);
  // canonical needs an existing path, so a missing file ends here, before SQLite is called. The
  // error carries the path as the caller wrote it.
  if (error) return fail(storage::source_io::Error::boxed(database, error));
  // SQLite's open of a named pipe waits for a writer that never comes, and a
  // device is no database: only files (and folders, which SQLite refuses
  // itself) are handed on.
  struct stat st {};
  // When stat itself fails the path still goes to SQLite, which then reports the problem.
  if (::stat(canonical.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(storage::source_io::Error::boxed_errno(database, EINVAL));
  }
  sqlite3* db = nullptr;
  // NOMUTEX drops the lock SQLite would hold around the connection, so two threads must not use it
  // at once.
  const int rc = ::sqlite3_open_v2(canonical.c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when the open fails. It must stay open until the error text
  // has been read from it.
  Connection connection(db);  // closes the handle on every path below
  if (rc != SQLITE_OK) return fail(Error::reported(db, rc));
  if (const int busy = ::sqlite3_busy_timeout(db, quarlo::sql::busy_timeout_ms());
      busy != SQLITE_OK) {
    return fail(Error::reported(db, busy));
  }
  // A plain BEGIN is deferred: it takes no lock and fixes no snapshot. The first statement that
  // reads the database does both.
  if (const int begun =
          ::sqlite3_exec(db, "PRAGMA query_only = ON; BEGIN", nullptr, nullptr, nullptr);
      begun != SQLITE_OK) {
    return fail(Error::reported(db, begun));
  }
  return connection;
}

std::vector<fs::path> database_change_sources(const fs::path& database) {
  fs::path wal = database;
  // Appending with += extends the file name; the / operator would add a path component instead.
  wal += "-wal";
  return {database, std::move(wal)};
}

Result<bool> table_exists(const Connection& connection, std::string_view table) {
  auto rows = query_rows(connection,
                         "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                         "name = ?)",
                         {std::string(table)});
  if (!rows) return fail(rows.error());
  // EXISTS yields one row with one cell, 0 or 1, so this only guards the accesses below.
  if (rows->empty() || rows->front().size() == 0) return false;
  const JsonValue* flag = rows->front().cell(0).json();
  const JsonNumber* number = flag != nullptr ? flag->as_number() : nullptr;
  return number != nullptr && number->as_int64().value_or(0) != 0;
}

int RowView::column(std::string_view name) const {
  // Searching from the back makes the later column win, as in query_rows: for id, s, id the name
  // id gives 2. The condition tests before it decrements, so the unsigned index can't run below
  // zero on an empty list.
  for (std::size_t i = columns_.size(); i-- > 0;) {
    if (columns_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool RowView::is_blob(int index) const {
  return index >= 0 && ::sqlite3_column_type(stmt_, index) == SQLITE_BLOB;
}

Cell RowView::cell(int index) const {
  if (is_blob(index)) return Cell(Blob{std::string(blob_cell(stmt_, index))});
  return Cell(index >= 0 ? scalar_cell(stmt_, index) : JsonValue());
}

JsonValue RowView::value(int index) const {
  // Builds the array straight from SQLite's buffer, without the copy that going through cell()
  // would make.
  if (is_blob(index)) return blob_array(blob_cell(stmt_, index));
  return index >= 0 ? scalar_cell(stmt_, index) : JsonValue();
}

std::optional<std::int64_t> RowView::integer(int index) const {
  // No conversion takes place: a REAL 2.0 or a TEXT '2' gives no value.
  if (index < 0 || ::sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(::sqlite3_column_int64(stmt_, index));
}

Result<std::optional<JsonValue>> RowView::json(int index) const {
  const auto stored = text(index);
  if (!stored) return std::optional<JsonValue>();
  auto parsed = source_json::from_slice(*stored);
  if (parsed) return std::optional<JsonValue>(std::move(*parsed));
  // A failed read tells apart text that is not UTF-8 (the row's error) from
  // text that is no JSON (a value the caller handles).
  if (auto fault = source_json::diagnostic::find_utf8_fault(*stored)) {
    // for_each_row skips the JSON column in its own check, so this is where a bad byte in it comes
    // to light.
    return fail(source_json::diagnostic::invalid_utf8(*stored, *fault));
  }
  return std::optional<JsonValue>();
}

std::optional<std::string_view> RowView::text(int index) const {
  if (index < 0 || ::sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  return text_cell(stmt_, index);
}

Status for_each_row(const Connection& connection, std::string_view sql,
                    const std::vector<Param>& params,
                    const std::function<Status(const RowView&)>& visit,
                    std::string_view json_column) {
  auto stmt = quarlo::sql::Statement::prepare(connection.handle(), sql);
  if (!stmt) return fail(stmt.error());
  // This returns before the parameters are counted, so an empty statement succeeds whatever was
  // passed.
  if (stmt->empty()) return {};  // only white space or comments
  // RowView keeps a reference to this vector, which therefore has to outlive the loop.
  const std::vector<std::string> names = column_names(stmt->handle());
  if (auto bound = bind_params(*stmt, params); !bound) return fail(bound.error());
  const RowView row(stmt->handle(), names);
  // An unknown name gives -1, so no column is skipped. Of a repeated name only the later column is
  // skipped, the one that column() returns to the visitor.
  const int json_index = json_column.empty() ? -1 : row.column(json_column);
  for (;;) {
    auto stepped = stmt->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) return {};
    if (auto checked = check_text_cells(stmt->handle(), static_cast<int>(names.size()), json_index);
        !checked) {
      return fail(checked.error());
    }
    if (auto visited = visit(row); !visited) return fail(visited.error());
  }
}

Result<std::vector<Row>> query_rows(const Connection& connection, std::string_view sql,
                                    const std::vector<Param>& params) {
  std::vector<Row> rows;
  std::optional<Columns> columns;
  auto collected = for_each_row(connection, sql, params, [&](const RowView& row) -> Status {
    // Worked out on the first row and then shared by the following ones through the shared
    // pointer.
    if (!columns) columns = distinct_columns(row.names());
    std::vector<Cell> cells(columns->names->size(), Cell(JsonValue()));
    for (std::size_t i = 0; i < columns->slots.size(); ++i) {
      // Columns are written in ascending order, so a later one of the same name overwrites the
      // earlier cell. With slots {0, 1, 0} the third column replaces the first.
      cells[columns->slots[i]] = row.cell(static_cast<int>(i));
    }
    rows.emplace_back(columns->names, std::move(cells));
    return {};
  });
  // Rows gathered before the failure are dropped, so no caller takes a partial result for a whole
  // one.
  if (!collected) return fail(collected.error());
  return rows;
}

Result<JsonValue> json_loads(const Cell& cell) {
  if (const std::string* bytes = cell.blob()) return source_json::encoding::from_bytes(*bytes);
  return json_loads(*cell.json());
}

Result<JsonValue> json_loads(const JsonValue& value) {
  if (const std::string* text = value.as_string()) return source_json::from_slice(*text);
  // Reverses blob_array, so a BLOB already written as JSON decodes from the same bytes as the cell
  // itself.
  if (const JsonArray* items = value.as_array()) {
    std::string bytes;
    bytes.reserve(items->size());
    for (const JsonValue& item : *items) {
      const JsonNumber* number = item.as_number();
      const auto byte = number != nullptr ? number->as_int64() : std::nullopt;
      // The range is checked before the narrowing cast below, which would turn 256 into 0.
      if (!byte || *byte < 0 || *byte > std::numeric_limits<unsigned char>::max()) {
        return fail(type_error(value));
      }
      bytes.push_back(static_cast<char>(*byte));
    }
    return source_json::encoding::from_bytes(bytes);
  }
  return fail(type_error(value));
}

}  // namespace quarlo::providers::sqlite::connection
