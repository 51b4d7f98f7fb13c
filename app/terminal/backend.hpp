// The terminal itself: raw mode, the alternate screen, bracketed paste,
// the size, and blocking reads of events. Whatever state it switches on is
// switched off again when its guard ends, and also when the program is
// ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT, a crash signal, abort or exit
// while a guard is held.
#pragma once

#include <cstddef>
#include <memory>

#include "app/terminal/keys.hpp"
#include "app/terminal/screen.hpp"
#include "core/error/error.hpp"

namespace quarlo::terminal {

struct Size {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

// Raw mode on standard input with bracketed paste announced on `echo_fd`
// (none when it is -1). Released (destroyed): raw mode off, then bracketed
// paste off; failures ignored. One guard at a time.
class RawModeGuard {
 public:
  // Fails with the OSError of tcgetattr/tcsetattr or of the first write.
  static Result<std::unique_ptr<RawModeGuard>> enable(int echo_fd);
  ~RawModeGuard();
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

  // The next event from standard input (blocks): first what earlier prompts
  // read but did not use (unread_keys), then what comes. A resize of the
  // terminal is an event too, and so is the program's continuing after a
  // stop, which first switches raw mode (and the screen and paste modes that
  // were on) back on. How long an unfinished sequence waits for its rest
  // counts from the last byte read, not from these events. Fails with the
  // OSError of the read.
  Result<Event> read();

 private:
  RawModeGuard() = default;
};

// The keys read from the terminal that no prompt has used yet: one reader
// for the whole run, so what is typed ahead of a prompt (several keys in one
// read, a key pressed while the program works) reaches the next prompt in
// order, raw or line. Main thread only.
KeyDecoder& unread_keys();

// The whole screen: raw mode, the alternate screen and bracketed paste on
// standard output. Released (destroyed): paste off, cursor shown, alternate
// screen left, raw mode off; failures ignored.
class TerminalGuard {
 public:
  static Result<std::unique_ptr<TerminalGuard>> init();
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // The terminal size, 24 rows or 80 columns where it reports none; fails
  // with the OSError of the query.
  Result<Size> size() const;
  // Draws a frame; fails with the OSError of the write.
  Status draw(const Frame& frame);
  Result<Event> read() { return raw_->read(); }

 private:
  TerminalGuard() = default;
  std::unique_ptr<RawModeGuard> raw_;
};

}  // namespace quarlo::terminal
