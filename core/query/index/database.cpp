/*
 * Wraps a SQLite connection and its transactions so that a destructor closes the one and rolls
 * back the other, and turns SQLite's result codes into error values. A path becomes a
 * percent-encoded URI, open() makes and configures the connection, and exec(), prepare() and
 * number() run SQL on it. A transaction keeps a bare pointer to its connection, which must
 * therefore outlive it and not be moved meanwhile. Moving a connection hands on both the handle
 * and the interrupt flag.
 */
#include "core/query/index/database.hpp"

#include <sqlite3.h>

#include "core/sql/error.hpp"

namespace quarlo::query::index {
namespace {

std::unexpected<ErrorPtr> reported(sqlite3* db, int rc) {
  return fail(sql::Error::reported(db, rc));
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-' || c == '.' || c == '_' || c == '~';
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
      // The high four bits come first: '?' is 0x3F and becomes %3F, so it cannot begin the URI's
      // parameters.
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

Result<Database> Database::open(const std::filesystem::path& path, int busy_ms) {
  // The handle is owned from the moment SQLite makes it, so an allocation
  // that fails after (the error's text, the name) leaves no connection open.
  Database owner(nullptr);
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = ::sqlite3_open_v2(file_uri(path).c_str(), &owner.db_, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails; the error is read from it before
  // owner closes it on return.
  if (rc != SQLITE_OK) return fail(sql::Error::reported(owner.db_, rc));
  ::sqlite3_extended_result_codes(owner.db_, 1);
  ::sqlite3_busy_timeout(owner.db_, busy_ms);
  // SQLite's fold on closing ends by removing the log and the shared memory
  // by their names, which a rebuild may have given to its new file by then.
  ::sqlite3_db_config(owner.db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return owner;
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
  auto stmt = Statement::prepare(db_, sql);
  if (!stmt) return fail(stmt.error());
  // Text holding just spaces or comments compiles without an error but yields no statement to
  // step.
  if (stmt->empty()) return fail(sql::Error::layer("empty statement"));
  return stmt;
}

bool Database::in_transaction() const { return ::sqlite3_get_autocommit(db_) == 0; }

void Database::rollback() {
  // ROLLBACK outside a transaction is an error, and SQLite may already have rolled back by itself
  // after some failures.
  if (in_transaction()) ::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::last_insert_rowid() const { return ::sqlite3_last_insert_rowid(db_); }

void Database::interrupt() {
  if (interrupted_ == nullptr) return;  // moved from: nothing runs on it
  // The flag stays set, whereas SQLite's own interrupt ends just the statements running at that
  // moment.
  interrupted_->store(true);
  ::sqlite3_interrupt(db_);
}

Result<std::optional<std::int64_t>> Database::number(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto value = stmt->integer(0);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::int64_t> Database::data_version() {
  auto version = number("PRAGMA data_version");
  if (!version) return fail(version.error());
  if (!*version) return fail(sql::Error::layer("PRAGMA data_version gave no row"));
  return **version;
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
  // The pointer is given up first, so the destructor does nothing after either outcome; commit()
  // must therefore be called at most once.
  Database* db = std::exchange(db_, nullptr);
  if (auto done = db->exec("COMMIT"); !done) {
    // A COMMIT that fails because the database is busy leaves the transaction open, and it would
    // keep its locks until ended.
    db->rollback();
    return fail(done.error());
  }
  return {};
}

}  // namespace quarlo::query::index
