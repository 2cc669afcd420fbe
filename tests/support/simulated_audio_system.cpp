/*
 * Plays an audio stack held in memory, on which sessions and loopback streams act as if on a
 * server. A scripted call on a session or stream first has its thread checked, then passes the
 * script, which may fail or hold it, and only then meets the shared state, where the connection or
 * the output may be gone. Sessions and streams hold the system by shared pointer, so it outlives
 * them. One mutex guards the outputs and the default, and changes to them are announced after it
 * is let go.
 */
#include "simulated_audio_system.hpp"

#include <algorithm>
#include <thread>

namespace vexolin_test {

using namespace vexolin_lib::platform;
using vexolin_lib::err;
using vexolin_lib::Result;

namespace {

const std::string kOutputGone = "The output is gone";
const std::string kNoSuchOutput = "No such output";
const std::string kNoDefault = "There is no default output";
const std::string kConnectionLost = "Connection terminated";

// The thread a session was opened on, and the streams it opened that are still alive.
struct SessionThread {
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<int> live_streams{0};
  // A breach is only counted and the call goes on, so a scenario runs to its end and reads the
  // count afterwards.
  void check(SimulatedAudioSystem& system) const {
    if (std::this_thread::get_id() != owner) system.foreign_thread_used();
  }
};

// A packet passes through two slots: pending_ holds one that is off the queue but not yet read,
// current_ the one last read. The SessionThread is shared with the session, so a stream's
// destructor can still check the thread and lower the count after the session is gone.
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
  // Takes a packet off the queue to learn its size and keeps it in pending_, so the read_packet
  // that follows hands over the same one and asking twice takes no second packet. An empty queue
  // gives 0.
  Result<std::uint32_t> next_packet_size() override {
    if (auto failure = enter(AudioCall::next_packet_size)) return err(*failure);
    if (!pending_) pending_ = system_->take_packet();
    return pending_ ? pending_->frames : 0u;
  }
  // The returned pointer leads into current_, so it holds until the next successful read or the
  // end of the stream. An empty queue gives a default packet, not an error.
  Result<LoopbackPacket> read_packet() override {
    if (auto failure = enter(AudioCall::read_packet)) return err(*failure);
    if (!pending_) pending_ = system_->take_packet();
    if (!pending_) return LoopbackPacket{};
    current_ = std::move(*pending_);
    // Moving out of an optional leaves it engaged. Without the reset, a packet of 480 frames would
    // be announced as 480 again and then read with its samples moved away.
    pending_.reset();
    return LoopbackPacket{reinterpret_cast<const std::uint8_t*>(current_.samples.data()),
                          current_.frames, current_.silent};
  }
  Result<void> release_packet(std::uint32_t) override {
    if (auto failure = enter(AudioCall::release_packet)) return err(*failure);
    return {};
  }
  Result<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    if (auto failure = enter(AudioCall::wait_for_packet)) return err(*failure);
    // A packet in pending_ has already left the queue, so a wait on the queue would miss it.
    if (pending_) return true;
    return system_->await_packet(timeout, interrupted_);
  }
  // Skips the script and the thread check, since another thread may call it to end a wait. The
  // flag is set before the waiters are woken, so that they find it set.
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
    // The script runs before the output is looked up, so an output removed while the call hangs is
    // noticed when it resumes. Only stop can still succeed once the output is gone.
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

// Takes two numbers when built: restarts_ tells it later that the stack restarted, and serial_
// decides which default the system shows it. Both are read through system_, which must stay
// declared before them.
class SimSession : public AudioSession {
 public:
  explicit SimSession(std::shared_ptr<SimulatedAudioSystem> system)
      : system_(std::move(system)),
        thread_(std::make_shared<SessionThread>()),
        restarts_(system_->restarts()),
        serial_(system_->sessions_opened()) {}
  ~SimSession() override {
    thread_->check(*system_);
    // Counts once for the session, however many of its streams are left.
    if (thread_->live_streams > 0) system_->stream_outlived_session();
    system_->session_closed();
  }
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  Result<std::vector<AudioOutput>> list_outputs() override {
    if (auto failure = enter(AudioCall::list_outputs)) return err(*failure);
    const auto default_id = system_->default_seen_by(serial_);
    std::vector<AudioOutput> listed;
    for (const auto& output : system_->outputs())
      listed.push_back({output.id, output.name, output.id == default_id});
    return listed;
  }
  Result<void> make_default(const std::string& id) override {
    if (auto failure = enter(AudioCall::make_default)) return err(*failure);
    if (!system_->output(id)) return err(kNoSuchOutput);
    system_->record_make_default(id);
    return {};
  }
  Result<std::unique_ptr<LoopbackStream>> open_default_loopback() override {
    if (auto failure = enter(AudioCall::open_loopback)) return err(*failure);
    const auto default_id = system_->default_seen_by(serial_);
    if (!default_id) return err(kNoDefault);
    // The id may match no output: set_default takes any id, and remove_output leaves the stale
    // default as it was.
    auto output = system_->output(*default_id);
    if (!output) return err(kOutputGone);
    return std::unique_ptr<LoopbackStream>(
        std::make_unique<SimStream>(system_, thread_, std::move(*output)));
  }
  // A session opened at restart count 0 is lost once restart() makes the count 1.
  bool lost() const override { return restarts_ != system_->restarts(); }

