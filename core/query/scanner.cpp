#include "core/query/scanner.hpp"

#include <exception>
#include <optional>

#include "core/concurrency/pool.hpp"
#include "core/error/thrown.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/error.hpp"
#include "core/providers/registry.hpp"

namespace quarlo::query::scanner {
namespace {

// The line for a provider that could not be opened or listed. Written in
// place: without an error kind it differs from the catalog's text.
std::string provider_failure(const Registration& registration, const Error& error, Lang lang) {
  static constexpr TextPair kSign{"⚠️  ", "警告: "};
  static constexpr TextPair kFailed{" provider operation failed: ", " provider 操作失败: "};
  std::string message = output::render::safe_line(providers::error::operation_message(error, lang));
  std::string line(kSign.in(lang));
  line += registration.display_name;
  line += kFailed.in(lang);
  line += message;
  return line;
}

bool selected(const Query* query, const Registration& registration) {
  if (query == nullptr || !query->providers) return true;
  return query->providers->contains(std::string(registration.name));
}

}  // namespace

WarningSink line_sink(io::Sink& err, Lang lang) {
  return [&err, lang](Warning warning) -> Status {
    (void)err.line(output::diagnostics::record_warning(warning, lang));
    return {};
  };
}

namespace {

// One opened provider whose listing runs as a task of its own.
struct Listing {
  const Registration* registration = nullptr;
  std::unique_ptr<Provider> provider;
  // The listing's warnings, rendered, in the order raised.
  std::vector<std::string> warnings;
  std::optional<Result<Discovery>> discovery;
  // A listing that ended abnormally; thrown again in its turn.
  std::exception_ptr thrown;
};

void list_sessions(Listing& listing, std::int64_t days, Lang lang) {
  WarningSink sink = [&listing, lang](Warning warning) -> Status {
    listing.warnings.push_back(output::diagnostics::record_warning(warning, lang));
    return {};
  };
  try {
    listing.discovery = listing.provider->discover(days, sink);
  } catch (...) {
    listing.thrown = std::current_exception();
  }
}

Status write_provider_failure(AgentScan& scan, const Registration& registration,
                              const Error& failure, Lang lang, io::Sink& err) {
  scan.incomplete.emplace_back(registration.name);
  return err.line(provider_failure(registration, failure, lang));
}

// Writes what one finished listing has to say and keeps its agent; the lines
// come out as if the listing had written them itself.
Status report(Listing& listing, AgentScan& scan, Lang lang, io::Sink& err) {
  for (const std::string& line : listing.warnings) {
    // A sink that cannot write fails the listing, and the stream stays closed.
    if (auto written = err.line(line); !written) return written;
  }
  if (listing.thrown) std::rethrow_exception(listing.thrown);
  const Registration& registration = *listing.registration;
  Result<Discovery>& discovery = *listing.discovery;
  if (!discovery) {
    if (is_out_of_memory(discovery.error().get())) return fail(discovery.error());
    listing.provider.reset();  // a failed provider is dropped before its line is written
    return write_provider_failure(scan, registration, *discovery.error(), lang, err);
  }
  for (const SessionFailure& item : discovery->failures) {
    if (item.error && is_out_of_memory(item.error.get())) return fail(item.error);
  }
  if (!discovery->failures.empty()) {
    scan.incomplete.emplace_back(registration.name);
    for (const SessionFailure& item : discovery->failures) {
      auto written = err.line(output::diagnostics::session_warning(registration, item, lang));
      if (!written) return written;
    }
  }
  if (discovery->found) {
    scan.agents.push_back(
        {std::move(discovery->sessions), &registration, std::move(listing.provider)});
  }
  return {};
}

}  // namespace

Result<AgentScan> scan_agents(std::span<const Registration> table, const Query* query,
                              std::int64_t days, Lang lang, io::Sink& err) {
  // Providers are opened one after another on this thread; the ones opened
  // since the last failure list their sessions at the same time, and
  // everything is reported in registry order. A provider that cannot be
  // opened is reported after the ones before it.
  AgentScan scan;
  std::vector<Listing> batch;
  auto list_batch = [&]() -> Status {
    Status written;
    concurrency::in_order(
        batch.size(), [&](std::size_t i) { list_sessions(batch[i], days, lang); },
        [&](std::size_t i) {
          written = report(batch[i], scan, lang, err);
          return bool(written);
        });
    batch.clear();
    return written;
  };
  for (const Registration& registration : table) {
    if (!selected(query, registration)) continue;
    Result<std::unique_ptr<Provider>> provider = fail("provider not opened");
    try {
      provider = registration.open();
    } catch (...) {
      (void)list_batch();
      throw;
    }
    if (!provider) {
      if (auto written = list_batch(); !written) return fail(written.error());
      if (is_out_of_memory(provider.error().get())) return fail(provider.error());
      auto written = write_provider_failure(scan, registration, *provider.error(), lang, err);
      if (!written) return fail(written.error());
      continue;
    }
    batch.push_back({&registration, std::move(*provider)});
  }
  if (auto written = list_batch(); !written) return fail(written.error());
  return scan;
}

Result<AgentScan> scan_agents(const Query* query, std::int64_t days, Lang lang, io::Sink& err) {
  return scan_agents(providers::registry::kRegistrations, query, days, lang, err);
}

}  // namespace quarlo::query::scanner
