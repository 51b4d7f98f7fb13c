// The only way a source database is touched. Source databases belong to other
// applications that may be writing while we read: they are opened read-only,
// inside one read transaction that gives every statement of a provider call
// the same snapshot, and result rows become JSON by one rule for every source.
//
// Cells: NULL is null; INTEGER an integer number; REAL source_json::float_;
// TEXT a string (invalid UTF-8 fails the query with a UnicodeDecodeError
// naming the byte position); BLOB the bytes as they are, written as JSON as an
// array of one number per byte.
//
// SQLite failures come back as quarlo::sql::Error values that keep
// SQLite's text and code ("DatabaseError" / "OperationalError").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarlo::providers::sqlite::connection {

// An open source database inside its read transaction. Owned by the provider
// call that opened it and used on one thread; destroying it closes the handle
// and ends the transaction. Move-only.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_;
};

// The bytes of a BLOB cell, held compactly.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One result cell: JSON for NULL, INTEGER, REAL and TEXT; a Blob for a BLOB.
class Cell {
 public:
  Cell(JsonValue value) : value_(std::move(value)) {}
  Cell(Blob blob) : value_(std::move(blob)) {}

  // The cell's JSON value, or null for a BLOB.
  const JsonValue* json() const { return std::get_if<JsonValue>(&value_); }
  // The BLOB's bytes, or null for any other cell.
  const std::string* blob() const;
  // The cell as JSON, a BLOB as its array of byte numbers (a copy).
  JsonValue to_value() const;

  bool operator==(const Cell&) const = default;

 private:
  std::variant<JsonValue, Blob> value_;
};

// One result row: a cell per distinct column name, in the order the names
// first occur among the result columns (a repeated name holds the later
// column's cell). The names are shared by all rows of one result.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Cell> cells)
      : names_(std::move(names)), cells_(std::move(cells)) {}

  // The cell of `column`, or null when the result has no such column.
  const Cell* find(std::string_view column) const;
  // The JSON value of `column`, or null when it is missing or a BLOB.
  const JsonValue* json(std::string_view column) const;
  // A copy of `column` as JSON (a BLOB as its byte array); null when missing.
  JsonValue value(std::string_view column) const;
  // The whole row as a JSON object, columns in order, BLOBs as byte arrays.
  JsonObject to_object() const;

  std::size_t size() const { return cells_.size(); }
  const std::string& name(std::size_t i) const { return (*names_)[i]; }
  const Cell& cell(std::size_t i) const { return cells_[i]; }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Cell> cells_;
};

// A value bound to one "?" placeholder, in order.
using Param = std::variant<std::int64_t, std::string>;

// One result row while SQLite holds it, lent to a visitor of for_each_row
// and valid only for that call. Its TEXT cells have been checked to be UTF-8,
// but for those of the JSON column the visitor reads with json().
class RowView {
 public:
  RowView(sqlite3_stmt* stmt, const std::vector<std::string>& columns)
      : stmt_(stmt), columns_(columns) {}

  // The result column of `name` (the later one of a repeated name), or -1.
  int column(std::string_view name) const;
  // The cell of result column `index` by the conversion rule (a BLOB as its
  // array of byte numbers); null for -1.
  JsonValue value(int index) const;
  // The cell as query_rows keeps it.
  Cell cell(int index) const;
  // The bytes of a TEXT cell, or null for any other cell and for -1. The view
  // points into SQLite's buffer and lives as long as the row.
  std::optional<std::string_view> text(int index) const;
  // The TEXT cell of column `index` read by source_json::from_slice: none
  // when the cell is no TEXT or its text no JSON. The only failure is the
  // UTF-8 error query_rows gives for the cell (the reader checks UTF-8 as it
  // parses, so the text is read once).
  Result<std::optional<JsonValue>> json(int index) const;
  // The value of an INTEGER cell, or null for any other cell and for -1.
  std::optional<std::int64_t> integer(int index) const;
  // Every result column's name, in order.
  const std::vector<std::string>& names() const { return columns_; }

 private:
  bool is_blob(int index) const;

  sqlite3_stmt* stmt_;
  const std::vector<std::string>& columns_;  // every result column's name, in order
};

// Opens `database` for reading: the canonical path (links resolved; a failure
// is the file error naming `database`), flags exactly read-only + no-mutex
// (nothing created, and since the canonical path is absolute it is never read
// as a URI), busy wait 5 s (sql::busy_timeout_ms), then "PRAGMA
// query_only = ON; BEGIN". A failure after opening closes the handle and
// returns SQLite's error. A file that is
// no database opens and fails at the first statement that reads it. A named
// pipe, socket or device is refused before SQLite sees it (EINVAL file error).
Result<Connection> open_read_only(const std::filesystem::path& database);

// The files whose stamps stand for a database: the path itself and the same
// bytes followed by "-wal". Neither needs to exist.
std::vector<std::filesystem::path> database_change_sources(const std::filesystem::path& database);

// Whether a table (not a view or index) named exactly `table` exists.
Result<bool> table_exists(const Connection& connection, std::string_view table);

// Runs one statement with `params` bound to its placeholders (their number
// must match) and returns every row in SQLite's order. Any failure (prepare,
// bind, step, invalid UTF-8 text) returns the error and no rows.
Result<std::vector<Row>> query_rows(const Connection& connection, std::string_view sql,
                                    const std::vector<Param>& params = {});

// Runs one statement like query_rows but hands each row to `visit` as
// SQLite produces it, so that a reader can keep what it needs without a copy
// of every cell. A row with a TEXT cell that is not UTF-8 fails the call
// before it is visited; an error `visit` returns ends the call with it.
// Callers that must not act on a partial result only collect in `visit`.
// `json_column` names a column that `visit` reads with RowView::json, which
// checks the UTF-8 of its cells; for_each_row leaves those cells to it.
Status for_each_row(const Connection& connection, std::string_view sql,
                    const std::vector<Param>& params,
                    const std::function<Status(const RowView&)>& visit,
                    std::string_view json_column = {});

// Decodes a cell holding JSON: a string by source_json::from_slice, a BLOB
// (or an array of byte numbers 0..255) by source_json::encoding::from_bytes;
// anything else is the "TypeError" "the JSON object must be str, bytes or
// bytearray, not <type>". Decode errors come back unchanged.
Result<JsonValue> json_loads(const Cell& cell);
Result<JsonValue> json_loads(const JsonValue& value);

}  // namespace quarlo::providers::sqlite::connection
