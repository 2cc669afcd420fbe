#include "platform/linux/audio/pulse_output_watch.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/backoff.hpp"
#include "platform/linux/audio/pulse_session.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr auto kWatchedFacilities =
    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);

class PulseOutputWatch : public OutputWatch {
 public:
  explicit PulseOutputWatch(OutputChangeHandler handler) : handler_(std::move(handler)) {}

  ~PulseOutputWatch() override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
      if (session_) session_->wakeup();
      pause_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  Result<void, std::string> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
      return err(std::string(failure.what()));
    }
    return {};
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "pulse-watch");
    Backoff backoff(kWatchFirstReconnectPause, kWatchLongestReconnectPause, kWatchConnectionHeld);
    std::chrono::milliseconds held{0};
    while (!stopping()) {
      held = watch_one_connection();
      if (stopping()) return;
      // A server that keeps failing, or keeps falling right after it came back, is tried less
      // and less often: each round costs the program a pass and the panel a reload.
      std::unique_lock<std::mutex> waiting(mutex_);
      pause_.wait_for(waiting, backoff.after(held), [this] { return stopping_; });
    }
  }

  // Watches one connection until it is lost; how long it was watched (zero when it could not
  // be had).
  std::chrono::milliseconds watch_one_connection() {
    auto connected = PulseSession::connect(kPulseTimeout);
    if (!connected) return {};
    PulseSession& session = *connected.value();
    if (!subscribe(session)) return {};
    const auto since = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> held(mutex_);
      session_ = &session;
    }
    // A server that is (back) up may have other sinks than whatever was listed before.
    handler_(OutputChange::changed);
    while (!stopping() && session.alive())
      session.run_until([&] { return stopping() || !session.alive(); }, std::chrono::hours(1));
    {
      std::lock_guard<std::mutex> held(mutex_);
      session_ = nullptr;
    }
    if (!stopping()) handler_(OutputChange::lost);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since);
  }

  bool subscribe(PulseSession& session) {
    pa_context_set_subscribe_callback(
        session.context(),
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
          const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
          if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<PulseOutputWatch*>(self)->handler_(OutputChange::changed);
        },
        this);
    return session
        .wait(pa_context_subscribe(session.context(), kWatchedFacilities, nullptr, nullptr))
        .ok();
  }

  bool stopping() {
    std::lock_guard<std::mutex> held(mutex_);
    return stopping_;
  }

  OutputChangeHandler handler_;
  std::mutex mutex_;
  std::condition_variable pause_;
  bool stopping_ = false;
  PulseSession* session_ = nullptr;  // the connection being watched, for a wake-up
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<OutputWatch>> watch_pulse_outputs(OutputChangeHandler handler) {
  auto watch = std::make_unique<PulseOutputWatch>(std::move(handler));
  if (auto started = watch->start(); !started) return err(started.error());
  return std::unique_ptr<OutputWatch>(std::move(watch));
}

}  // namespace vexolin_lib::platform::linux_backend
