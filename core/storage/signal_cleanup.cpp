#include "core/storage/signal_cleanup.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace quarlo::storage::signal_cleanup {
namespace {

constexpr std::array<int, 9> kSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                         SIGABRT, SIGBUS,  SIGFPE, SIGILL};
constexpr std::size_t kMaxSteps = 8;

// Filled under `adding`; read by the handler. A step's slot is written once
// before `count` makes it visible.
std::array<std::atomic<Step>, kMaxSteps> steps{};
std::atomic<std::size_t> count{0};
// The dispositions found when the handler was installed, written before it.
std::array<struct sigaction, kSignals.size()> previous{};
std::mutex adding;
bool installed = false;
// How many Deferred live, and the first ending signal that came meanwhile.
std::atomic<int> deferring{0};
std::atomic<int> pending{0};

bool is_request(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT;
}

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  if (is_request(signal) && deferring.load() > 0) {
    int none = 0;
    pending.compare_exchange_strong(none, signal);
    // Still held back: the last Deferred raises it. Else that one ended
    // meanwhile and, unless it already took the signal to raise it, it is
    // handled here.
    if (deferring.load() > 0 || pending.exchange(0) == 0) {
      errno = saved_errno;
      return;
    }
  }
  for (std::size_t i = count.load(std::memory_order_acquire); i > 0; --i) {
    if (Step step = steps[i - 1].load(std::memory_order_acquire)) step();
  }
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  errno = saved_errno;
  // Delivered once this handler returns, to the disposition just put back.
  ::raise(signal);
}

void install() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_signal;
  // A held-back signal returns from the handler: calls it interrupted go on.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

void install_once() {
  std::lock_guard lock(adding);
  if (!installed) {
    installed = true;
    install();
  }
}

}  // namespace

void add(Step step) {
  std::lock_guard lock(adding);
  const std::size_t n = count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (steps[i].load(std::memory_order_relaxed) == step) return;
  }
  if (n == kMaxSteps) return;
  steps[n].store(step, std::memory_order_release);
  count.store(n + 1, std::memory_order_release);
  if (!installed) {
    installed = true;
    install();
  }
}

Deferred::Deferred() {
  install_once();
  deferring.fetch_add(1);
}

Deferred::~Deferred() {
  if (deferring.fetch_sub(1) != 1) return;
  if (const int signal = pending.exchange(0); signal != 0) ::raise(signal);
}

}  // namespace quarlo::storage::signal_cleanup
