#include "simulated_audio_system.hpp"

#include <algorithm>
#include <thread>

namespace vexolin_test {

using namespace vexolin_lib::platform;
using vexolin_lib::err;

namespace {

const std::string kOutputGone = "The output is gone";
const std::string kNoSuchOutput = "No such output";
const std::string kNoDefault = "There is no default output";

// The thread a session was opened on, and the streams it opened that are still alive.
struct SessionThread {
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<int> live_streams{0};
  void check(SimulatedAudioSystem& system) const {
    if (std::this_thread::get_id() != owner) system.foreign_thread_used();
  }
};

class SimStream : public LoopbackStream {
 public:
  SimStream(std::shared_ptr<SimulatedAudioSystem> system, std::shared_ptr<SessionThread> session,
            SimOutput output)
      : system_(std::move(system)), session_(std::move(session)), output_(std::move(output)) {
    system_->stream_opened();
    ++session_->live_streams;
  }
  ~SimStream() override {
    session_->check(*system_);
    --session_->live_streams;
    system_->stream_closed();
  }
  SimStream(const SimStream&) = delete;
  SimStream& operator=(const SimStream&) = delete;

  LoopbackFormat format() const override { return output_.format; }
  std::optional<std::string> output_id() const override { return output_.id; }
  AudioOutcome<std::uint32_t> next_packet_size() override {
    if (auto failure = enter(AudioCall::next_packet_size)) return err(*failure);
    if (!pending_) pending_ = system_->take_packet();
    return pending_ ? pending_->frames : 0u;
  }
  AudioOutcome<LoopbackPacket> read_packet() override {
    if (auto failure = enter(AudioCall::read_packet)) return err(*failure);
    if (!pending_) pending_ = system_->take_packet();
    if (!pending_) return LoopbackPacket{};
    current_ = std::move(*pending_);
    pending_.reset();
    return LoopbackPacket{reinterpret_cast<const std::uint8_t*>(current_.samples.data()),
                          current_.frames, current_.silent};
  }
  AudioOutcome<void> release_packet(std::uint32_t) override {
    if (auto failure = enter(AudioCall::release_packet)) return err(*failure);
    return {};
  }
  AudioOutcome<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    if (auto failure = enter(AudioCall::wait_for_packet)) return err(*failure);
    if (pending_) return true;
    return system_->await_packet(timeout, interrupted_);
  }
  void interrupt() override {
    interrupted_ = true;
    system_->interrupt_waits();
  }
  bool set_read_period(std::chrono::milliseconds period) override {
    session_->check(*system_);
    return system_->record_read_period(period);
  }
  void stop() override { (void)enter(AudioCall::stop); }

 private:
  // A call on a stream whose output went away fails, as a server's does.
  std::optional<std::string> enter(AudioCall call) {
    session_->check(*system_);
    if (auto failure = system_->enter_call(call)) return failure;
    if (call != AudioCall::stop && !system_->output(output_.id)) return kOutputGone;
    return std::nullopt;
  }
  std::shared_ptr<SimulatedAudioSystem> system_;
  std::shared_ptr<SessionThread> session_;
  SimOutput output_;
  std::atomic<bool> interrupted_{false};
  std::optional<SimulatedPacket> pending_;
  SimulatedPacket current_;
};

class SimSession : public AudioSession {
 public:
  explicit SimSession(std::shared_ptr<SimulatedAudioSystem> system)
      : system_(std::move(system)), thread_(std::make_shared<SessionThread>()) {}
  ~SimSession() override {
    thread_->check(*system_);
    if (thread_->live_streams > 0) system_->stream_outlived_session();
    system_->session_closed();
  }
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  AudioOutcome<std::vector<AudioOutput>> list_outputs() override {
    if (auto failure = enter(AudioCall::list_outputs)) return err(*failure);
    const auto default_id = system_->default_output();
    std::vector<AudioOutput> listed;
    for (const auto& output : system_->outputs())
      listed.push_back({output.id, output.name, output.id == default_id});
    return listed;
  }
  AudioOutcome<void> make_default(const std::string& id) override {
    if (auto failure = enter(AudioCall::make_default)) return err(*failure);
    if (!system_->output(id)) return err(kNoSuchOutput);
    system_->record_make_default(id);
    return {};
  }
  AudioOutcome<std::unique_ptr<LoopbackStream>> open_default_loopback() override {
    if (auto failure = enter(AudioCall::open_loopback)) return err(*failure);
    const auto default_id = system_->default_output();
    if (!default_id) return err(kNoDefault);
    auto output = system_->output(*default_id);
    if (!output) return err(kOutputGone);
    return std::unique_ptr<LoopbackStream>(
        std::make_unique<SimStream>(system_, thread_, std::move(*output)));
  }

