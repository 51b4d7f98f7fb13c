#include "core/query/index/database.hpp"

#include <sqlite3.h>

#include "core/sqlite/error.hpp"

namespace quarlo::query::index {
namespace {

std::unexpected<ErrorPtr> reported(sqlite3* db, int rc) {
  return fail(sqlite::Error::reported(db, rc));
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

std::unexpected<ErrorPtr> wrong_type(int column, int type, const char* wanted) {
  return fail(sqlite::Error::layer("Invalid column type " + std::string(storage_class_name(type)) +
                                   " at index: " + std::to_string(column) + ", expected " +
                                   wanted));
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string& bytes = ec ? path.native() : absolute.native();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + bytes.size());
  for (unsigned char c : bytes) {
    if (unreserved(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

Result<Database> Database::open(const std::filesystem::path& path, int busy_ms) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = ::sqlite3_open_v2(file_uri(path).c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto error = sqlite::Error::reported(db, rc);
    ::sqlite3_close(db);
    return fail(std::move(error));
  }
  ::sqlite3_extended_result_codes(db, 1);
  ::sqlite3_busy_timeout(db, busy_ms);
  return Database(db);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) ::sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    interrupted_ = std::move(other.interrupted_);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) ::sqlite3_close_v2(db_);
}

Status Database::exec(const char* script) {
  int rc = ::sqlite3_exec(db_, script, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = ::sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    ::sqlite3_finalize(stmt);
    return reported(db_, rc);
  }
  if (stmt == nullptr) return fail(sqlite::Error::layer("empty statement"));
  return Statement(db_, stmt);
}

bool Database::in_transaction() const { return ::sqlite3_get_autocommit(db_) == 0; }

void Database::rollback() {
  if (in_transaction()) ::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::last_insert_rowid() const { return ::sqlite3_last_insert_rowid(db_); }

void Database::interrupt() {
  interrupted_->store(true);
  ::sqlite3_interrupt(db_);
}

Result<std::int64_t> Database::data_version() {
  auto stmt = prepare("PRAGMA data_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(sqlite::Error::layer("PRAGMA data_version gave no row"));
  return stmt->integer(0);
}

Statement::~Statement() {
  if (stmt_ != nullptr) ::sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text stays an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  int rc = ::sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind(int index, double value) {
  int rc = ::sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  int rc = ::sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind_pointer(int index, const void* pointer, const char* type) {
  int rc = ::sqlite3_bind_pointer(stmt_, index, const_cast<void*>(pointer), type, nullptr);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Result<bool> Statement::step() {
  int rc = ::sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto error = sqlite::Error::reported(db_, rc);
  ::sqlite3_reset(stmt_);
  return fail(std::move(error));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { ::sqlite3_reset(stmt_); }

Result<std::string_view> Statement::text_view(int column) const {
  int type = ::sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return wrong_type(column, type, "TEXT");
  const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, column));
  auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column));
  if (data == nullptr) return std::string_view();
  return std::string_view(data, size);
}

Result<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view) return fail(view.error());
  return std::string(*view);
}

Result<std::int64_t> Statement::integer(int column) const {
  int type = ::sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return wrong_type(column, type, "INTEGER");
  return static_cast<std::int64_t>(::sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::real(int column) const {
  int type = ::sqlite3_column_type(stmt_, column);
  if (type == SQLITE_INTEGER) {
    return static_cast<double>(::sqlite3_column_int64(stmt_, column));
  }
  if (type != SQLITE_FLOAT) return wrong_type(column, type, "REAL");
  return ::sqlite3_column_double(stmt_, column);
}

Result<Transaction> Transaction::begin(Database& db, bool immediate) {
  if (auto begun = db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !begun) {
    return fail(begun.error());
  }
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) db_->rollback();
}

Status Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  if (auto done = db->exec("COMMIT"); !done) {
    db->rollback();
    return fail(done.error());
  }
  return {};
}

}  // namespace quarlo::query::index
