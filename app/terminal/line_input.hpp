// The one reader of answer lines on standard input, shared by every prompt
// of a run, so bytes read ahead for one prompt stay for the next. Tests give
// their own scripted input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error/error.hpp"

namespace quarlo::terminal {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line with its line feed (the last line may lack it); none at the
  // end of input. A failed read is an IoError (kind "OSError").
  virtual Result<std::optional<std::string>> read_line() = 0;
  // Whether standard input and standard output are both terminals, so the
  // full-screen prompts may run.
  virtual bool screen() const = 0;
  // Whether standard input is a terminal.
  virtual bool input_is_terminal() const = 0;
};

// Reads file descriptor 0 of the process (never closed).
class StandardInput final : public LineInput {
 public:
  Result<std::optional<std::string>> read_line() override;
  bool screen() const override;
  bool input_is_terminal() const override;

 private:
  std::string pending_;  // bytes read past the last line returned
  bool ended_ = false;
};

// The standard-input reader of this process.
LineInput& standard_input();

}  // namespace quarlo::terminal
