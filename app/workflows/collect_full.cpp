#include "app/workflows/collect_run.hpp"

namespace quarlo::workflows::collect {

// The summaries, the final report and the run log are not part of this
// build: the full run stops here, before anything is scanned.
Result<bool> run_full(RunState& run) {
  if (auto w = run.line("❌ the full collect run is not available in this build"); !w) {
    return fail(w.error());
  }
  return false;
}

}  // namespace quarlo::workflows::collect
