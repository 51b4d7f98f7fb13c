/*
 * Chooses where an exported session goes and streams its content there as JSON, Markdown or a raw
 * copy. SessionExport::write checks that the data a format needs is present, then hands
 * guarded_write a callback that produces the bytes, so the folder checks and the final file stay
 * in one place. A raw export copies the provider's file when there is one and otherwise writes the
 * session data as JSON. Ordinary failures travel back as results; calls that break the
 * preconditions end the process.
 */
#include "core/output/export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/json/writer.hpp"
#include "core/output/export_guard.hpp"
#include "core/output/export_name.hpp"
#include "core/output/render_transcript.hpp"
#include "core/storage/private_files.hpp"

namespace quarlo::output::exports {

namespace fs = std::filesystem;

namespace {

// JSON and Markdown go through one buffer of this size.
constexpr std::size_t kBufferSize = 8192;
// The raw copy reads and writes in blocks of this size.
constexpr std::size_t kCopyBlock = 1 << 16;

constexpr std::string_view kJson = ".json";
constexpr std::string_view kMarkdown = ".md";
constexpr std::string_view kRawFile = ".raw.jsonl";
// Differs from the suffix above so that session data written as JSON cannot be taken for a byte
// copy of a provider's file.
constexpr std::string_view kRawData = ".raw.json";

// Because it never returns, the switches that call it need no fallback value afterwards.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "quarlo: export called without %s\n", what);
  std::abort();
}

// Writes the plain session data, without the provider's shape or a summary, for raw exports that
// have no source file.
Status write_session_data(io::Sink& sink, const SessionData& data) {
  json::Writer writer(sink, json::Writer::Style::pretty, kBufferSize);
  data.write_json(writer);
  return writer.flush();
}

// Streams the bytes of `source` into `sink`. Open and read failures are the
// operating system's errors.
Status copy_file(const fs::path& source, io::Sink& sink) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(storage::os_error(errno));
  std::vector<char> block(kCopyBlock);
  Status status;
  while (status) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived; `status` is still a success, so the
      // loop reads again.
      if (errno == EINTR) continue;
      status = fail(storage::os_error(errno));
      break;
    }
    if (n == 0) break;
    // A failed write ends the loop through its condition, not by returning, so the descriptor is
    // still closed. A short read passes on just the `n` bytes received.
    status = sink.write(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return status;
}

}  // namespace

fs::path output_base(std::optional<std::string_view> explicit_output, std::string_view configured,
                     OutputFormat format) {
  static const fs::path kDefault = "sessions";
  // An output given as empty means "sessions" and does not fall through to the configured folder.
  if (explicit_output) return explicit_output->empty() ? kDefault : fs::path(*explicit_output);
  // Markdown ignores the configured folder: with "/out" configured and no explicit output, json
  // goes to "/out" and markdown to "sessions".
  const bool configurable = format == OutputFormat::json || format == OutputFormat::raw;
  if (configurable && !configured.empty()) return fs::path(configured);
  return kDefault;
}

fs::path output_folder(std::optional<std::string_view> explicit_output, std::string_view configured,
                       OutputFormat format, const Registration& registration) {
  return output_base(explicit_output, configured, format) / fs::path(registration.name);
}

Result<fs::path> target(std::string_view id, const fs::path& folder, OutputFormat format,
                        const std::optional<std::optional<fs::path>>& raw) {
  std::string_view extension;
  switch (format) {
    case OutputFormat::json:
      extension = kJson;
      break;
    case OutputFormat::markdown:
      extension = kMarkdown;
      break;
    case OutputFormat::raw:
      // Only a known raw result without a path gives ".raw.json"; an unknown result is assumed to
      // be a file copy.
      extension = (raw && !raw->has_value()) ? kRawData : kRawFile;
      break;
    case OutputFormat::print:
      misuse("a file format (print is never a file)");
  }
  auto name = filename(id);
  if (!name) return fail(name.error());
  return folder / (*name + std::string(extension));
}

Result<fs::path> raw(std::string_view id, const fs::path& source, const fs::path& folder,
                     const fs::path& source_root, std::span<const fs::path> refused) {
  // The source is opened inside the callback, so a failure to open it is reported like a failed
  // write.
  return guarded_write(id, folder, {source_root, refused}, kRawFile,
                       [&](io::Sink& sink) { return copy_file(source, sink); });
}

}  // namespace quarlo::output::exports

namespace quarlo {

namespace exports = output::exports;

Result<std::filesystem::path> SessionExport::write(OutputFormat format,
                                                   const std::filesystem::path& folder,
                                                   std::optional<std::string_view> summary) const {
  const exports::Refused root{provider.source_root(), refused};
  switch (format) {
    case OutputFormat::json: {
      if (data == nullptr) exports::misuse("session data for json");
      // Worked out before the guarded write starts, so the callback only streams.
      const PayloadShape shape = provider.json_shape(*data);
      return exports::guarded_write(session.id, folder, root, exports::kJson, [&](io::Sink& sink) {
        json::Writer writer(sink, json::Writer::Style::pretty, exports::kBufferSize);
        data->write_json(writer, shape, summary);
        return writer.flush();
      });
    }
    case OutputFormat::markdown:
      if (data == nullptr) exports::misuse("session data for markdown");
      return exports::guarded_write(
          session.id, folder, root, exports::kMarkdown, [&](io::Sink& sink) {
            return output::render::write_transcript(sink, uri, *data, exports::kBufferSize);
          });
    case OutputFormat::raw: {
      if (!raw) exports::misuse("a successful raw export");
      // The result has two layers: the check above rules out a failed export, and this one tells a
      // file to copy from a success without a file.
      if (const auto& source = *raw; source.has_value()) {
        return exports::raw(session.id, *source, folder, root.source_root, refused);
      }
      // Data is required only on this path; a raw export with a source file works without it.
      if (data == nullptr) exports::misuse("session data for a raw export without a file");
      return exports::guarded_write(
          session.id, folder, root, exports::kRawData,
          [&](io::Sink& sink) { return exports::write_session_data(sink, *data); });
    }
    case OutputFormat::print:
      break;
  }
  exports::misuse("a file format (print is never a file)");
}

}  // namespace quarlo
