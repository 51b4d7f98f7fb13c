// A cheap check that the index file is whole, made when it is opened, before
// anything trusts or writes it. SQLite reads the missing end of a file that
// lost its last bytes as zeros, and its own quick check passes, while the
// text tables then answer short.
#pragma once

#include "core/error/error.hpp"
#include "core/query/index/database.hpp"

namespace quarlo::query::index {

// Fails with SQLite's corruption error when the file of `db` ends inside a
// page (SQLite writes and cuts whole pages only; a size that stays so for a
// moment is not a write of another connection in progress), or, while the
// write-ahead log holds no pages (a missing or empty log: then the file
// alone holds the database, and nothing changes it during the check's read
// transaction), when the file is shorter than its page count says. With a
// log that holds pages, a short file is not judged: the missing pages may
// be in the log. Fails with the SQLite error of the read transaction or the
// pragmas, or the file error of reading the file's size; succeeds at once
// for a database without a file.
Status check_whole(Database& db);

}  // namespace quarlo::query::index
