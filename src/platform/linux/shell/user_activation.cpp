#include "platform/linux/shell/user_activation.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace vexolin_lib::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// A shell lets an activation go stale after a few seconds; so do we, so that a token that was
// never used is not applied to a much later show.
constexpr std::chrono::seconds kFreshFor{10};

struct Offered {
  std::mutex mutex;
  UserActivation activation;
  Clock::time_point at;
};

Offered& offered() {
  static Offered* const state = new Offered();
  return *state;
}

// A startup id of the freedesktop form carries its action's time after "_TIME".
std::uint32_t time_in_token(const std::string& token) {
  const auto at = token.rfind("_TIME");
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(token.c_str() + at + 5, &end, 10);
  return end && *end == '\0' ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

void offer_activation_token(std::string token) {
  auto& state = offered();
  std::lock_guard<std::mutex> held(state.mutex);
  if (state.activation.timestamp == 0 || Clock::now() - state.at > kFreshFor)
    state.activation.timestamp = time_in_token(token);
  state.activation.token = std::move(token);
  state.at = Clock::now();
}

void offer_action_time(std::uint32_t timestamp) {
  if (timestamp == 0) return;
  auto& state = offered();
  std::lock_guard<std::mutex> held(state.mutex);
  if (Clock::now() - state.at > kFreshFor) state.activation.token.clear();
  state.activation.timestamp = timestamp;
  state.at = Clock::now();
}

std::optional<UserActivation> take_user_activation() {
  auto& state = offered();
  std::lock_guard<std::mutex> held(state.mutex);
  UserActivation taken = std::exchange(state.activation, {});
  if (Clock::now() - state.at > kFreshFor) return std::nullopt;
  if (taken.token.empty() && taken.timestamp == 0) return std::nullopt;
  return taken;
}

}  // namespace vexolin_lib::platform::linux_backend
