/*
 * Exercises the lock-guarded value and the registry of typed states, then the spectrum reading
 * that rests on both. The tests share one way of poisoning a guard: an exception that leaves a
 * scope while the lock is held. get_spectrum runs against four arrangements of the registry, from
 * nothing registered to a poisoned guard.
 */
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fake_shell.hpp"
#include "spectrum/spectrum_state.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::Guarded;
using vexolin_lib::SpectrumState;

// The throw destroys held during unwinding, and that is what marks the guard. The exception is
// caught here so the calling test goes on. The lock result is used unchecked, so pass a guard that
// is not yet poisoned.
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
}

// The levels as the page reads them: the registered state's, whatever its length, or twelve
// zeros where there is none to read.
TEST(GetSpectrum, ReadsTheStateOrFallsBackToTwelveZeros) {
  const struct {
    const char* what;
    std::function<void(vexolin_lib::ManagedStates&)> arrange;
    std::vector<float> expected;
  } cases[] = {
      {"not registered", [](vexolin_lib::ManagedStates&) {}, std::vector<float>(12, 0.0f)},
      {"registered", [](vexolin_lib::ManagedStates& states) { states.manage<SpectrumState>(); },
       std::vector<float>(12, 0.0f)},
      {"set to three levels",
       [](vexolin_lib::ManagedStates& states) {
         states.manage<SpectrumState>();
         **states.get<SpectrumState>()->levels.lock() = {0.25f, 0.5f, 1.0f};
       },
       {0.25f, 0.5f, 1.0f}},
      {"poisoned",
       [](vexolin_lib::ManagedStates& states) {
         states.manage<SpectrumState>();
         **states.get<SpectrumState>()->levels.lock() = {0.25f, 0.5f, 1.0f};
         // This also pushes a fourth level, so a reader that ignored the mark would return four
         // levels, not twelve zeros.
         fail_while_holding(states.get<SpectrumState>()->levels);
       },
       std::vector<float>(12, 0.0f)},
  };
  for (const auto& c : cases) {
    // Each case needs a new shell: a second manage on the same registry is refused.
    auto shell = std::make_shared<FakeShell>();
    c.arrange(shell->states());
    EXPECT_EQ(vexolin_lib::get_spectrum(App(shell)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vexolin_test
