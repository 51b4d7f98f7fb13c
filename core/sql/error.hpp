// The error value of the SQLite layer. A failure that SQLite itself reported
// keeps its extended result code and the message captured when it happened;
// its kind is "DatabaseError" for a corrupt file or a file that is no database
// (primary codes 11 and 26) and "OperationalError" otherwise. Errors of the
// layer that SQLite did not report (no row, a bad column, ...) have no kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

struct sqlite3;

namespace quarlo::sql {

class Error final : public quarlo::Error {
 public:
  // A failure SQLite reported with result code `rc` on connection `db` (may be
  // null). The message is the connection's error message when the
  // connection's current error code is `rc`, else SQLite's standard text.
  // An I/O or open failure whose system error is ENOMEM is SQLITE_NOMEM,
  // "out of memory": memory that ran out, not a disk fault.
  static ErrorPtr reported(sqlite3* db, int rc);
  // A failure SQLite reported, with its message already captured (may be none).
  static ErrorPtr reported(int rc, std::optional<std::string> message);
  // An error of the layer that SQLite did not report; no kind.
  static ErrorPtr layer(std::string text);

  bool reported_by_sqlite() const { return reported_; }
  // The extended result code (0 for a layer error) and its low 8 bits.
  int extended_code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }

  // The captured message, or SQLite's standard text for the code when none was
  // captured; the text of a layer error.
  std::string text() const override;
  std::optional<std::string_view> kind() const override;
  // True for a failure SQLite reported as SQLITE_NOMEM or SQLITE_IOERR_NOMEM.
  bool memory_ran_out() const override;
  // The text shown to the user: "unable to open database file" for a
  // cannot-open failure (code 14), text() otherwise.
  std::string user_message() const;

  Error(bool reported, int code, std::optional<std::string> message)
      : reported_(reported), code_(code), message_(std::move(message)) {}

 private:
  bool reported_;
  int code_;
  std::optional<std::string> message_;
};

}  // namespace quarlo::sql
