/*
 * Checks the kind, the text and the joined form that users see for provider, plain, file and
 * SQLite errors. Most tests build one error and pass it through the functions of providers::error,
 * often inside SharedReadError layers to show that wrapping changes nothing. The file and SQLite
 * tests provoke real failures where they can, so the texts also depend on what the system and
 * SQLite report. They sit in the namespaces of the layers that raise those errors.
 */
#include "core/providers/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "core/session/shared_read_error.hpp"
#include "core/sql/error.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/source_io_failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

using providers::error::kind;
using providers::error::message;
using providers::error::operation_message;

constexpr TextPair kSummary{"session source file is missing", "会话源文件不存在"};
constexpr TextPair kStep{"Run the listing again.", "重新列出会话。"};

TEST(ProviderError, DiagnosticSeenThroughSharedLayers) {
  ProviderError::Diagnostic d;
  d.summary = kSummary;
  d.capability = TextPair{"cannot export", "无法导出"};
  // Two layers, because unwrapping just one would still pass with a single wrapper but would stop
  // short here.
  const ErrorPtr wrapped =
      SharedReadError::wrap(SharedReadError::wrap(ProviderError::diagnostic(std::move(d))));
  // The capability affects the kind alone; its text does not show up in any of the messages below.
  EXPECT_EQ(kind(wrapped), "DiagnosticCapabilityError");
  EXPECT_EQ(message(wrapped, Lang::en), "session source file is missing");
  EXPECT_EQ(message(wrapped, Lang::zh), "会话源文件不存在");
  EXPECT_EQ(operation_message(*wrapped, Lang::zh), "DiagnosticCapabilityError: 会话源文件不存在");
  EXPECT_EQ(wrapped->text(), "session source file is missing");
  EXPECT_NE(wrapped->source(), nullptr);
}

TEST(ProviderError, Missing) {
  // The byte 0xff can never occur in UTF-8, so the details must hold the replacement character,
  // bytes EF BF BD, in its place.
  const ErrorPtr e =
      ProviderError::missing(kSummary, std::string("/s/a\xff.jsonl"), {}, {"Codex: /s"}, {kStep});
  const auto* d = dynamic_cast<const ProviderError&>(*e).as_diagnostic();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->details, std::vector<std::string>{"missing path: /s/a\xEF\xBF\xBD.jsonl"});
  EXPECT_EQ(d->roots, std::vector<std::string>{"Codex: /s"});
  EXPECT_EQ(d->next_steps, std::vector<ProviderText>{kStep});
  EXPECT_FALSE(d->capability);
  EXPECT_EQ(kind(e), "DiagnosticFileNotFoundError");

  // Extra details follow the path line in the order given.
  const ErrorPtr more = ProviderError::missing(kSummary, "/p", {"a", "b"}, {}, {});
  EXPECT_EQ(dynamic_cast<const ProviderError&>(*more).as_diagnostic()->details,
            (std::vector<std::string>{"missing path: /p", "a", "b"}));
}

TEST(ProviderError, MessageAndCause) {
  const ErrorPtr m = ProviderError::message(TextPair{"Session not found", "未找到会话"});
  EXPECT_EQ(kind(m), "ValueError");
  // The kind name is the same in both languages; just the text after it changes.
  EXPECT_EQ(operation_message(*m, Lang::en), "ValueError: Session not found");
  EXPECT_EQ(operation_message(*m, Lang::zh), "ValueError: 未找到会话");

  // A text with a catalog key is the catalog's, in the language asked for.
  const ErrorPtr keyed = ProviderError::message(Msg::DIAG_DEEPCHAT_SCHEMA);
  EXPECT_EQ(keyed->text(), "This database does not contain the supported DeepChat session tables.");
  EXPECT_EQ(message(keyed, Lang::zh), "数据库不包含受支持的 DeepChat 会话表。");

  // A cause carries its own kind and a single text, so asking for Chinese still gives the English
  // words.
  const ErrorPtr c = ProviderError::cause("OverflowError", "date value out of range");
  EXPECT_EQ(c->text(), "date value out of range");
  EXPECT_EQ(operation_message(*c, Lang::zh), "OverflowError: date value out of range");
}

TEST(ProviderErrorFunctions, OtherErrors) {
  // A plain text has no kind, and the wrapper must not add one: the joined form is the bare text.
  const ErrorPtr plain = make_error("days is out of range");
  EXPECT_FALSE(kind(plain));
  EXPECT_EQ(operation_message(*SharedReadError::wrap(plain), Lang::en), "days is out of range");

  // The error number decides the kind, ENOENT giving "FileNotFoundError", and the text quotes the
  // path as it was passed in.
  const ErrorPtr file = storage::source_io::Error::boxed_errno("x.jsonl", ENOENT);
  EXPECT_EQ(operation_message(*SharedReadError::wrap(file), Lang::en),
            "FileNotFoundError: [Errno 2] No such file or directory: 'x.jsonl'");
}

}  // namespace

// ---- file errors, as the user sees them ----