 private:
  std::optional<std::string> enter(AudioCall call) {
    thread_->check(*system_);
    return system_->enter_call(call);
  }
  std::shared_ptr<SimulatedAudioSystem> system_;
  std::shared_ptr<SessionThread> thread_;
};

class SimWatch : public EndpointWatch {
 public:
  SimWatch(std::shared_ptr<SimulatedAudioSystem> system,
           std::shared_ptr<EndpointChangeHandler> handler)
      : system_(std::move(system)), handler_(std::move(handler)) {}
  ~SimWatch() override { system_->end_watch(handler_); }

 private:
  std::shared_ptr<SimulatedAudioSystem> system_;
  std::shared_ptr<EndpointChangeHandler> handler_;
};

}  // namespace

const char* name_of(AudioCall call) {
  switch (call) {
    case AudioCall::open_session:
      return "open_session";
    case AudioCall::list_outputs:
      return "list_outputs";
    case AudioCall::make_default:
      return "make_default";
    case AudioCall::open_loopback:
      return "open_loopback";
    case AudioCall::next_packet_size:
      return "next_packet_size";
    case AudioCall::read_packet:
      return "read_packet";
    case AudioCall::release_packet:
      return "release_packet";
    case AudioCall::wait_for_packet:
      return "wait_for_packet";
    case AudioCall::stop:
      return "stop";
  }
  return "?";
}

std::shared_ptr<SimulatedAudioSystem> SimulatedAudioSystem::create() {
  return std::shared_ptr<SimulatedAudioSystem>(new SimulatedAudioSystem());
}

AudioBackend SimulatedAudioSystem::backend() {
  return {shared_from_this(), {}};
}

AudioOutcome<std::unique_ptr<AudioSession>> SimulatedAudioSystem::open_session() {
  if (auto failure = enter_call(AudioCall::open_session)) return err(*failure);
  ++sessions_opened_;
  return std::unique_ptr<AudioSession>(std::make_unique<SimSession>(shared_from_this()));
}

AudioOutcome<std::unique_ptr<EndpointWatch>> SimulatedAudioSystem::watch_outputs(
    EndpointChangeHandler handler) {
  auto shared = std::make_shared<EndpointChangeHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> held(mutex_);
    watchers_.push_back(shared);
  }
  return std::unique_ptr<EndpointWatch>(std::make_unique<SimWatch>(shared_from_this(), shared));
}

void SimulatedAudioSystem::end_watch(const std::shared_ptr<EndpointChangeHandler>& handler) {
  std::lock_guard<std::mutex> held(mutex_);
  std::erase(watchers_, handler);
}

void SimulatedAudioSystem::announce(EndpointChange change) {
  std::vector<std::shared_ptr<EndpointChangeHandler>> watchers;
  {
    std::lock_guard<std::mutex> held(mutex_);
    watchers = watchers_;
  }
  for (const auto& handler : watchers) (*handler)(change);
}

int SimulatedAudioSystem::live_watches() {
  std::lock_guard<std::mutex> held(mutex_);
  return static_cast<int>(watchers_.size());
}

void SimulatedAudioSystem::add_output(SimOutput output) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    outputs_.push_back(std::move(output));
  }
  announce(EndpointChange::changed);
}

void SimulatedAudioSystem::remove_output(const std::string& id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    std::erase_if(outputs_, [&](const SimOutput& output) { return output.id == id; });
    if (default_ == id) default_.reset();
  }
  announce(EndpointChange::changed);
}

void SimulatedAudioSystem::set_default(std::optional<std::string> id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    default_ = std::move(id);
  }
  announce(EndpointChange::changed);
}

void SimulatedAudioSystem::record_make_default(const std::string& id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    make_default_calls_.push_back(id);
    default_ = id;
  }
  announce(EndpointChange::changed);
}

