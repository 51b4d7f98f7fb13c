// The run log of a full collect run: one JSON object per line, appended to
// the file named by the [logging] settings. Records come from the main thread
// and from summary workers; a failed write prints one warning and silences
// the log for the rest of the run, which goes on unaffected.
#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/io/sink.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/query/scanner.hpp"
#include "core/text/lang.hpp"

namespace quarlo::collect {

// A random version-4 UUID, lower-case and hyphenated (36 characters), from
// the operating system's random source. Thread-safe.
std::string new_uuid_v4();

class RunLog {
 public:
  // Takes enabled and path from `settings`, makes the run id. Touches no file.
  // The one warning goes to `warnings` (standard error when null), in the
  // language `lang`; `warnings` must outlive the log.
  RunLog(const LoggingSettings& settings, Lang lang, io::Sink* warnings = nullptr);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  bool enabled() const { return enabled_; }
  const std::filesystem::path& path() const { return path_; }

  // log::log_event on this log.
  void record(std::string_view event, JsonValue fields);

 private:
  bool enabled_;
  std::filesystem::path path_;
  std::string run_id_;
  Lang lang_;
  io::Sink* warnings_;
  std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
};

}  // namespace quarlo::collect

namespace quarlo::collect::log {

// Refuses a run log inside a source folder before the run reads anything:
// the folder it goes into (links followed) is checked against each agent's
// root as check_output_path checks it. The log file itself is never followed
// (a link there, live or dangling, is a write failure of the first record),
// and a folder whose links lead nowhere is left to that write too.
Status check_place(const std::filesystem::path& path, std::span<const ScannedAgent> agents);

// Appends one record {"timestamp": local now, "event": event, "run_id": id,
// then the entries of `fields` when it is an object} as one line, creating
// the folders (0700) and the file (0600) when missing. A symbolic link at the
// log path is a write failure; its target is left alone. Does nothing when the
// log is disabled or has failed before. A failure sets the log failed and
// writes COLLECT_LOG_WRITE_FAILED once; nothing is reported to the caller.
// Any thread may call it; records never interleave.
void log_event(RunLog& log, std::string_view event, JsonValue fields);

}  // namespace quarlo::collect::log

namespace quarlo::collect {
using log::log_event;
}  // namespace quarlo::collect
