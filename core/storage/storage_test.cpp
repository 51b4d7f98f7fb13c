/*
 * Checks the storage layer against real files in temporary folders: reading sources, the errors
 * that reports, creating private folders and files, replacing a target through a temporary file,
 * and testing whether a path lies in a folder. Most tests build a small tree, call one function,
 * then compare the result with exact error text and with what is left on disk. The small helpers
 * turn an error, a mode or a folder listing into a value that can be compared. Umask, current
 * folder and permissions outlive a single call, so the tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "core/error/thrown.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/debug_text.hpp"
#include "tests/support/source_io_failures.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace quarlo::storage {
namespace {

namespace fs = std::filesystem;

using quarlo::testing::hand_over;
using quarlo::testing::read_file;
using quarlo::testing::run_unprivileged;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

// Every field of `e` in order, the texts quoted.
std::string debug(const source_io::Error& e) {
  using quarlo::testing::debug_quote;
  // Paths go through path_text, so invalid bytes appear as U+FFFD and the result stays valid
  // UTF-8.
  return "Error { kind: " + debug_quote(e.kind_name) + ", code: " + std::to_string(e.code) +
         ", origin: " + debug_quote(e.origin) + ", reason: " + debug_quote(e.reason) +
         ", path: " + debug_quote(source_io::path_text(e.path)) + ", destination: " +
         (e.destination ? "Some(" + debug_quote(source_io::path_text(*e.destination)) + ")"
                        : std::string("None")) +
         " }";
}

// The mask 07777 keeps the set-id and sticky bits beside the rwx bits, so a stray one fails a
// comparison with 0700. stat follows links.
unsigned mode_of(const fs::path& path) {
  // Zeroed first, so that a path stat cannot find reads as mode 0 and matches none of the expected
  // modes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Hidden names are listed too, which is how a leftover ".report.md.XXXXXXXX.tmp" would show up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator gives no particular order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- source_io ----

TEST(SourceIo, ReadsWholeFiles) {
  TempDir dir;
  const std::string big(200'000, 'x');
  write_file(dir.path() / "a.jsonl", big);
  // A file of size 0 is a success with an empty string, not a failure.
  write_file(dir.path() / "empty", "");
  EXPECT_EQ(source_io::read(dir.path() / "a.jsonl").value(), big);
  EXPECT_EQ(source_io::read(dir.path() / "empty").value(), "");
}

TEST(SourceIo, FailureTextsAndKinds) {
  TempDir dir;
  for (const auto& c : quarlo::testing::source_io_failures(dir)) {
    auto result = source_io::read(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error()->kind(), c.kind);
    EXPECT_EQ(result.error()->text(), c.text);
    // open() must already refuse the path with the same text, so a caller sees one message
    // whichever function it uses.
    auto opened = source_io::open(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error()->text(), c.text);
  }
}

// A socket cannot even be opened ("No such device or address"): it is told
// as what it is, like the others.
TEST(SourceIo, RefusesPipesSocketsAndDevicesInsteadOfHanging) {
  TempDir dir;
  // A pipe without a writer blocks an ordinary open for reading, so a regression here would show
  // as a hang rather than a failed check.
  auto fifo = dir.path() / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto socket = dir.path() / "socket.jsonl";
  ASSERT_TRUE(quarlo::testing::SpecialFile(socket, S_IFSOCK).made());
  // /dev/zero opens without trouble but has no end: reading it to the end would never finish, so
  // it has to be refused by its file type.
  for (const std::filesystem::path& path : {fifo, socket, std::filesystem::path("/dev/zero")}) {
    auto read = source_io::read(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error()->text(), "[Errno 22] Invalid argument: '" + path.string() + "'");
  }
}

TEST(SourceIo, PermissionDenied) {
  TempDir dir;
  write_file(dir.path() / "secret", "x");
  // Mode 0 stops an ordinary user but not root, who bypasses mode bits; hence the read below runs
  // unprivileged.
  fs::permissions(dir.path() / "secret", fs::perms::none);
  hand_over(dir.path());
  const std::string outcome = run_unprivileged([&] {
    auto result = source_io::read(dir.path() / "secret");
    if (result) return std::string("read");
    // A missing kind becomes visible text, so it fails the comparison below instead of reading an
    // empty optional.
    return std::string(result.error()->kind().value_or("no kind")) + ": " + result.error()->text();
  });
  EXPECT_EQ(outcome, "PermissionError: [Errno 13] Permission denied: '" +
                         (dir.path() / "secret").string() + "'");
}

TEST(SourceIoError, ClassificationByKind) {
  struct Case {
    int errnum;
    std::string_view kind;
    std::string text;
  };
  // EPERM is number 1 on Linux, yet its row expects 13 and the EACCES wording, since both share
  // one classification. EMFILE has no class of its own and keeps its number, 24.
  const Case cases[] = {
      {ENOENT, "FileNotFoundError", "[Errno 2] No such file or directory: 'p'"},
      {EACCES, "PermissionError", "[Errno 13] Permission denied: 'p'"},
      {EPERM, "PermissionError", "[Errno 13] Permission denied: 'p'"},
      {EEXIST, "FileExistsError", "[Errno 17] File exists: 'p'"},
      {ENOTDIR, "NotADirectoryError", "[Errno 20] Not a directory: 'p'"},
      {EISDIR, "IsADirectoryError", "[Errno 21] Is a directory: 'p'"},
      {EMFILE, "OSError", "[Errno 24] Too many open files: 'p'"},
  };
  for (const Case& c : cases) {
    const auto e = source_io::Error::from_errno("p", c.errnum);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.text);
    // The same number wrapped in a system-category code must take the same route as the bare errno
    // value.
    EXPECT_EQ(source_io::Error::make("p", std::error_code(c.errnum, std::system_category())).text(),
              c.text);
  }
}

TEST(SourceIoError, TheSystemRunningOutOfMemoryIsTheMemoryFailure) {
  const ErrorPtr memory[] = {
      source_io::Error::boxed_errno("p", ENOMEM),
      source_io::Error::boxed("p", std::error_code(ENOMEM, std::generic_category())),
      source_io::Error::boxed("p", std::error_code(ENOMEM, std::system_category())),
      source_io::Error::boxed_rename("p", "q", std::error_code(ENOMEM, std::generic_category())),
      os_error(ENOMEM),
  };
  for (const ErrorPtr& error : memory) {
    EXPECT_TRUE(is_out_of_memory(error.get()));
    EXPECT_EQ(error->text(), "out of memory");
  }
  // Ordinary failures stay ordinary: ENOSPC is a full disk, not a lack of memory.
  const ErrorPtr others[] = {
      source_io::Error::boxed_errno("p", EIO),
      source_io::Error::boxed("p", std::error_code(ENOSPC, std::generic_category())),
      os_error(EIO),
  };
  for (const ErrorPtr& error : others) EXPECT_FALSE(is_out_of_memory(error.get()));
}

TEST(SourceIoError, WithoutSystemNumberAndRename) {
  // An error that carries no system number: code 5, its own text.
  const auto plain = source_io::Error::from_message("p", "stream did not contain valid UTF-8");
  EXPECT_EQ(plain.text(), "[Errno 5] stream did not contain valid UTF-8: 'p'");
  EXPECT_EQ(plain.kind(), "OSError");
  // The cut drops everything from " (os error" on, the tail included, and the 99 is not taken over
  // as the code.
  EXPECT_EQ(source_io::Error::from_message("p", "boom (os error 99) tail").text(),
            "[Errno 5] boom: 'p'");
  // A future_errc belongs to neither the generic nor the system category, so its value must not be
  // read as an errno.
  const auto other = source_io::Error::make("p", std::make_error_code(std::future_errc::no_state));
  EXPECT_EQ(other.code, 5);

  const ErrorPtr rename = source_io::Error::boxed_rename(
      "/d/.a.md.Ab3dE9xQ.tmp", "/d/a.md", std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(rename->text(), "[Errno 13] Permission denied: '/d/.a.md.Ab3dE9xQ.tmp' -> '/d/a.md'");
  // The failure is held as a general ErrorPtr; find_error gets back the concrete type, whose
  // fields text() does not show one by one.
  const auto* file = find_error<source_io::Error>(rename.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(debug(*file),
            "Error { kind: \"PermissionError\", code: 13, origin: \"Errno\", reason: \"Permission "
            "denied\", path: \"/d/.a.md.Ab3dE9xQ.tmp\", destination: Some(\"/d/a.md\") }");
}

TEST(LossyUtf8, ReplacesMaximalInvalidSubparts) {
  // One U+FFFD stands for the longest prefix that could still have begun a valid character. E4 B8
  // is such a prefix, so it gives one. ED allows only 80 to 9F next, so in ED A0 80 each byte
  // fails alone and gives three; C0 can never lead, so C0 AF gives two. The literal is split after
  // \xff because the following b would be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain é 中 😀", "plain é 中 😀"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8"
       "x",
       "\xEF\xBF\xBD"
       "x"},                             // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},  // truncated at the end
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(source_io::lossy_utf8(given), expected);
}

// ---- private_files ----

TEST(EnsureDirectory, CreatesParentsPrivately) {
  TempDir dir;
  // Under 022 a folder made with the default 0777 would come out as 0755, so finding 0700 below
  // shows that the private mode was asked for.
  const mode_t old = ::umask(022);
  fs::create_directory(dir.path() / "a");
  fs::permissions(dir.path() / "a", fs::perms(0755));
  ASSERT_TRUE(private_files::ensure_directory(dir.path() / "a" / "b" / "c"));
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "c"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);  // an existing folder keeps its mode
  ASSERT_TRUE(private_files::ensure_directory(dir.path() / "a"));
  // The empty path is the parent of a bare name such as "report.md", so it counts as already
  // there.
  EXPECT_TRUE(private_files::ensure_directory(""));
  ::umask(old);
}

TEST(EnsureDirectory, FileInTheWay) {
  TempDir dir;
  write_file(dir.path() / "f", "x");
  auto result = private_files::ensure_directory(dir.path() / "f");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->kind(), "FileExistsError");
  EXPECT_EQ(result.error()->text(),
            "[Errno 17] File exists: '" + (dir.path() / "f").string() + "'");
  // Here the file stands in the middle of the path rather than at its end, which makes it ENOTDIR
  // instead of EEXIST.
  auto below = private_files::ensure_directory(dir.path() / "f" / "sub");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error()->kind(), "NotADirectoryError");
}

TEST(TemporaryFile, NameAndMode) {
  TempDir dir;
  auto file = private_files::TemporaryFile::create(dir.path(), "a.md");
  ASSERT_TRUE(file);
  const std::string name = file->path().filename();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.a\.md\.[A-Za-z0-9]{8}\.tmp)"))) << name;
  EXPECT_EQ(mode_of(file->path()), 0600u);
  // Copied, because the assignment below replaces the object that holds the path.
  const fs::path path = file->path();
  file = private_files::TemporaryFile();  // dropped without commit: removed
  EXPECT_FALSE(fs::exists(path));
  // The byte FF is not valid UTF-8; the temporary name carries U+FFFD in its place.
  auto odd = private_files::TemporaryFile::create(dir.path(), std::string("b\xff"));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(std::string(odd->path().filename()).starts_with(".b\xEF\xBF\xBD."));
}

// A file another writer put at the temporary name is not the temporary
// file: dropping it leaves that file alone.
TEST(TemporaryFile, AnotherFileAtItsNameStays) {
  TempDir dir;
  auto file = private_files::TemporaryFile::create(dir.path(), "a.md");
  ASSERT_TRUE(file);
  const fs::path path = file->path();
  write_file(dir.path() / "theirs", "theirs");
  // The rename puts a different file, with its own inode, under the same name, so the removal
  // cannot go by the name alone.
  fs::rename(dir.path() / "theirs", path);
  file = private_files::TemporaryFile();
  EXPECT_EQ(read_file(path), "theirs");
}

TEST(WriteText, WritesPrivatelyAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path target = dir.path() / "new" / "report.md";
  // The folder "new" does not exist yet; the write has to create it.
  ASSERT_TRUE(private_files::write_text(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(
      mode_of(target.parent_path()), 0700u & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put straight back. With
        // a umask of 022 the expected mode stays 0700.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  // Widened on purpose: the second write must end at 0600 again, not inherit the old target's
  // mode.
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(private_files::write_text(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"report.md"});
}

TEST(WriteText, RelativeTargetInTheCurrentFolder) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  const auto written = private_files::write_text("report.md", "text");
  const auto dotted = private_files::write_text("./sub/./r2.md", "two");
  // Restored before the assertions, since a failing ASSERT leaves the test at once and would
  // strand later tests in the temporary folder.
  fs::current_path(old);
  ASSERT_TRUE(written);
  ASSERT_TRUE(dotted);
  EXPECT_EQ(read_file(dir.path() / "report.md"), "text");
  EXPECT_EQ(read_file(dir.path() / "sub" / "r2.md"), "two");
}

TEST(WriteText, InvalidFileNames) {
  TempDir dir;
  // None of these ends in a name a file could be given: "..", nothing after the root, nothing at
  // all, and ".".
  for (const fs::path& path :
       {dir.path() / "a" / "..", fs::path("/"), fs::path(""), fs::path(".")}) {
    auto result = private_files::write_text(path, "x");
    ASSERT_FALSE(result) << path;
    // A refused name is no system error, so it carries no kind.
    EXPECT_FALSE(result.error()->kind());
    EXPECT_EQ(result.error()->text(), "Invalid output filename");
  }
}

TEST(WriteText, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "out";
  // A file cannot be renamed over a folder that has contents, so the write gets as far as its last
  // step and fails there. The pattern below accepts either EISDIR (21) or ENOTEMPTY (39).
  fs::create_directory(target);
  write_file(target / "keep", "old");
  auto result = private_files::write_text(target, "new");
  ASSERT_FALSE(result);
  const std::string text = result.error()->text();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[Errno (21|39)\] .*: '.*/\.out\.[A-Za-z0-9]{8}\.tmp' -> '.*/out')")))
      << text;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(read_file(target / "keep"), "old");
}

