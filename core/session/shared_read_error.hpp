// The error of a failed session load, handed to every reader waiting on that
// load. It holds the one inner error and nothing else: its text and kind are
// the inner error's and its source is always the inner error. Classification
// looks through any number of these layers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo {

class SharedReadError final : public Error {
 public:
  // `inner` must not be null.
  explicit SharedReadError(ErrorPtr inner) : inner_(std::move(inner)) {}

  // Boxes `inner` in a SharedReadError.
  static ErrorPtr wrap(ErrorPtr inner) {
    return std::make_shared<SharedReadError>(std::move(inner));
  }

  std::string text() const override { return inner_->text(); }
  std::optional<std::string_view> kind() const override { return inner_->kind(); }
  const Error* source() const override { return inner_.get(); }
  const ErrorPtr& inner() const { return inner_; }

 private:
  ErrorPtr inner_;
};

}  // namespace quarlo
