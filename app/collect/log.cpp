#include "app/collect/log.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "app/collect/scope.hpp"
#include "core/io/sink.hpp"
#include "core/output/i18n.hpp"
#include "core/query/session_text.hpp"
#include "core/session/timestamp.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::collect {
namespace {

// Appends `line` to `path` (created 0600 when missing; its mode set to 0600
// again), in one write of the whole line.
Status append_line(const std::filesystem::path& path, std::string_view line) {
  if (path.has_parent_path()) {
    if (auto made = storage::private_files::ensure_directory(path.parent_path()); !made) {
      return made;
    }
  }
  // Opened without blocking, so a named pipe nobody reads fails (ENXIO)
  // instead of stalling the run; the writes below block as usual. A symbolic
  // link in the log's place fails (ELOOP): the log never writes through one
  // or changes the mode of whatever it points at.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(storage::source_io::Error::boxed_errno(path, errno));
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  (void)::fchmod(fd, 0600);  // a refused mode change is not a failure
  auto written = io::FdSink(fd).write(line);
  ::close(fd);
  if (written) return {};
  const auto* failure = find_error<io::IoError>(written.error().get());
  return fail(storage::os_error(failure != nullptr ? failure->number() : EIO));
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

RunLog::RunLog(const LoggingSettings& settings, Lang lang, io::Sink* warnings)
    : enabled_(settings.enabled),
      path_(settings.path),
      run_id_(new_uuid_v4()),
      lang_(lang),
      warnings_(warnings) {}

void RunLog::record(std::string_view event, JsonValue fields) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (failed_) return;
  JsonObject line;
  line.insert("timestamp", Timestamp::now().iso_local());
  line.insert("event", std::string(event));
  line.insert("run_id", run_id_);
  if (JsonObject* entries = fields.as_object()) {
    for (auto& [key, value] : *entries) line.insert(key, std::move(value));
  }
  std::string text = query::session_text::search_value(JsonValue(std::move(line)));
  text += '\n';
  auto written = append_line(path_, text);
  if (written) return;
  failed_ = true;
  std::string warning = output::i18n::terminal(Msg::COLLECT_LOG_WRITE_FAILED, lang_,
                                               {{"path", storage::source_io::path_text(path_)},
                                                {"error", written.error()->text()}}) +
                        "\n";
  if (warnings_ != nullptr) {
    (void)warnings_->write(warning);
  } else {
    io::FdSink err(STDERR_FILENO);
    (void)err.write(warning);
  }
}

namespace log {

Status check_place(const std::filesystem::path& path, std::span<const ScannedAgent> agents) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // A link on the way that leads nowhere: the first record's write fails on
  // it, the one warning of the log, and the run goes on.
  if (!storage::paths::check_links(folder)) return {};
  return check_output_path(folder, agents);
}

void log_event(RunLog& log, std::string_view event, JsonValue fields) {
  log.record(event, std::move(fields));
}

}  // namespace log
}  // namespace quarlo::collect