TEST(WriteText, ANamedPipeIsRefusedNotReplaced) {
  TempDir dir;
  const fs::path target = dir.path() / "report.md";
  // A rename would replace a pipe without complaint, so the refusal depends on a look at the
  // target's type beforehand.
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  auto result = private_files::write_text(target, "text");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->text(), "[Errno 22] Invalid argument: '" + target.string() + "'");
  struct stat st {};
  // lstat looks at the name itself, without following a link.
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.md"});
}

TEST(WriteText, UnwritableFolderKeepsTheOldTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "report.md";
  write_file(target, "old");
  // 0500 still lets the folder be listed and entered, but no new name can be made in it, so the
  // temporary file cannot be created.
  fs::permissions(dir.path(), fs::perms(0500));
  hand_over(dir.path());
  const std::string outcome = run_unprivileged([&] {
    auto result = private_files::write_text(target, "new");
    if (result) return std::string("written");
    // The prefix makes the comparison fail if this error ever gains a kind; the expected text is
    // the plain "(os error 13)" form, not the Errno one.
    return std::string(result.error()->kind() ? "with a kind: " : "") + result.error()->text();
  });
  fs::permissions(dir.path(), fs::perms(0700));
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.md"});
}

}  // namespace
}  // namespace quarlo::storage

// Containment is decided name by name on the text of the paths: the folder itself counts as
// inside, and a relative path never matches an absolute one.
TEST(PathsLiesInside, WholeNamesOnly) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // "/w/p10" begins with the characters of "/w/p1" but its second name differs, so it is outside.
  // Doubled slashes, "." and a trailing slash make no difference, while ".." is not resolved:
  // "/w/../p1" starts with "w" and so is not inside "/p1".
  const Case cases[] = {
      {"/w/p1", "/w/p1", true},       {"/w/p1/a/b.md", "/w/p1", true}, {"/w/p1/", "/w/p1", true},
      {"/w//p1/./a", "/w/p1/", true}, {"/w/p10", "/w/p1", false},      {"/w", "/w/p1", false},
      {"w/p1", "/w/p1", false},       {"/w/p1", "w/p1", false},        {"/anything", "/", true},
      {"/w/../p1", "/p1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quarlo::storage::paths::lies_inside(c.path, c.folder), c.inside)
        << c.path << " in " << c.folder;
  }
}
