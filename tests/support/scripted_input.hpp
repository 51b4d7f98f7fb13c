// Answers for the prompts from a fixed text, in place of standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "app/terminal/line_input.hpp"

namespace quarlo::testing {

// Gives `text` line by line (each with its line feed, the last one as it
// ends), then the end of input; never a terminal, so no full-screen prompt.
class ScriptedInput final : public terminal::LineInput {
 public:
  explicit ScriptedInput(std::string text) : text_(std::move(text)) {}
  Result<std::optional<std::string>> read_line() override {
    if (at_ >= text_.size()) return std::optional<std::string>();
    std::size_t end = text_.find('\n', at_);
    end = end == std::string::npos ? text_.size() : end + 1;
    std::string line = text_.substr(at_, end - at_);
    at_ = end;
    return line;
  }
  bool screen() const override { return false; }
  bool input_is_terminal() const override { return false; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

}  // namespace quarlo::testing
