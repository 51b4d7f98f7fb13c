// The program's error values. Every operation that can fail returns a
// Result<T>: the value, or a boxed Error that travels up to the edge where it
// is turned into what the user sees.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo {

// The interface every error type implements. Errors are immutable once built
// and shared by pointer, so one error may be handed to several readers and
// threads.
class Error {
 public:
  virtual ~Error() = default;

  // The text shown for this error; never empty for errors the program raises.
  virtual std::string text() const = 0;

  // The error-class name shown before the text ("ValueError", "OSError", ...),
  // or nothing for a plain text error.
  virtual std::optional<std::string_view> kind() const { return std::nullopt; }

  // The error this one wraps, or null.
  virtual const Error* source() const { return nullptr; }

  // True when this error itself is memory that ran out: an allocation of the
  // program, or one a library reported it could not make. Asked through
  // is_out_of_memory (core/error/thrown.hpp), which looks through wrappers.
  virtual bool memory_ran_out() const { return false; }
};

using ErrorPtr = std::shared_ptr<const Error>;

template <class T>
using Result = std::expected<T, ErrorPtr>;
using Status = std::expected<void, ErrorPtr>;

// A text error with an optional kind name; the common case.
class PlainError final : public Error {
 public:
  explicit PlainError(std::string message, std::optional<std::string_view> kind = std::nullopt)
      : message_(std::move(message)), kind_(kind) {}
  std::string text() const override { return message_; }
  std::optional<std::string_view> kind() const override { return kind_; }

 private:
  std::string message_;
  std::optional<std::string_view> kind_;  // points at a string literal
};

// Builds a boxed plain error. `kind` must be a string with static lifetime.
inline ErrorPtr make_error(std::string message,
                           std::optional<std::string_view> kind = std::nullopt) {
  return std::make_shared<PlainError>(std::move(message), kind);
}

// Shorthand for returning a failure: `return fail("days is out of range");`
inline std::unexpected<ErrorPtr> fail(std::string message,
                                      std::optional<std::string_view> kind = std::nullopt) {
  return std::unexpected(make_error(std::move(message), kind));
}
inline std::unexpected<ErrorPtr> fail(ErrorPtr error) { return std::unexpected(std::move(error)); }

// Follows source() links from `error` and returns the first error (the
// outermost first) of type E, or null. Used to look through wrapping errors.
template <class E>
const E* find_error(const Error* error) {
  for (; error != nullptr; error = error->source()) {
    if (const auto* hit = dynamic_cast<const E*>(error)) return hit;
  }
  return nullptr;
}

}  // namespace quarlo