namespace storage {
namespace {

namespace fs = std::filesystem;

using providers::error::kind;
using providers::error::operation_message;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

// The texts are asked for in Chinese but expected unchanged, since file errors are not translated.
TEST(SourceIoSeenByTheUser, KindAndText) {
  TempDir dir;
  for (const auto& c : quarlo::testing::source_io_failures(dir)) {
    auto result = source_io::read(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(kind(result.error()), c.kind);
    EXPECT_EQ(operation_message(*result.error(), Lang::zh), std::string(c.kind) + ": " + c.text);
  }
}

TEST(PrivateFilesSeenByTheUser, FileInTheWayAndInvalidNames) {
  TempDir dir;
  // A regular file stands where the directory should be, so creating it fails with errno 17
  // instead of counting as already done.
  write_file(dir.path() / "f", "x");
  auto result = private_files::ensure_directory(dir.path() / "f");
  ASSERT_FALSE(result);
  EXPECT_EQ(operation_message(*result.error(), Lang::en),
            "FileExistsError: [Errno 17] File exists: '" + (dir.path() / "f").string() + "'");

  // None of these paths ends in a name a file could have: they end in "..", the root, nothing and
  // ".". The refusal has no kind, so the message stands alone.
  for (const fs::path& path :
       {dir.path() / "a" / "..", fs::path("/"), fs::path(""), fs::path(".")}) {
    auto written = private_files::write_text(path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(operation_message(*written.error(), Lang::en), "Invalid output filename");
  }
}

}  // namespace
}  // namespace storage

// ---- SQLite errors, as the user sees them ----

namespace sql {
namespace {

namespace fs = std::filesystem;
using providers::error::kind;
using providers::error::operation_message;

// Holds one connection for the length of a test and keeps the result code of opening it, so a
// failed open can be examined too.
class Database {
 public:
  explicit Database(const fs::path& path, int flags = SQLITE_OPEN_READONLY) {
    rc_ = ::sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  }
  // Runs after a failed open as well, because SQLite usually hands out a handle even then and it
  // has to be closed. Closing a null handle does nothing.
  ~Database() { ::sqlite3_close(db_); }
  sqlite3* get() const { return db_; }
  int rc() const { return rc_; }
  // The error of preparing `sql`, or null when it prepares.
  ErrorPtr prepare_error(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    // The length -1 makes SQLite read up to the terminating zero. When preparing fails, `stmt`
    // stays null and finalizing it is a no-op, so the connection still holds the failure that is
    // reported afterwards.
    const int rc = ::sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    ::sqlite3_finalize(stmt);
    return rc == SQLITE_OK ? nullptr : Error::reported(db_, rc);
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_;
};

TEST(SqliteError, CannotOpenHidesSqlitesMessage) {
  // The folder does not exist, so opening fails at once and the error is taken from the handle
  // left behind.
  const Database db("/nonexistent-folder/secret.db");
  ASSERT_EQ(db.rc(), SQLITE_CANTOPEN);
  const ErrorPtr e = Error::reported(db.get(), db.rc());
  EXPECT_EQ(kind(e), "OperationalError");
  // The path must not show up in the text, which is fixed for this failure.
  EXPECT_EQ(operation_message(*SharedReadError::wrap(e), Lang::en),
            "OperationalError: unable to open database file");
}

TEST(SqliteError, NotADatabaseIsADatabaseError) {
  const quarlo::testing::TempDir dir;
  const fs::path path = dir / "quarlo-notadb.db";
  // The stream is a temporary, so the file is flushed and closed before SQLite opens it. Its 4096
  // bytes do not start with SQLite's header.
  std::ofstream(path) << std::string(4096, 'x');
  const Database db(path);
  // SQLite reads the file lazily: opening succeeds, and the failure appears once a statement needs
  // the schema.
  const ErrorPtr e = db.prepare_error("SELECT * FROM sqlite_master");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(operation_message(*e, Lang::en), "DatabaseError: file is not a database");
}

TEST(SqliteError, SyntaxErrorKeepsSqlitesMessage) {
  const Database db(":memory:", SQLITE_OPEN_READWRITE);
  // The misspelt keyword fails in the parser, so the empty in-memory database is enough. SQLite's
  // own message is kept, even for Chinese.
  const ErrorPtr e = db.prepare_error("SELEC 1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(operation_message(*e, Lang::zh), "OperationalError: near \"SELEC\": syntax error");
}

TEST(SqliteError, PrimaryCodeDecidesTheKind) {
  // An extended code keeps its primary code in the low byte: this one is 267, and 267 & 255 is 11,
  // SQLITE_CORRUPT, which makes it a "DatabaseError".
  EXPECT_EQ(kind(Error::reported(SQLITE_CORRUPT_VTAB, "vtable corrupt")), "DatabaseError");
  EXPECT_EQ(kind(Error::reported(SQLITE_NOTADB, std::nullopt)), "DatabaseError");
  EXPECT_EQ(kind(Error::reported(SQLITE_BUSY, "database is locked")), "OperationalError");
  // A cannot-open code with an extended part is still "cannot open".
  EXPECT_EQ(
      providers::error::message(*Error::reported(SQLITE_CANTOPEN_ISDIR, "/x is a dir"), Lang::en),
      "unable to open database file");
  // Without a captured message, SQLite's standard text for the code.
  EXPECT_EQ(Error::reported(SQLITE_BUSY, std::nullopt)->text(), "database is locked");
  // A connection whose current error is another code gives the standard text.
  const Database db(":memory:", SQLITE_OPEN_READWRITE);
  // The new connection has no error of its own, so its current message would say nothing about the
  // read-only code passed in.
  EXPECT_EQ(Error::reported(db.get(), SQLITE_READONLY)->text(),
            "attempt to write a readonly database");
}

TEST(SqliteError, LayerErrorsHaveNoKind) {
  // This error is built from a text without an SQLite result code, so there is nothing to derive a
  // kind from.
  const ErrorPtr e = Error::layer("Query returned no rows");
  EXPECT_FALSE(kind(e));
  EXPECT_EQ(operation_message(*e, Lang::en), "Query returned no rows");
}

}  // namespace
}  // namespace sql
}  // namespace quarlo
