#include "app/terminal/backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "core/io/sink.hpp"
#include "core/storage/signal_cleanup.hpp"

namespace quarlo::terminal {
namespace {

// What is switched on now, for the restore that signal handlers and exit
// run. Written only on the main thread; read by the handlers.
struct State {
  termios saved{};
  termios raw_mode{};  // what raw mode sets, applied again after a stop
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t alternate = 0;  // alternate screen on standard output
  volatile sig_atomic_t paste_fd = -1;  // where bracketed paste was turned on
  int wake[2] = {-1, -1};               // self-pipe of SIGWINCH and SIGCONT
  bool hooks = false;
};

State state;

// What was read from standard input and not used yet, and when the last
// bytes came (the wait for an unfinished sequence counts from then).
struct Input {
  KeyDecoder keys;
  std::chrono::steady_clock::time_point last_read;
};

Input& input() {
  static Input unread;
  return unread;
}

constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[2J";
constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";

// The restore's own write loop: signal handlers may run it, so it uses
// write() alone and ignores failures. Everything else writes through a sink.
void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Async-signal-safe: only write() and tcsetattr().
void restore_all() {
  int saved_errno = errno;
  if (state.paste_fd >= 0) {
    write_raw(state.paste_fd, kPasteOff);
    state.paste_fd = -1;
  }
  if (state.alternate != 0) {
    write_raw(STDOUT_FILENO, kLeaveScreen);
    state.alternate = 0;
  }
  if (state.raw != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
    state.raw = 0;
  }
  errno = saved_errno;
}

// What the self-pipe carries: which signal came.
constexpr char kWakeResize = 1;
constexpr char kWakeContinue = 2;

void wake(char byte) {
  int saved_errno = errno;
  if (state.wake[1] >= 0) {
    [[maybe_unused]] auto n = ::write(state.wake[1], &byte, 1);
  }
  errno = saved_errno;
}

extern "C" void on_resize(int) { wake(kWakeResize); }
extern "C" void on_continue(int) { wake(kWakeContinue); }

extern "C" void restore_at_exit() { restore_all(); }

// Installs the restore hooks once; they stay for the life of the process
// and act only while something is switched on.
void install_hooks() {
  if (state.hooks) return;
  state.hooks = true;
  if (::pipe(state.wake) == 0) {
    for (int fd : state.wake) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // The signals that end the program restore it through the one handler
  // they share; it then ends the program as the signal would have.
  storage::signal_cleanup::add(restore_all);
  struct sigaction resize {};
  sigemptyset(&resize.sa_mask);
  resize.sa_handler = on_resize;
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
  // Stopped and continued, the terminal may be in the shell's line mode
  // again: the reader switches it back and redraws.
  struct sigaction resume = resize;
  resume.sa_handler = on_continue;
  ::sigaction(SIGCONT, &resume, nullptr);
  std::atexit(restore_at_exit);
}

ErrorPtr os_error() { return std::make_shared<io::IoError>(errno); }

// Writes all of `bytes` to `fd` at once (unbuffered); failures are IoErrors.
Status write_all(int fd, std::string_view bytes) { return io::FdSink(fd).write(bytes); }

// Empties the self-pipe; true when SIGCONT came.
bool drain_wake() {
  char buffer[64];
  bool continued = false;
  ssize_t n = 0;
  while (state.wake[0] >= 0 && (n = ::read(state.wake[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) continued = continued || buffer[i] == kWakeContinue;
  }
  return continued;
}

// After a stop: raw mode, the alternate screen and bracketed paste again, as
// far as they were on. Failures are left to the next draw or read.
void resume_modes() {
  if (state.raw != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &state.raw_mode);
  if (state.alternate != 0) (void)write_all(STDOUT_FILENO, kEnterScreen);
  if (state.paste_fd >= 0) (void)write_all(state.paste_fd, kPasteOn);
}

}  // namespace

Result<std::unique_ptr<RawModeGuard>> RawModeGuard::enable(int echo_fd) {
  install_hooks();
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return fail(os_error());
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  state.saved = saved;
  state.raw_mode = raw;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return fail(os_error());
  state.raw = 1;
  std::unique_ptr<RawModeGuard> guard(new RawModeGuard());
  drain_wake();
  if (echo_fd < 0) return guard;
  state.paste_fd = echo_fd;
  if (auto s = write_all(echo_fd, kPasteOn); !s) return fail(s.error());
  return guard;
}

RawModeGuard::~RawModeGuard() {
  if (state.raw != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
    state.raw = 0;
  }
  if (state.paste_fd >= 0) {
    (void)write_all(state.paste_fd, kPasteOff);
    state.paste_fd = -1;
  }
}

KeyDecoder& unread_keys() { return input().keys; }

Result<Event> RawModeGuard::read() {
  Input& unread = input();
  KeyDecoder& keys = unread.keys;
  while (true) {
    // What is not complete yet waits for its rest as long as the decoder
    // says (a lone Esc is the Esc key unless more bytes follow soon).
    // The wait counts from the last byte read, so resizes and continues,
    // which wake the reader, never keep an unfinished sequence open.
    if (auto event = keys.next(false)) return *event;
    const auto patience = keys.patience();
    int timeout = -1;
    if (patience) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          unread.last_read + *patience - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
    int ready = ::poll(fds, state.wake[0] >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(os_error());
    if (ready == 0) {
      if (auto event = keys.next(true)) return *event;
      continue;
    }
    if (state.wake[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
      if (drain_wake()) resume_modes();
      Event resized;
      resized.type = Event::Type::Resize;
      return resized;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(os_error());
    // The terminal went away: nothing more will come.
    if (n == 0) return fail(std::make_shared<io::IoError>(EIO));
    unread.last_read = std::chrono::steady_clock::now();
    keys.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

Result<std::unique_ptr<TerminalGuard>> TerminalGuard::init() {
  std::unique_ptr<TerminalGuard> guard(new TerminalGuard());
  install_hooks();
  // Alternate screen first, then raw mode and bracketed paste; a failure
  // part way releases what was switched on.
  state.alternate = 1;
  if (auto s = write_all(STDOUT_FILENO, kEnterScreen); !s) {
    restore_all();
    return fail(s.error());
  }
  auto raw = RawModeGuard::enable(STDOUT_FILENO);
  if (!raw) {
    restore_all();
    return fail(raw.error());
  }
  guard->raw_ = std::move(*raw);
  pollfd pending = {STDIN_FILENO, POLLIN, 0};
  if (::poll(&pending, 1, 0) < 0 && errno != EINTR) return fail(os_error());
  return guard;
}

TerminalGuard::~TerminalGuard() {
  if (state.paste_fd >= 0) {
    (void)write_all(state.paste_fd, kPasteOff);
    state.paste_fd = -1;
  }
  raw_.reset();
  if (state.alternate != 0) {
    (void)write_all(STDOUT_FILENO, kLeaveScreen);
    state.alternate = 0;
  }
}

Result<Size> TerminalGuard::size() const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) {
    return fail(os_error());
  }
  // A terminal that reports no size gets the classic one.
  return Size{ws.ws_row != 0 ? ws.ws_row : 24u, ws.ws_col != 0 ? ws.ws_col : 80u};
}

Status TerminalGuard::draw(const Frame& frame) { return write_all(STDOUT_FILENO, frame.render()); }

}  // namespace quarlo::terminal
