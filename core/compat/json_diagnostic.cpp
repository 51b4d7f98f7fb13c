/*
 * Builds the shared Error objects that stand for JSON decode and Unicode failures, each tagged
 * with its kind constant.
 */
#include "core/compat/json_diagnostic.hpp"

namespace quarlo::compat::json::diagnostic {

std::string Error::debug() const { return "Error"; }
ErrorPtr decode_error(std::string_view, std::string_view reader_failure) {
  // The reader's failure text is copied into a string of its own, so the Error does not depend on
  // the caller's view.
  return std::make_shared<Error>(kJsonDecodeError, std::string(reader_failure));
}
std::optional<Fault> locate_error(std::string_view, std::size_t&) { return std::nullopt; }
std::optional<Fault> scan_string(std::string_view, std::size_t&) { return std::nullopt; }
std::optional<Utf8Fault> find_utf8_fault(std::string_view) { return std::nullopt; }
ErrorPtr invalid_utf8(std::string_view, Utf8Fault) {
  return std::make_shared<Error>(kUnicodeDecodeError, "");
}
ErrorPtr codec_error(std::string_view, std::string_view, std::size_t, std::size_t,
                     std::string_view) {
  return std::make_shared<Error>(kUnicodeDecodeError, "");
}

}  // namespace quarlo::compat::json::diagnostic
