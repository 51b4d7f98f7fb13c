#include "app/workflows/reindex.hpp"

namespace quarlo::workflows::maintenance {

Result<bool> reindex(std::span<const ScannedAgent>, bool, command::Writer& out, command::Writer&) {
  if (auto written = out.line("❌ this mode is not available in this build"); !written) {
    return fail(written.error());
  }
  return false;
}

}  // namespace quarlo::workflows::maintenance
