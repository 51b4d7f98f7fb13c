/*
 * Turns a session id into a file name, or into a diagnostic that says why it cannot. The last
 * usable piece of the id decides whether the id is acceptable at all; after that the id either
 * names itself or is replaced by a hash of its full bytes. The order matters: a bad last piece
 * fails before hashing is considered, while odd characters in earlier pieces merely lead to the
 * hash.
 */
#include "core/output/export_name.hpp"

#include "core/output/safe_text.hpp"
#include "core/providers/error.hpp"
#include "core/source_json/display.hpp"
#include "core/text/digest.hpp"

namespace quarlo::output::exports {

namespace {

constexpr std::size_t kMaxNameBytes = 120;

// Summary and capability carry one text for both languages; the next step comes from the message
// table.
ErrorPtr unsafe_filename(std::string_view id, std::string_view reason) {
  static constexpr std::string_view kSummary = "session id does not produce a safe filename";
  static constexpr std::string_view kCapability = "session id cannot be used as an export filename";
  ProviderError::Diagnostic diagnostic;
  diagnostic.summary = TextPair{kSummary, kSummary};
  diagnostic.details = {"session id: " + source_json::repr_str(id),
                        "reason: " + std::string(reason)};
  diagnostic.capability = TextPair{kCapability, kCapability};
  diagnostic.next_steps = {Msg::DIAG_STEP_PICK_ANOTHER_SESSION};
  return ProviderError::diagnostic(std::move(diagnostic));
}

// The hashed name could not be computed (the cryptographic library is
// missing): said as such, not as a failed read.
ErrorPtr name_not_made(std::string_view id, const Error& cause) {
  static constexpr std::string_view kSummary = "export file name could not be made";
  static constexpr std::string_view kCapability =
      "session id needs a hashed export filename (SHA-256)";
  static constexpr std::string_view kStep =
      "Install the system's OpenSSL library (libssl3) and export again.";
  ProviderError::Diagnostic diagnostic;
  diagnostic.summary = TextPair{kSummary, kSummary};
  diagnostic.details = {"session id: " + source_json::repr_str(id), "reason: " + cause.text()};
  diagnostic.capability = TextPair{kCapability, kCapability};
  diagnostic.next_steps = {TextPair{kStep, kStep}};
  return ProviderError::diagnostic(std::move(diagnostic));
}

// The last piece of the id, split at "/" and "\", that is neither empty nor
// "."; none when there is none or it is "..".
std::optional<std::string_view> last_usable_piece(std::string_view id) {
  std::size_t end = id.size();
  while (true) {
    // Without the test for 0, `end - 1` would wrap round and the search would find the same
    // separator again, so an id of "/" would loop for ever.
    const std::size_t slash = end == 0 ? std::string_view::npos : id.find_last_of("/\\", end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = id.substr(begin, end - begin);
    if (piece == "..") return std::nullopt;
    // Scans from the right: "a/./" passes an empty piece and ".", then returns "a".
    if (!piece.empty() && piece != ".") return piece;
    if (slash == std::string_view::npos) return std::nullopt;
    end = slash;
  }
}

// Characters safe_body would remove (invalid UTF-8 aside), and tab or line feed.
bool has_control(std::string_view piece) {
  if (piece.find_first_of("\t\n") != std::string_view::npos) return true;
  return render::safe_body(piece) != render::lossy_utf8(piece);
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
bool edge_char(char c) { return name_char(c) && c != '.'; }

bool is_own_name(std::string_view id, std::string_view candidate) {
  // The candidate is a view into the id, so equal sizes mean it is the whole id; "abc/" gives 3
  // against 4.
  if (candidate.size() != id.size()) return false;  // a piece was cut off or skipped
  if (id.empty() || id.size() > kMaxNameBytes) return false;
  if (!edge_char(id.front()) || !edge_char(id.back())) return false;
  for (const char c : id) {
    if (!name_char(c)) return false;
  }
  return !is_device_name(id);
}

}  // namespace

bool is_device_name(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  if (stem == "aux" || stem == "con" || stem == "nul" || stem == "prn") return true;
  // "com10" has a stem of five bytes and is no device name; "lpt9.x" has the stem "lpt9" and is
  // one.
  if (stem.size() != 4) return false;
  const std::string_view base = stem.substr(0, 3);
  return (base == "com" || base == "lpt") && stem[3] >= '1' && stem[3] <= '9';
}

Result<std::string> filename(std::string_view id) {
  const std::optional<std::string_view> candidate = last_usable_piece(id);
  if (!candidate) return fail(unsafe_filename(id, "no usable filename component"));
  if (has_control(*candidate)) {
    return fail(unsafe_filename(id, "filename contains a control character"));
  }
  if (is_own_name(id, *candidate)) return std::string(id);
  // Hashes the whole id, not the candidate, so "a/b" and "a\b" get different names.
  auto digest = text::digest::sha256_hex(id);
  if (!digest) return fail(name_not_made(id, *digest.error()));
  // "~" is outside name_char, so a hashed name cannot equal an id that names itself.
  return "~" + *digest;
}

}  // namespace quarlo::output::exports
