/*
 * Copies changed levels in under the lock and signals only after releasing it, so a woken reader
 * doesn't find the lock still held here.
 */
#include "spectrum/spectrum_state.hpp"

#include <algorithm>

namespace vexolin_lib {

void publish_spectrum(const platform::App& app, const BandLevels& levels) {
  auto state = app.state<SpectrumState>();
  if (!state) return;
  {
    auto shared = state->levels.lock();
    if (!shared) return;
    if (std::equal((*shared)->begin(), (*shared)->end(), levels.begin(), levels.end())) return;
    (*shared)->assign(levels.begin(), levels.end());
  }
  state->changes.notify();
}

}  // namespace vexolin_lib
