#include "core/query/scanner.hpp"

#include "core/output/diagnostic.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/error.hpp"
#include "core/providers/registry.hpp"

namespace quarlo::query::scanner {
namespace {

Status write_line(json::Sink& err, std::string text) {
  text.push_back('\n');
  return err.write(text);
}

// The line for a provider that could not be opened or listed.
std::string provider_failure(const Registration& registration, const Error& error, bool zh) {
  std::string message = output::render::safe_line(providers::error::operation_message(error, zh));
  std::string line = zh ? "警告: " : "⚠️  ";
  line += registration.display_name;
  line += zh ? " provider 操作失败: " : " provider operation failed: ";
  line += message;
  return line;
}

bool selected(const Query* query, const Registration& registration) {
  if (query == nullptr || !query->providers) return true;
  return query->providers->contains(std::string(registration.name));
}

}  // namespace

WarningSink line_sink(json::Sink& err, bool zh) {
  return [&err, zh](Warning warning) -> Status {
    return write_line(err, output::diagnostics::record_warning(warning, zh));
  };
}

Result<AgentScan> scan_agents(std::span<const Registration> table, const Query* query,
                              std::int64_t days, bool zh, json::Sink& err) {
  AgentScan scan;
  WarningSink sink = line_sink(err, zh);
  for (const Registration& registration : table) {
    if (!selected(query, registration)) continue;
    ErrorPtr failure;
    {
      auto provider = registration.open();
      if (!provider) {
        failure = provider.error();
      } else if (auto discovery = (*provider)->discover(days, sink); !discovery) {
        failure = discovery.error();
      } else {
        if (!discovery->failures.empty()) {
          scan.incomplete.emplace_back(registration.name);
          for (const SessionFailure& item : discovery->failures) {
            auto written =
                write_line(err, output::diagnostics::session_warning(registration, item, zh));
            if (!written) return fail(written.error());
          }
        }
        if (discovery->found) {
          scan.agents.push_back(
              {std::move(discovery->sessions), &registration, std::move(*provider)});
        }
        continue;
      }
    }  // a failed provider is dropped before its line is written
    scan.incomplete.emplace_back(registration.name);
    if (auto written = write_line(err, provider_failure(registration, *failure, zh)); !written) {
      return fail(written.error());
    }
  }
  return scan;
}

Result<AgentScan> scan_agents(const Query* query, std::int64_t days, bool zh, json::Sink& err) {
  return scan_agents(providers::registry::REGISTRATIONS, query, days, zh, err);
}

}  // namespace quarlo::query::scanner
