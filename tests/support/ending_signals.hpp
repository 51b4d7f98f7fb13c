// For the tests of what a signal that ends the program does: the suite may
// be started with those signals ignored (nohup ignores SIGHUP; a background
// job of a shell without job control ignores SIGINT and SIGQUIT), and the
// program's handler leaves a signal ignored when it finds it so. The test
// program puts those it finds ignored back to their default before its first
// test, so the handler is installed for each of them, and ignores them again
// after its last.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <array>

namespace quarlo::testing {

class EndingSignalsAtDefault final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], nullptr, &found_[i]);
      ignored_[i] = found_[i].sa_handler == SIG_IGN;
      if (ignored_[i]) ::signal(kSignals[i], SIG_DFL);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (ignored_[i]) ::sigaction(kSignals[i], &found_[i], nullptr);
    }
  }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, kSignals.size()> found_{};
  std::array<bool, kSignals.size()> ignored_{};
};

// Registers EndingSignalsAtDefault for the test program; used as the
// initialiser of a namespace-scope constant in the test file.
inline ::testing::Environment* ending_signals_at_default() {
  return ::testing::AddGlobalTestEnvironment(new EndingSignalsAtDefault);
}

}  // namespace quarlo::testing
