// The error that session sources raise, and the three functions that turn any
// boxed error into what the user sees: its kind name, its text in the UI
// language, and both joined by ": ".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/text/lang.hpp"
#include "core/text/message_key.hpp"

namespace quarlo {

// A text of a provider message: a catalog key, or a pair written in place
// (for the texts the catalogs do not hold).
using ProviderText = std::variant<Msg, TextPair>;

// `text` in `lang`.
std::string text_in(const ProviderText& text, Lang lang);

class ProviderError final : public Error {
 public:
  // A failure described by a class name and a message (same in both languages).
  struct Cause {
    std::string_view kind;  // static text, e.g. "ValueError"
    std::string message;
  };
  // A fixed bilingual message; kind "ValueError".
  struct Message {
    ProviderText text;
  };
  // A complete bilingual diagnostic; kind "DiagnosticCapabilityError" with a
  // capability, "DiagnosticFileNotFoundError" without.
  struct Diagnostic {
    ProviderText summary;
    std::vector<std::string> details;  // language-neutral lines
    std::vector<std::string> roots;    // searched locations, one line each
    std::optional<ProviderText> capability;
    std::vector<ProviderText> next_steps;
  };
  using Variant = std::variant<Cause, Message, Diagnostic>;

  explicit ProviderError(Variant value) : value_(std::move(value)) {}

  // Boxed constructors.
  static ErrorPtr cause(std::string_view kind, std::string message);
  static ErrorPtr message(ProviderText text);
  static ErrorPtr diagnostic(Diagnostic diagnostic);

  // The diagnostic for a vanished source: details are "missing path: " and the
  // path (lossy UTF-8), then `details`; no capability.
  static ErrorPtr missing(ProviderText summary, const std::filesystem::path& path,
                          std::vector<std::string> details, std::vector<std::string> roots,
                          std::vector<ProviderText> next_steps);

  const Variant& value() const { return value_; }
  const Cause* as_cause() const { return std::get_if<Cause>(&value_); }
  const Message* as_message() const { return std::get_if<Message>(&value_); }
  const Diagnostic* as_diagnostic() const { return std::get_if<Diagnostic>(&value_); }

  // The English text: the cause message, the message, or the summary.
  std::string text() const override;
  // The kind of the table above.
  std::optional<std::string_view> kind() const override;
  // The text in the UI language.
  std::string localized(Lang lang) const;

 private:
  Variant value_;
};

namespace providers::error {

// Looks through SharedReadError layers to the innermost error.
const quarlo::Error& innermost(const quarlo::Error& error);

// The kind name of the (innermost) error: ProviderError by variant, file and
// JSON errors their own kinds, SQLite-reported failures "DatabaseError"
// (primary codes 11, 26) or "OperationalError"; plain texts none.
std::optional<std::string_view> kind(const quarlo::Error& error);
std::optional<std::string_view> kind(const ErrorPtr& error);

// The (innermost) error's text in the UI language; an SQLite cannot-open
// failure is always "unable to open database file".
std::string message(const quarlo::Error& error, Lang lang);
std::string message(const ErrorPtr& error, Lang lang);

// kind + ": " + message, or the message alone when there is no kind.
std::string operation_message(const quarlo::Error& error, Lang lang);

}  // namespace providers::error
}  // namespace quarlo
