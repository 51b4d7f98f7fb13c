// The one handler of the signals that end the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the crash signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL). Modules that leave something behind when the program dies in the
// middle of their work (a temporary file, a terminal in raw mode) add a
// cleanup step here instead of installing handlers of their own, so every
// step runs whichever module came first.
#pragma once

namespace quarlo::storage::signal_cleanup {

// A cleanup step. It runs inside a signal handler, possibly on any thread and
// while the main thread is stopped anywhere: it may use only async-signal-safe
// calls (write, unlink, tcsetattr, ...) and must keep errno as it found it.
using Step = void (*)();

// Adds `step` to the steps run when one of the signals above ends the
// program. The first call installs the handler; a signal set to be ignored at
// that time stays ignored. On a signal the steps run, newest first, then the
// signal's earlier disposition is put back and the signal raised again, so
// the program ends as it would have without this handler (a handler installed
// before it runs then). At most 8 steps: adding a step already added, or one
// more, does nothing. Thread-safe; never fails.
void add(Step step);

// While one of these lives (on any thread), the signals that ask the program
// to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait: a step that must not stop
// half-way (a file taken out of its place and not yet put back) runs to its
// end, and the first such signal is then handled as above when the last of
// these ends. Crash signals are never held back. Installs the handler as
// add() does. Not copyable; never fails.
class Deferred {
 public:
  Deferred();
  ~Deferred();
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
};

}  // namespace quarlo::storage::signal_cleanup
