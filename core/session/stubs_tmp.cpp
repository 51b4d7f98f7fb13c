// Temporary definitions; replaced by the real implementations.
#include "core/providers/error.hpp"
#include "core/session/records.hpp"
#include "core/session/shared_read_error.hpp"
#include "core/session/titles.hpp"
#include "core/session/timestamp.hpp"
#include "core/session/transcript.hpp"
#include "core/sqlite/error.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo {
Timestamp Timestamp::now() { return {}; }
// Succeeds with a value-initialised Timestamp whatever the argument, so a caller's error branch is
// not taken; the same holds for check_range, from_str and try_from below.
Result<Timestamp> Timestamp::from_microsecond(std::int64_t) { return Timestamp{}; }
Result<Timestamp> Timestamp::check_range(const CivilDateTime&) { return Timestamp{}; }
Result<Timestamp> Timestamp::from_str(std::string_view) { return Timestamp{}; }
Result<Timestamp> Timestamp::try_from(std::chrono::system_clock::time_point) { return Timestamp{}; }
Result<Timestamp> Timestamp::checked_sub(SignedDuration) const { return *this; }
std::int64_t Timestamp::as_microsecond() const { return 0; }
CivilDateTime Timestamp::civil() const { return {}; }
std::string Timestamp::iso_utc() const { return {}; }
CivilDate Timestamp::local_date() const { return {}; }
std::string Timestamp::iso_local() const { return {}; }
std::string Timestamp::format_local(std::string_view) const { return {}; }
namespace session {
// Braces here make an empty optional, not one holding a default Timestamp, so callers see "no
// time" where from_microsecond above reports success.
std::optional<Timestamp> epoch_seconds(double) { return {}; }
std::optional<Timestamp> parse_timestamp(std::string_view) { return {}; }
std::int64_t epoch_millis(const Timestamp&) { return 0; }
namespace timestamp {
std::optional<Timestamp> from_value(const JsonValue&) { return {}; }
}
std::optional<std::string> clean_title(std::string_view) { return {}; }
std::optional<std::string> project_name(std::string_view) { return {}; }
std::optional<std::string> project_name_of(const JsonValue&) { return {}; }
bool json_equal(const JsonValue& a, const JsonValue& b) { return a == b; }
bool json_equal(const JsonObject& a, const JsonObject& b) { return a == b; }
namespace assembly {
std::optional<std::size_t> append_parts(std::vector<Message>&, std::optional<std::size_t>,
                                        std::vector<Part>&, bool) {
  // An empty optional, not index 0. The message and part vectors come in by non-const reference
  // and are left as they were, so the caller still holds every part.
  return {};
}
Result<ToolPart*> attach_tool_result(std::vector<Message>&, const CallIndex&, std::string_view,
                                     std::vector<Part>, std::optional<JsonObject>) {
  // A Result that holds a null pointer still counts as success, so callers need to test the
  // pointer as well as the Result before using it.
  return nullptr;
}
}  // namespace assembly
}  // namespace session

bool PlanPart::operator==(const PlanPart&) const { return false; }
bool ToolPart::operator==(const ToolPart&) const { return false; }
bool ImagePart::operator==(const ImagePart&) const { return false; }
bool StepPart::operator==(const StepPart&) const { return false; }
bool UnknownPart::operator==(const UnknownPart&) const { return false; }
// False even for a part compared with itself. Through std::vector's operator==, two part lists are
// therefore equal only when both are empty.
bool Part::operator==(const Part&) const { return false; }
// Text and Reasoning share the TextPart payload, so the Kind tag is what tells them apart; it has
// to be set together with the payload.
Part Part::text(std::string t, std::int64_t time) { return Part(Kind::Text, TextPart{std::move(t), time}); }
Part Part::reasoning(std::string t, std::int64_t time) {
  return Part(Kind::Reasoning, TextPart{std::move(t), time});
}
Part Part::tool(std::string name, std::string call_id, JsonValue, std::int64_t time) {
  ToolPart p;
  // `name` is copied here and moved on the next line. Swapping the two would leave `tool` with a
  // moved-from string.
  p.tool = name;
  p.title = std::move(name);
  p.call_id = std::move(call_id);
  p.time_created = time;
  return Part(Kind::Tool, std::move(p));
}
std::string_view Part::type() const { return {}; }
std::int64_t Part::time_created() const { return 0; }
JsonValue Part::to_value() const { return {}; }
JsonValue Stats::to_value() const { return {}; }
// The id and parts are moved in, while the role is copied from its view into an owned string, so
// the caller's role buffer may go away afterwards.
Message Message::make(std::string id, std::string_view role, std::int64_t time, std::vector<Part> parts) {
  Message m;
  m.id = std::move(id);
  m.role = std::string(role);
  m.time_created = time;
  m.parts = std::move(parts);
  return m;
}
JsonValue Message::to_value() const { return {}; }
JsonValue SessionData::to_value() const { return {}; }
void SessionData::write_json(json::Writer&) const {}
std::string SessionData::to_json_text(bool) const { return {}; }
// Id and title are copied because the session is const and stays usable; the messages and stats
// were passed by value and are moved. SessionData fields not set here keep their defaults.
SessionData Session::payload(std::vector<Message> messages, Stats stats) const {
  SessionData d;
  d.id = id;
  d.title = title;
  d.messages = std::move(messages);
  d.stats = std::move(stats);
  return d;
}
std::string Session::working_directory() const { return directory; }
std::string Session::display_location() const { return directory; }

