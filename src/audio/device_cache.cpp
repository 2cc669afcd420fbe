#include "audio/device_cache.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/enumerate_outputs.hpp"
#include "audio/session_worker.hpp"
#include "base/stoppable_sleep.hpp"

namespace vexolin_lib {
namespace {

void store_device_list(const platform::App& app, const DeviceList& devices) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock()) **list = devices;
}

using Clock = std::chrono::steady_clock;

// One listing on the pool; nothing when it fails or misses the deadline. `keep` lives as long
// as the job does.
std::optional<DeviceList> list_on(SessionPool& pool, const platform::AudioBackend& backend,
                                  std::chrono::milliseconds deadline,
                                  std::shared_ptr<void> keep = nullptr,
                                  SessionPool::SessionUse use = SessionPool::SessionUse::kept) {
  // Written by the job, which may finish after the caller has stopped waiting.
  auto listed = std::make_shared<DeviceList>();
  auto outcome = pool.run(
      backend,
      [listed, keep = std::move(keep)](platform::AudioSession& session) -> Status {
        auto devices = enumerate_outputs(session);
        if (!devices) return err(devices.error());
        *listed = std::move(devices).value();
        return {};
      },
      deadline, use);
  if (!outcome || !*outcome) return std::nullopt;
  return std::move(*listed);
}

// A refresher's pass that its job marks as under way for as long as the job exists: after it
// ran, or when it was dropped unstarted.
class PassUnderWay {
 public:
  explicit PassUnderWay(std::shared_ptr<ChangeSignal> passes_over)
      : passes_over_(std::move(passes_over)) {}
  ~PassUnderWay() { passes_over_->notify(); }
  PassUnderWay(const PassUnderWay&) = delete;
  PassUnderWay& operator=(const PassUnderWay&) = delete;

 private:
  std::shared_ptr<ChangeSignal> passes_over_;
};

// News for a shown panel, at most once a second: a stack that keeps going and coming back (a
// server in a restart loop) must not keep the panel reloading. News held back is told once the
// second is over.
class PanelNews {
 public:
  static constexpr std::chrono::milliseconds kSpacing{1000};
  explicit PanelNews(std::function<void()> tell) : tell_(std::move(tell)) {}

  void tell() {
    std::unique_lock<std::mutex> held(mutex_);
    if (told_ && Clock::now() - *told_ < kSpacing) {
      held_back_ = true;
      return;
    }
    tell_now(held);
  }
  // Tells news held back whose second is over.
  void tell_if_due() {
    std::unique_lock<std::mutex> held(mutex_);
    if (held_back_ && Clock::now() - *told_ >= kSpacing) tell_now(held);
  }
  // When news held back is due; nothing when none is.
  std::optional<Clock::time_point> due() {
    std::lock_guard<std::mutex> held(mutex_);
    if (!held_back_) return std::nullopt;
    return *told_ + kSpacing;
  }

 private:
  void tell_now(std::unique_lock<std::mutex>& held) {
    told_ = Clock::now();
    held_back_ = false;
    held.unlock();
    if (tell_) tell_();
  }
  std::mutex mutex_;
  std::function<void()> tell_;
  std::optional<Clock::time_point> told_;
  bool held_back_ = false;
};

}  // namespace

// Asked for only while nothing is cached (at the first show, after a switch or a loss), so on
// a fresh session: a kept one may not have seen the change the list is asked for.
std::optional<DeviceList> list_outputs_with_deadline(const platform::AudioBackend& backend,
                                                     std::chrono::milliseconds deadline) {
  return list_on(command_sessions(), backend, deadline, nullptr, SessionPool::SessionUse::fresh);
}

void device_list_refresher(platform::App app, platform::AudioBackend backend,
                           const RefresherTiming& timing, std::stop_token stop,
                           std::function<void()> on_news,
                           std::function<void(const DeviceList&)> on_listed) {
  auto changes = std::make_shared<ChangeSignal>();
  auto losses = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto news = std::make_shared<PanelNews>(std::move(on_news));
  // Without a watch the refresher still polls; with one it also follows the stack at once.
  auto watch =
      backend.system->watch_outputs([app, changes, losses, news](platform::OutputChange change) {
        // A stack that is gone takes its outputs with it: the panel must not offer them.
        if (change == platform::OutputChange::lost) {
          losses->fetch_add(1);
          clear_device_cache(app);
          news->tell();
        }
        changes->notify();
      });
  // One worker, and a pass never starts while the last one, left past its deadline, still
  // runs: it waits for that one's end, and the changes that came meanwhile are its to take.
  SessionPool passes(1);
  auto passes_over = std::make_shared<ChangeSignal>();
  std::optional<DeviceList> last_listed;
  // A loss emptied what a shown panel offers: the next list is news even when it is the same
  // as the one before the loss (a server that came back with the same outputs).
  std::uint64_t losses_at_last_list = 0;
  // The first pass opens its session anyway; news, or a session kept too long, asks for a new
  // one.
  bool news_came = false;
  auto renewed = Clock::now();
  // Waits for `signal` to move past `seen` within `limit`, telling news held back when due;
  // whether it moved.
  const auto wait_telling_news = [&](ChangeSignal& signal, std::uint64_t seen,
                                     std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!stop.stop_requested()) {
      auto until = end;
      if (auto due = news->due()) until = std::min(until, *due);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      const bool moved = signal.wait(seen, std::max(left, std::chrono::milliseconds(0)), stop);
      news->tell_if_due();
      if (moved) return true;
      if (Clock::now() >= end) return false;
    }
    return false;
  };
  while (!stop.stop_requested()) {
    const std::uint64_t over = passes_over->count();
    auto pass = std::make_shared<PassUnderWay>(passes_over);
    const std::uint64_t seen = changes->count();
    const std::uint64_t losses_seen = losses->load();
    const auto started = Clock::now();
    const bool renew = news_came || started - renewed >= timing.session_renewal;
    if (renew) renewed = started;
    auto devices = list_on(passes, backend, timing.enumeration_deadline, pass,
                           renew ? SessionPool::SessionUse::fresh : SessionPool::SessionUse::kept);
    // A list taken from a stack that was lost meanwhile is not brought back; a change during
    // the pass only makes the next pass come at once.
    if (devices && losses->load() == losses_seen) {
      store_device_list(app, *devices);
      const bool changed =
          (last_listed && *last_listed != *devices) || losses_seen != losses_at_last_list;
      last_listed = *devices;
      losses_at_last_list = losses_seen;
      if (changed) news->tell();
      if (on_listed) on_listed(*devices);
    }
    // Left past its deadline, the pass still runs: wait for its end.
    pass.reset();
    while (passes_over->count() == over && !stop.stop_requested())
      wait_telling_news(*passes_over, over, timing.pause);
    news_came = wait_telling_news(*changes, seen, timing.pause);
    if (news_came) {
      // Changes come in bursts (a card brings several sinks): take them in one pass.
      if (!sleep_unless_stopped(stop, timing.settle)) return;
    }
  }
}

Result<DeviceList> get_audio_devices(const platform::App& app,
                                     const platform::AudioBackend& backend) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock(); list && !(*list)->empty()) return **list;

  DeviceList devices;
  auto work = app->run_blocking([&] {
    devices =
        list_outputs_with_deadline(backend, kCommandEnumerationDeadline).value_or(DeviceList{});
  });
  if (!work) return err(work.error());
  store_device_list(app, devices);
  return devices;
}

void clear_device_cache(const platform::App& app) {
  if (auto cache = app.state<AudioCache>())
    if (auto list = cache->list.lock()) (*list)->clear();
}

}  // namespace vexolin_lib
