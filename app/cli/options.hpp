// The validated option records that the dispatcher hands to the workflows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/args.hpp"
#include "core/output/formats.hpp"
#include "core/query/query.hpp"

namespace quarlo::cli {

// What collect does: the full run, a dry run, or printing the prompt for an
// external agent.
enum class CollectAction { run, dry_run, emit_prompt };

struct CollectOptions {
  std::optional<std::int64_t> days;  // --days unchanged; no default filled in
  std::optional<Query> query;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> save;
  CollectMode mode = cli::CollectMode::pm;
  CollectAction action = CollectAction::run;
};

struct UriOptions {
  std::string uri;                    // the positional URI unchanged
  std::vector<OutputFormat> formats;  // empty with --head
  std::optional<std::filesystem::path> output;
  bool head = false;
  bool summary = false;
};

// List, or search when the query has its full-text flag.
struct ListOptions {
  std::optional<Query> query;
  std::int64_t days = 7;
  bool show_metadata_summary = true;
  bool format_given = false;  // --format was given: a note says it is ignored
  bool output_given = false;  // --output was given: likewise
};

// The statistics of the sessions the query selects (all without one).
struct StatsOptions {
  std::optional<Query> query;
  std::int64_t days = 7;
};

// The index rebuild over every provider.
struct ReindexOptions {
  std::int64_t days = 7;
};

struct InteractiveOptions {
  std::optional<Query> query;
  std::vector<OutputFormat> formats;
  std::optional<std::filesystem::path> output;
  std::int64_t days = 7;
  bool show_metadata_summary = true;
};

}  // namespace quarlo::cli
