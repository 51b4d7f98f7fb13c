#include "core/query/index/integrity.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::query::index {
namespace {

// How long a file that ends inside a page is given to grow to the page's
// end, as it does while another connection appends a page.
constexpr auto kWriteSettles = std::chrono::milliseconds(50);

Result<std::int64_t> pragma_number(Database& db, const char* sql) {
  auto number = db.number(sql);
  if (!number) return fail(number.error());
  if (!*number) return fail(sql::Error::layer("Query returned no rows"));
  return **number;
}

Result<std::int64_t> size_of(const char* file) {
  struct stat st {};
  if (::stat(file, &st) != 0) return fail(storage::source_io::Error::boxed_errno(file, errno));
  return static_cast<std::int64_t>(st.st_size);
}

ErrorPtr damaged() { return sql::Error::reported(SQLITE_CORRUPT, std::nullopt); }

}  // namespace

Status check_whole(Database& db) {
  const char* file = ::sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return {};
  // While this read transaction lasts, an empty log means it reads the file
  // alone: a log is not emptied under a reader of its pages, and no pages
  // are copied into the file under a reader of the file alone.
  auto tx = Transaction::begin(db, false);
  if (!tx) return fail(tx.error());
  auto pages = pragma_number(db, "PRAGMA page_count");
  if (!pages) return fail(pages.error());
  auto page_size = pragma_number(db, "PRAGMA page_size");
  if (!page_size) return fail(page_size.error());
  if (*page_size <= 0) return tx->commit();
  auto size = size_of(file);
  if (!size) return fail(size.error());
  if (*size % *page_size != 0) {
    std::this_thread::sleep_for(kWriteSettles);
    size = size_of(file);
    if (!size) return fail(size.error());
    if (*size % *page_size != 0) return fail(damaged());
  }
  struct stat st {};
  const char* log = ::sqlite3_filename_wal(file);
  const bool log_has_pages = log != nullptr && ::stat(log, &st) == 0 && st.st_size > 0;
  if (!log_has_pages && *size < *pages * *page_size) return fail(damaged());
  return tx->commit();
}

}  // namespace quarlo::query::index