ErrorPtr ProviderError::cause(std::string_view kind, std::string message) {
  return std::make_shared<ProviderError>(Cause{kind, std::move(message)});
}
ErrorPtr ProviderError::message(TextPair text) { return std::make_shared<ProviderError>(Message{text}); }
ErrorPtr ProviderError::diagnostic(Diagnostic d) { return std::make_shared<ProviderError>(std::move(d)); }
ErrorPtr ProviderError::missing(TextPair summary, const std::filesystem::path&, std::vector<std::string> details,
                                std::vector<std::string> roots, std::vector<TextPair> next_steps) {
  // Reuses diagnostic(), so the result is built like any other Diagnostic. The path is unnamed and
  // adds nothing to it; the slot between roots and next steps is left empty.
  return diagnostic(Diagnostic{summary, std::move(details), std::move(roots), std::nullopt, std::move(next_steps)});
}
std::string ProviderError::text() const { return {}; }
std::optional<std::string_view> ProviderError::kind() const { return {}; }
std::string ProviderError::localized(bool) const { return {}; }
namespace providers::error {
// Returns the argument itself, so the reference is valid only as long as the caller's error is.
const quarlo::Error& innermost(const quarlo::Error& e) { return e; }
std::optional<std::string_view> kind(const quarlo::Error& e) { return e.kind(); }
// Dereferences without a check, so `e` must not be null; the message and operation_message
// overloads for ErrorPtr rely on the same.
std::optional<std::string_view> kind(const ErrorPtr& e) { return e->kind(); }
std::string message(const quarlo::Error& e, bool) { return e.text(); }
std::string message(const ErrorPtr& e, bool) { return e->text(); }
std::string operation_message(const quarlo::Error& e, bool) { return e.text(); }
std::string operation_message(const ErrorPtr& e, bool) { return e->text(); }
}  // namespace providers::error

namespace sqlite {
// The leading flag is true for reported codes and false for layer(), which carries code 0. With no
// message given here, text() returns an empty string.
ErrorPtr Error::reported(sqlite3*, int rc) { return std::make_shared<Error>(true, rc, std::nullopt); }
ErrorPtr Error::reported(int rc, std::optional<std::string> m) { return std::make_shared<Error>(true, rc, std::move(m)); }
ErrorPtr Error::layer(std::string t) { return std::make_shared<Error>(false, 0, std::move(t)); }
// message_ is optional; an error made without one gives "" instead of throwing as value() would.
std::string Error::text() const { return message_.value_or(""); }
std::optional<std::string_view> Error::kind() const { return {}; }
std::string Error::user_message() const { return text(); }
}  // namespace sqlite

namespace storage {
std::string OsError::text() const { return {}; }
ErrorPtr os_error(int e) { return std::make_shared<OsError>(e); }
namespace source_io {
Error Error::make(const std::filesystem::path& p, std::error_code) { Error e; e.path = p; return e; }
Error Error::from_errno(const std::filesystem::path& p, int) { Error e; e.path = p; return e; }
Error Error::from_message(const std::filesystem::path& p, std::string_view) { Error e; e.path = p; return e; }
Error Error::rename(const std::filesystem::path& s, const std::filesystem::path&, std::error_code) { Error e; e.path = s; return e; }
ErrorPtr Error::boxed(const std::filesystem::path& p, std::error_code ec) { return std::make_shared<Error>(make(p, ec)); }
ErrorPtr Error::boxed_errno(const std::filesystem::path& p, int e) { return std::make_shared<Error>(from_errno(p, e)); }
std::string Error::text() const { return {}; }
std::string Error::debug() const { return {}; }
std::string path_text(const std::filesystem::path& p) { return p.string(); }
// Setting the source's descriptor to -1 leaves a single object holding the number; without it two
// objects would refer to the same descriptor.
SourceFile::SourceFile(SourceFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
// Swapping hands this object's former descriptor and path to `o` instead of dropping them, and
// self-assignment changes nothing.
SourceFile& SourceFile::operator=(SourceFile&& o) noexcept { std::swap(fd_, o.fd_); std::swap(path_, o.path_); return *this; }
SourceFile::~SourceFile() {}
Result<std::size_t> SourceFile::read_some(char*, std::size_t) { return 0; }
Result<std::string> SourceFile::read_to_end() { return std::string(); }
void SourceFile::close() {}
// Pairs the path with descriptor -1 without touching the file system, so it succeeds for a path
// that does not exist too.
Result<SourceFile> open(const std::filesystem::path& p) { return SourceFile(-1, p); }
Result<std::string> read(const std::filesystem::path&) { return std::string(); }
}  // namespace source_io
namespace private_files {
Status sync(int) { return {}; }
Status ensure_directory(const std::filesystem::path&) { return {}; }
TemporaryFile::TemporaryFile(TemporaryFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& o) noexcept { std::swap(fd_, o.fd_); std::swap(path_, o.path_); return *this; }
TemporaryFile::~TemporaryFile() {}
Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path&, const std::filesystem::path&) { return TemporaryFile(); }
Status TemporaryFile::write_all(std::string_view) { return {}; }
Status TemporaryFile::sync() { return {}; }
Status TemporaryFile::commit(const std::filesystem::path&) { return {}; }
void TemporaryFile::discard() {}
Status write_text(const std::filesystem::path&, std::string_view) { return {}; }
ErrorPtr rename_error(const std::filesystem::path& t, const std::filesystem::path& d, std::error_code ec) {
  // `t` goes in the first slot, the one source_io::Error::rename stores, so the error's path is
  // `t` and not `d`.
  return std::make_shared<source_io::Error>(source_io::Error::rename(t, d, ec));
}
}  // namespace private_files
}  // namespace storage
}  // namespace quarlo
