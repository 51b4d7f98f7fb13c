// Warnings: what a provider or reader hands to its caller's warning sink in
// place of failing (a malformed line, an unparsable row, an unreadable title
// index), and their one-line rendering.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

// One recoverable problem met while listing or reading a source.
class Warning {
 public:
  // A JSON-lines file had malformed complete lines: the first five line
  // numbers and the count of all of them.
  struct JsonlRecordsSkipped {
    std::filesystem::path path;
    std::vector<std::uint64_t> lines;
    std::uint64_t count = 0;
  };
  // The data of a message row of a database did not parse.
  struct MessageDataParseFailed {
    std::string message_id;
  };
  // The data of a message-part row of a database did not parse.
  struct PartDataParseFailed {
    std::string part_id;
  };
  // A record could not be turned into a message.
  struct MessageConvertFailed {
    std::string error;
  };
  // A Pi record could not be converted.
  struct PiRecordConvertFailed {
    std::string error;
  };
  // A title index could not be loaded.
  struct TitleCacheFailed {
    std::string error;
  };
  // Malformed entries of a title index were skipped.
  struct TitleCacheEntriesSkipped {
    std::filesystem::path path;
    std::uint64_t count = 0;
  };
  // The sessions' folders could not be matched to their work directories:
  // the digest that names a folder could not be computed.
  struct WorkFolderKeysFailed {
    std::string error;
  };

  using Value = std::variant<JsonlRecordsSkipped, MessageDataParseFailed, PartDataParseFailed,
                             MessageConvertFailed, PiRecordConvertFailed, TitleCacheFailed,
                             TitleCacheEntriesSkipped, WorkFolderKeysFailed>;

  // Any of the variants converts to a Warning:
  //   sink(Warning::TitleCacheFailed{message});
  template <class V>
  requires std::constructible_from<Value, V&&> &&
      (!std::same_as<std::remove_cvref_t<V>, Warning>)Warning(V&& variant)
      : value(std::forward<V>(variant)) {}

  Value value;
};

// The caller's warning sink, lent to Provider::discover, find and read for the
// length of the call. It takes each warning as it arises; an error it returns
// ends the operation with that error (see the provider contract).
using WarningSink = std::function<Status(Warning)>;

}  // namespace quarlo

namespace quarlo::output::diagnostics {

// The warning as one line without a line break: English lines begin with
// "⚠️  ", Chinese ones (Lang::zh) with "警告: "; values pass through safe_line, paths
// are shown as lossy UTF-8.
std::string record_warning(const Warning& warning, Lang lang);

}  // namespace quarlo::output::diagnostics
