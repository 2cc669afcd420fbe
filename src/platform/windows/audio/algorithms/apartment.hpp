#pragma once
// Per-thread use of the audio stack: enter its apartment first, leave it exactly once after
// every object of the thread has been released.

#include <memory>
#include <utility>

#include "base/system_error_text.hpp"
#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_audio {

class ApartmentScope {
 public:
  // The error is "COM: " and the system error text.
  static Result<ApartmentScope> enter(AudioStack& stack) {
    auto entered = stack.enter_apartment();
    if (!entered) return err("COM: " + system_error_text(entered.error()));
    return ApartmentScope(stack);
  }
  ApartmentScope(ApartmentScope&& other) noexcept : stack_(std::exchange(other.stack_, nullptr)) {}
  ApartmentScope& operator=(ApartmentScope&&) = delete;
  ~ApartmentScope() {
    if (stack_) stack_->leave_apartment();
  }

 private:
  explicit ApartmentScope(AudioStack& stack) : stack_(&stack) {}
  AudioStack* stack_;
};

// A call that reports success but hands back no object counts as failed.
template <class T>
AudioResult<std::unique_ptr<T>> require_object(AudioResult<std::unique_ptr<T>> result) {
  if (result.ok() && !result.value()) return err(missing_object_error());
  return result;
}

}  // namespace vexolin_lib::platform::windows_audio
