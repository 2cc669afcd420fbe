#include <stdexcept>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fake_shell.hpp"
#include "spectrum/spectrum_state.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::Guarded;
using vexolin_lib::SpectrumState;

void fail_while_holding(Guarded<std::vector<float>>& guarded) {
  try {
    auto held = guarded.lock();
    (*held)->push_back(1.0f);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(GuardedState, HolderThatFailsPoisonsForGood) {
  Guarded<std::vector<float>> guarded(std::vector<float>{0.5f});
  fail_while_holding(guarded);
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_FALSE(guarded.lock().has_value());
  EXPECT_FALSE(guarded.lock().has_value()) << "nothing clears the mark";
}

TEST(GuardedState, OrdinaryUseDoesNotPoison) {
  Guarded<int> guarded(1);
  { **guarded.lock() = 2; }
  ASSERT_TRUE(guarded.lock().has_value());
  EXPECT_EQ(**guarded.lock(), 2);
}

TEST(ManagedStates, UnregisteredIsObservableAndDoubleRegistrationRefused) {
  vexolin_lib::ManagedStates states;
  EXPECT_EQ(states.get<SpectrumState>(), nullptr);
  EXPECT_TRUE(states.manage<SpectrumState>());
  EXPECT_FALSE(states.manage<SpectrumState>());
  ASSERT_NE(states.get<SpectrumState>(), nullptr);
  EXPECT_EQ(**states.get<SpectrumState>()->levels.lock(), std::vector<float>(12, 0.0f));
}

TEST(GetSpectrum, FallsBackToTwelveZeros) {
  auto shell = std::make_shared<FakeShell>();
  const App app(shell);
  EXPECT_EQ(vexolin_lib::get_spectrum(app), std::vector<float>(12, 0.0f)) << "not registered";

  shell->states().manage<SpectrumState>();
  auto state = app.state<SpectrumState>();
  **state->levels.lock() = {0.25f, 0.5f, 1.0f};
  EXPECT_EQ(vexolin_lib::get_spectrum(app), (std::vector<float>{0.25f, 0.5f, 1.0f}))
      << "a registered state is copied whatever its length";

  fail_while_holding(state->levels);
  EXPECT_EQ(vexolin_lib::get_spectrum(app), std::vector<float>(12, 0.0f)) << "poisoned";
}

}  // namespace
}  // namespace vexolin_test
