#pragma once
// The spectrum the capture publishes and the tray and the page read.

#include <vector>

#include "base/change_signal.hpp"
#include "base/managed_state.hpp"
#include "platform/shell.hpp"
#include "spectrum/spectrum_analyzer.hpp"

namespace vexolin_lib {

// The twelve band levels in [0, 1], lowest band first, and a count of their changes that the
// tray's picture waits on.
struct SpectrumState {
  Guarded<std::vector<float>> levels{std::vector<float>(kBandCount, 0.0f)};
  ChangeSignal changes;
};

// Replaces the shared levels and counts the change; skipped when the levels are the same or the
// state is missing or poisoned.
void publish_spectrum(const platform::App& app, const BandLevels& levels);

}  // namespace vexolin_lib
