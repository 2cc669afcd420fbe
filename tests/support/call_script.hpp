#pragma once
// What a simulated stack's scenario scripts for its calls, and what it records of them: a
// failure from a call's n-th time on, for so many times; a delay; a hang until released; each
// call's count, its place in the history, and how many of a kind were under way at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vexolin_test {

template <class Call, class Error>
class CallScript {
 public:
  // The call fails with `error` from its `after`-th time on (0: every time), `times` times long
  // (0: for ever).
  void fail(Call call, Error error, int after, int times) {
    std::lock_guard<std::mutex> held(mutex_);
    failures_[call] = {std::move(error), after + calls_[call], times};
  }
  void delay(Call call, std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> held(mutex_);
    delays_[call] = duration;
  }
  void hang(Call call) {
    std::lock_guard<std::mutex> held(mutex_);
    hangs_[call] = true;
    hangs_released_ = false;
  }
  void release_hangs() {
    std::lock_guard<std::mutex> held(mutex_);
    hangs_.clear();
    hangs_released_ = true;
    hang_released_.notify_all();
  }
  // Failures and delays; hangs last until released.
  void clear() {
    std::lock_guard<std::mutex> held(mutex_);
    failures_.clear();
    delays_.clear();
  }

  // Records the call, takes its delay or hang, and gives its failure. A failure is decided as
  // the call begins: one scripted while a call is under way is not that call's.
  std::optional<Error> enter(Call call) {
    std::unique_lock<std::mutex> held(mutex_);
    const int made = calls_[call]++;
    history_.push_back(call);
    std::optional<Error> failure;
    if (auto scripted = failures_.find(call);
        scripted != failures_.end() && made >= scripted->second.after &&
        (scripted->second.times == 0 || made < scripted->second.after + scripted->second.times))
      failure = scripted->second.error;
    most_at_once_[call] = std::max(most_at_once_[call], ++under_way_[call]);
    if (auto delay = delays_.find(call); delay != delays_.end()) {
      const auto duration = delay->second;
      held.unlock();
      std::this_thread::sleep_for(duration);
      held.lock();
    }
    if (hangs_[call]) hang_released_.wait(held, [&] { return hangs_released_; });
    --under_way_[call];
    return failure;
  }

  int calls(Call call) {
    std::lock_guard<std::mutex> held(mutex_);
    return calls_[call];
  }
  // Calls that are no longer under way.
  int returned(Call call) {
    std::lock_guard<std::mutex> held(mutex_);
    return calls_[call] - under_way_[call];
  }
  int most_at_once(Call call) {
    std::lock_guard<std::mutex> held(mutex_);
    return most_at_once_[call];
  }
  std::vector<Call> history() {
    std::lock_guard<std::mutex> held(mutex_);
    return history_;
  }

 private:
  struct Failure {
    Error error;
    int after = 0;
    int times = 0;
  };
  std::mutex mutex_;
  std::condition_variable hang_released_;
  bool hangs_released_ = false;
  std::map<Call, Failure> failures_;
  std::map<Call, std::chrono::milliseconds> delays_;
  std::map<Call, bool> hangs_;
  std::map<Call, int> calls_;
  std::map<Call, int> under_way_;
  std::map<Call, int> most_at_once_;
  std::vector<Call> history_;
};

}  // namespace vexolin_test
