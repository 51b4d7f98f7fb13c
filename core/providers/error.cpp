/*
 * Builds the errors that session sources raise and turns any error into a kind name and a text for
 * the user. The factories box one of three variants, and text(), localized() and kind() choose
 * their answer by the variant held. The free functions work on any error type: they first go
 * through innermost(), so a shared wrapper never hides the real error, and then look at the
 * concrete type.
 */
#include "core/providers/error.hpp"

#include "core/output/i18n.hpp"
#include "core/session/shared_read_error.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo {

// A ProviderText holds one of two types, so once the catalog key is ruled out the pair must be
// there.
std::string text_in(const ProviderText& text, Lang lang) {
  if (const Msg* key = std::get_if<Msg>(&text)) return output::i18n::t(*key, lang);
  return std::string(std::get<TextPair>(text).in(lang));
}

ErrorPtr ProviderError::cause(std::string_view kind, std::string message) {
  return std::make_shared<ProviderError>(Cause{kind, std::move(message)});
}

ErrorPtr ProviderError::message(ProviderText text) {
  return std::make_shared<ProviderError>(Message{text});
}

ErrorPtr ProviderError::diagnostic(Diagnostic diagnostic) {
  return std::make_shared<ProviderError>(std::move(diagnostic));
}

ErrorPtr ProviderError::missing(ProviderText summary, const std::filesystem::path& path,
                                std::vector<std::string> details, std::vector<std::string> roots,
                                std::vector<ProviderText> next_steps) {
  // The capability stays empty, and that is what makes kind() answer
  // "DiagnosticFileNotFoundError".
  Diagnostic d;
  d.summary = summary;
  d.details.reserve(details.size() + 1);
  d.details.push_back("missing path: " + storage::source_io::path_text(path));
  for (std::string& line : details) d.details.push_back(std::move(line));
  d.roots = std::move(roots);
  d.next_steps = std::move(next_steps);
  return diagnostic(std::move(d));
}

std::string ProviderError::text() const { return localized(Lang::en); }

// A cause ignores `lang`. The last line uses as_diagnostic() without a check because the other two
// variants are ruled out by then; kind() relies on the same, so a new variant needs its own branch
// in both.
std::string ProviderError::localized(Lang lang) const {
  if (const Cause* c = as_cause()) return c->message;
  if (const Message* m = as_message()) return text_in(m->text, lang);
  return text_in(as_diagnostic()->summary, lang);
}

std::optional<std::string_view> ProviderError::kind() const {
  if (const Cause* c = as_cause()) return c->kind;
  if (as_message() != nullptr) return "ValueError";
  return as_diagnostic()->capability ? "DiagnosticCapabilityError" : "DiagnosticFileNotFoundError";
}

namespace providers::error {

// Follows the wrappers down to the first error that is not one; an unwrapped error is returned
// itself. The result is a reference to an existing error, not a copy, so the caller must keep the
// outer error alive while using it.
const quarlo::Error& innermost(const quarlo::Error& error) {
  const quarlo::Error* current = &error;
  while (const auto* shared = dynamic_cast<const SharedReadError*>(current)) {
    current = shared->inner().get();
  }
  return *current;
}

std::optional<std::string_view> kind(const quarlo::Error& error) {
  // Every error type answers for its own kind: provider errors by variant,
  // file and JSON errors by their field, SQLite errors by result code; plain
  // texts have none.
  return innermost(error).kind();
}

// The pointer must not be null, here and in the matching message() overload.
std::optional<std::string_view> kind(const ErrorPtr& error) { return kind(*error); }

// Provider errors are asked first because their text() is always English. Database errors give
// their user_message() in place of text(), and other errors read the same in both languages.
std::string message(const quarlo::Error& error, Lang lang) {
  const quarlo::Error& inner = innermost(error);
  if (const auto* provider = dynamic_cast<const ProviderError*>(&inner)) {
    return provider->localized(lang);
  }
  if (const auto* db = dynamic_cast<const sql::Error*>(&inner)) return db->user_message();
  return inner.text();
}

std::string message(const ErrorPtr& error, Lang lang) { return message(*error, lang); }

// An error without a kind gives its text alone, with no leading ": ".
std::string operation_message(const quarlo::Error& error, Lang lang) {
  const std::optional<std::string_view> name = kind(error);
  std::string text = message(error, lang);
  if (!name) return text;
  std::string out(*name);
  out += ": ";
  out += text;
  return out;
}

}  // namespace providers::error
}  // namespace quarlo