 private:
  // A session of a stack that restarted since fails every call, as a closed connection does.
  std::optional<std::string> enter(AudioCall call) {
    thread_->check(*system_);
    if (auto failure = system_->enter_call(call)) return failure;
    if (lost()) return kConnectionLost;
    return std::nullopt;
  }
  std::shared_ptr<SimulatedAudioSystem> system_;
  std::shared_ptr<SessionThread> thread_;
  int restarts_;
  int serial_;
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

// The constructor is private, which rules out make_shared. The shared pointer is needed because
// backend and open_session call shared_from_this.
std::shared_ptr<SimulatedAudioSystem> SimulatedAudioSystem::create() {
  return std::shared_ptr<SimulatedAudioSystem>(new SimulatedAudioSystem());
}

AudioBackend SimulatedAudioSystem::backend() {
  return {shared_from_this(), {}};
}

Result<std::unique_ptr<AudioSession>> SimulatedAudioSystem::open_session() {
  if (auto failure = enter_call(AudioCall::open_session)) return err(*failure);
  // Counted before the session is built, because its constructor reads the count as its serial:
  // the first session gets 1. A scripted failure returns earlier and uses up no serial.
  ++sessions_opened_;
  return std::unique_ptr<AudioSession>(std::make_unique<SimSession>(shared_from_this()));
}

Result<std::unique_ptr<OutputWatch>> SimulatedAudioSystem::watch_outputs(
    OutputChangeHandler handler) {
  return watchers_->watch(std::move(handler));
}

void SimulatedAudioSystem::announce(OutputChange change) {
  watchers_->announce(change);
}

int SimulatedAudioSystem::live_watches() {
  return watchers_->live();
}

// Announces outside the lock because mutex_ is not recursive: a handler that called outputs()
// within the announcement would otherwise deadlock. The other changes to outputs and default keep
// this order too.
void SimulatedAudioSystem::add_output(SimOutput output) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    outputs_.push_back(std::move(output));
  }
  announce(OutputChange::changed);
}

void SimulatedAudioSystem::remove_output(const std::string& id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    std::erase_if(outputs_, [&](const SimOutput& output) { return output.id == id; });
    // No other output takes over as the default.
    if (default_ == id) default_.reset();
  }
  announce(OutputChange::changed);
}

void SimulatedAudioSystem::set_default(std::optional<std::string> id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    default_ = std::move(id);
  }
  announce(OutputChange::changed);
}

// If two sessions were opened so far and the default moves from a to b, serials 1 and 2 get a from
// default_seen_by and the third session gets b. The old default must be saved before default_ is
// overwritten.
void SimulatedAudioSystem::set_default_unseen_by_open_sessions(std::string id, bool told) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stale_default_ = default_;
    unseen_before_ = sessions_opened_;
    default_ = std::move(id);
  }
  if (told) announce(OutputChange::changed);
}

void SimulatedAudioSystem::record_make_default(const std::string& id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    make_default_calls_.push_back(id);
    default_ = id;
  }
  announce(OutputChange::changed);
}

void SimulatedAudioSystem::fail(AudioCall call, std::string error, int after, int times) {
  script_.fail(call, std::move(error), after, times);
}

void SimulatedAudioSystem::delay(AudioCall call, std::chrono::milliseconds duration) {
  script_.delay(call, duration);
}

void SimulatedAudioSystem::hang(AudioCall call) {
  script_.hang(call);
}

void SimulatedAudioSystem::release_hangs() {
  script_.release_hangs();
}

void SimulatedAudioSystem::clear_script() {
  script_.clear();
}

void SimulatedAudioSystem::queue_packet(SimulatedPacket packet) {
  packets_.push(std::move(packet));
}

void SimulatedAudioSystem::set_packets_follow_read_period(bool follow) {
  packets_.set_follow_read_period(follow);
}

std::optional<std::string> SimulatedAudioSystem::default_output() {
  std::lock_guard<std::mutex> held(mutex_);
  return default_;
}

// Serials start at 1 and unseen_before_ at 0, so until a default moves unseen, each session gets
// default_.
std::optional<std::string> SimulatedAudioSystem::default_seen_by(int serial) {
  std::lock_guard<std::mutex> held(mutex_);
  return serial <= unseen_before_ ? stale_default_ : default_;
}

std::vector<std::string> SimulatedAudioSystem::make_default_calls() {
  std::lock_guard<std::mutex> held(mutex_);
  return make_default_calls_;
}

int SimulatedAudioSystem::calls(AudioCall call) {
  return script_.calls(call);
}

int SimulatedAudioSystem::returned(AudioCall call) {
  return script_.returned(call);
}

int SimulatedAudioSystem::most_at_once(AudioCall call) {
  return script_.most_at_once(call);
}

std::vector<AudioCall> SimulatedAudioSystem::history() {
  return script_.history();
}

int SimulatedAudioSystem::interrupts() {
  return packets_.interrupts();
}

std::vector<std::chrono::milliseconds> SimulatedAudioSystem::read_periods() {
  return packets_.read_periods();
}

// The gate to the script for open_session, the sessions and the streams alike. An empty result
// lets the call go on.
std::optional<std::string> SimulatedAudioSystem::enter_call(AudioCall call) {
  return script_.enter(call);
}

// Hands out a copy, so a caller can walk the list without the lock while outputs come and go.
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
  return packets_.take();
}

bool SimulatedAudioSystem::await_packet(std::chrono::milliseconds timeout,
                                        std::atomic<bool>& interrupted) {
  // A timeout and an interrupt both come out as false, so the caller cannot tell them apart by
  // this result.
  return packets_.await(timeout, interrupted) == PacketQueue<SimulatedPacket>::Woken::packet;
}

void SimulatedAudioSystem::interrupt_waits() {
  packets_.interrupt_waits();
}

bool SimulatedAudioSystem::record_read_period(std::chrono::milliseconds period) {
  return packets_.record_read_period(period);
}

}  // namespace vexolin_test