void SimulatedAudioSystem::fail(AudioCall call, std::string error, int after, int times) {
  std::lock_guard<std::mutex> held(mutex_);
  failures_[call] = {std::move(error), after + calls_[call], times};
}

void SimulatedAudioSystem::delay(AudioCall call, std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> held(mutex_);
  delays_[call] = duration;
}

void SimulatedAudioSystem::hang(AudioCall call) {
  std::lock_guard<std::mutex> held(mutex_);
  hangs_[call] = true;
  hangs_released_ = false;
}

void SimulatedAudioSystem::release_hangs() {
  std::lock_guard<std::mutex> held(mutex_);
  hangs_.clear();
  hangs_released_ = true;
  hang_released_.notify_all();
}

void SimulatedAudioSystem::clear_script() {
  std::lock_guard<std::mutex> held(mutex_);
  failures_.clear();
  delays_.clear();
}

void SimulatedAudioSystem::queue_packet(SimulatedPacket packet) {
  std::lock_guard<std::mutex> held(mutex_);
  packets_.push_back(std::move(packet));
  packet_or_interrupt_.notify_all();
}

void SimulatedAudioSystem::set_packets_follow_read_period(bool follow) {
  std::lock_guard<std::mutex> held(mutex_);
  packets_follow_read_period_ = follow;
}

std::optional<std::string> SimulatedAudioSystem::default_output() {
  std::lock_guard<std::mutex> held(mutex_);
  return default_;
}

std::vector<std::string> SimulatedAudioSystem::make_default_calls() {
  std::lock_guard<std::mutex> held(mutex_);
  return make_default_calls_;
}

int SimulatedAudioSystem::calls(AudioCall call) {
  std::lock_guard<std::mutex> held(mutex_);
  return calls_[call];
}

int SimulatedAudioSystem::returned(AudioCall call) {
  std::lock_guard<std::mutex> held(mutex_);
  return calls_[call] - under_way_[call];
}

int SimulatedAudioSystem::most_at_once(AudioCall call) {
  std::lock_guard<std::mutex> held(mutex_);
  return most_at_once_[call];
}

std::vector<AudioCall> SimulatedAudioSystem::history() {
  std::lock_guard<std::mutex> held(mutex_);
  return history_;
}

int SimulatedAudioSystem::interrupts() {
  std::lock_guard<std::mutex> held(mutex_);
  return interrupts_;
}

std::vector<std::chrono::milliseconds> SimulatedAudioSystem::read_periods() {
  std::lock_guard<std::mutex> held(mutex_);
  return read_periods_;
}

// A failure is decided as the call begins: one scripted while a call is under way is not its.
std::optional<std::string> SimulatedAudioSystem::enter_call(AudioCall call) {
  std::unique_lock<std::mutex> held(mutex_);
  const int made = calls_[call]++;
  history_.push_back(call);
  std::optional<std::string> failure;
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

std::vector<SimOutput> SimulatedAudioSystem::outputs() {
  std::lock_guard<std::mutex> held(mutex_);
  return outputs_;
}

std::optional<SimOutput> SimulatedAudioSystem::output(const std::string& id) {
  std::lock_guard<std::mutex> held(mutex_);
  for (const auto& output : outputs_)
    if (output.id == id) return output;
  return std::nullopt;
}

std::optional<SimulatedPacket> SimulatedAudioSystem::take_packet() {
  std::lock_guard<std::mutex> held(mutex_);
  if (packets_.empty()) return std::nullopt;
  SimulatedPacket packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

bool SimulatedAudioSystem::await_packet(std::chrono::milliseconds timeout,
                                        std::atomic<bool>& interrupted) {
  std::unique_lock<std::mutex> held(mutex_);
  packet_or_interrupt_.wait_for(held, timeout,
                                [&] { return !packets_.empty() || interrupted.load(); });
  interrupted = false;
  return !packets_.empty();
}

void SimulatedAudioSystem::interrupt_waits() {
  std::lock_guard<std::mutex> held(mutex_);
  ++interrupts_;
  packet_or_interrupt_.notify_all();
}

bool SimulatedAudioSystem::record_read_period(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> held(mutex_);
  read_periods_.push_back(period);
  return packets_follow_read_period_;
}

}  // namespace vexolin_test
