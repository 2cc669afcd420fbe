/*
 * Plays the part of the system's audio stack with objects that share one in-memory state. A caller
 * goes from the enumerator to a device, its audio client and its capture client, which hands out
 * the queued packets. Most operations first ask the script whether this call is to fail, and only
 * then touch the state. Each simulated object holds a shared pointer to the stack, so the stack
 * outlives them all. Changes to endpoints and defaults are made under the mutex and announced
 * after it is released.
 */
#include "simulated_audio_stack.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "base/unicode_text.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"

namespace vexolin_test {

using namespace vexolin_lib::platform;
using namespace vexolin_lib::platform::windows_audio;
using vexolin_lib::err;

namespace {

// The first answers a default that is not set or an unknown id given to the policy; the second
// answers the use of an endpoint removed after its device or client was obtained.
const SystemError kNotFound{0x80070490, "Element not found."};
const SystemError kInvalidated{0x88890004, "The audio endpoint device has been unplugged."};

// Counts itself among the stack's live objects for as long as it exists.
class Tracked {
 public:
  // The parameter has been moved from by the time the body runs, so the count goes through the
  // member.
  explicit Tracked(std::shared_ptr<SimulatedAudioStack> stack) : stack_(std::move(stack)) {
    stack_->object_created();
  }
  // The body runs before the member pointer is released, so the stack is still there to be counted
  // on even if this object was its last owner.
  ~Tracked() { stack_->object_released(); }
  Tracked(const Tracked&) = delete;

 protected:
  std::shared_ptr<SimulatedAudioStack> stack_;
};

// Asking for the size already takes the packet off the shared queue, so it is kept here until it
// is fetched. After a size of 480 frames, asking again gives 480 once more, and the next fetch
// returns that same packet.
class SimCaptureClient : public CaptureClient, Tracked {
 public:
  SimCaptureClient(std::shared_ptr<SimulatedAudioStack> stack, std::u16string endpoint)
      : Tracked(std::move(stack)), endpoint_(std::move(endpoint)) {}
  AudioResult<std::uint32_t> next_packet_size() override {
    if (auto failure = stack_->enter_op(SimOp::next_packet_size)) return err(*failure);
    // Removal of the endpoint shows up in this query; fetching and releasing do not look for it.
    if (!stack_->has_endpoint(endpoint_)) return err(kInvalidated);
    if (!pending_) pending_ = stack_->take_packet();
    return pending_ ? pending_->frames : 0u;
  }
  AudioResult<CapturePacket> get_buffer() override {
    if (auto failure = stack_->enter_op(SimOp::get_buffer)) return err(*failure);
    if (!pending_) pending_ = stack_->take_packet();
    // An empty queue is not an error: the caller gets an empty packet.
    if (!pending_) return CapturePacket{};
    // The returned pointer leads into this member's samples, so they stay valid until the next
    // fetch that finds a packet, or until the client is destroyed.
    current_ = std::move(*pending_);
    pending_.reset();
    return CapturePacket{reinterpret_cast<const std::uint8_t*>(current_.samples.data()),
                         current_.frames, current_.flags};
  }
  // The frame count is ignored and nothing is freed, as the samples stay until a later packet
  // replaces them.
  AudioResult<void> release_buffer(std::uint32_t) override {
    if (auto failure = stack_->enter_op(SimOp::release_buffer)) return err(*failure);
    return {};
  }

 private:
  std::u16string endpoint_;
  std::optional<SimPacket> pending_;
  SimPacket current_;
};

// The stream's event is set for every packet queued.
class SimStreamWakeups : public StreamWakeups, Tracked {
 public:
  explicit SimStreamWakeups(std::shared_ptr<SimulatedAudioStack> stack)
      : Tracked(std::move(stack)) {}
  bool signals_packets() const override { return true; }
  Woken wait(std::chrono::milliseconds timeout, bool on_packet) override {
    // A wait that fails returns at once.
    if (stack_->enter_op(SimOp::wait)) return Woken::timeout;
    // The interrupt flag belongs to this stream, while the packet queue is shared by all streams
    // of the stack.
    return stack_->await_wakeup(timeout, interrupted_, on_packet);
  }
  void interrupt() override {
    // The flag is set before the waiters are woken, so a woken wait finds it set.
    interrupted_ = true;
    stack_->interrupt_waits();
  }

 private:
  std::atomic<bool> interrupted_{false};
};

class SimAudioClient : public AudioClient, Tracked {
 public:
  // The endpoint is a copy made at activation, so the mix format can still be read after the
  // endpoint is removed.
  SimAudioClient(std::shared_ptr<SimulatedAudioStack> stack, SimEndpoint endpoint)
      : Tracked(std::move(stack)), endpoint_(std::move(endpoint)) {}
  AudioResult<MixFormat> mix_format() override {
    if (auto failure = stack_->enter_op(SimOp::mix_format)) return err(*failure);
    return endpoint_.format;
  }
  // The requested format and the number beside it are ignored; only a scripted failure changes the
  // outcome.
  AudioResult<void> initialize_loopback(const MixFormat&, std::int64_t) override {
    if (auto failure = stack_->enter_op(SimOp::initialize)) return err(*failure);
    return {};
  }
  AudioResult<std::unique_ptr<CaptureClient>> capture_client() override {
    if (auto failure = stack_->enter_op(SimOp::capture_client)) return err(*failure);
    // A missing object is a success that carries a null pointer, which callers have to tell apart
    // from an error.
    if (stack_->no_object(SimOp::capture_client)) return std::unique_ptr<CaptureClient>();
    return std::unique_ptr<CaptureClient>(std::make_unique<SimCaptureClient>(stack_, endpoint_.id));
  }
  // This does not go through the script, so only the waits on the result can be made to fail.
  AudioResult<std::unique_ptr<StreamWakeups>> stream_wakeups() override {
    return std::unique_ptr<StreamWakeups>(std::make_unique<SimStreamWakeups>(stack_));
  }
  AudioResult<void> start() override {
    if (auto failure = stack_->enter_op(SimOp::start)) return err(*failure);
    stack_->stream_started();
    started_ = true;
    return {};
  }
  AudioResult<void> stop() override {
    // A scripted failure returns before the count changes, so the stream still counts as running
    // until a later stop succeeds or the client is destroyed.
    if (auto failure = stack_->enter_op(SimOp::stop)) return err(*failure);
    if (started_) stack_->stream_stopped();
    started_ = false;
    return {};
  }
  ~SimAudioClient() override {
    // A client dropped without a successful stop is counted as stopped here, which keeps starts
    // and stops balanced.
    if (started_) stack_->stream_stopped();
  }

 private:
  SimEndpoint endpoint_;
  bool started_ = false;
};

class SimDevice : public Device, Tracked {
 public:
  SimDevice(std::shared_ptr<SimulatedAudioStack> stack, std::u16string id)
      : Tracked(std::move(stack)), id_(std::move(id)) {}
  AudioResult<std::u16string> id() override {
    if (auto failure = stack_->enter_op(SimOp::id)) return err(*failure);
    return id_;
  }
  AudioResult<std::unique_ptr<AudioClient>> activate_audio_client() override {
    if (auto failure = stack_->enter_op(SimOp::activate)) return err(*failure);
    // The device holds only an id and looks the endpoint up now, so one removed since the device
    // was obtained fails here.
    auto endpoint = stack_->endpoint(id_);
    if (!endpoint) return err(kInvalidated);
    return std::unique_ptr<AudioClient>(std::make_unique<SimAudioClient>(stack_, *endpoint));
  }

 private:
  std::u16string id_;
};

class SimCollection : public DeviceCollection, Tracked {
 public:
  // The list is a snapshot: endpoints added or removed later change neither the count nor the
  // indexes.
  SimCollection(std::shared_ptr<SimulatedAudioStack> stack, std::vector<SimEndpoint> endpoints)
      : Tracked(std::move(stack)), endpoints_(std::move(endpoints)) {}
  AudioResult<std::uint32_t> count() override {
    if (auto failure = stack_->enter_op(SimOp::count)) return err(*failure);
    return static_cast<std::uint32_t>(endpoints_.size());
  }
  AudioResult<std::unique_ptr<Device>> item(std::uint32_t index) override {
    if (auto failure = stack_->enter_op(SimOp::item)) return err(*failure);
    // This comes before the range check, so with the switch set even an index past the end gives a
    // null device instead of an error.
    if (stack_->no_object(SimOp::item)) return std::unique_ptr<Device>();
    if (index >= endpoints_.size())
      return err(SystemError{0x80070057, "The parameter is incorrect."});
    return std::unique_ptr<Device>(std::make_unique<SimDevice>(stack_, endpoints_[index].id));
  }

 private:
  std::vector<SimEndpoint> endpoints_;
};

class SimEnumerator : public DeviceEnumerator, Tracked {
 public:
  using Tracked::Tracked;
  AudioResult<std::unique_ptr<Device>> default_render_endpoint() override {
    if (auto failure = stack_->enter_op(SimOp::default_render_endpoint)) return err(*failure);
    // Only the multimedia role is consulted; defaults set for other roles have no effect here.
    auto id = stack_->default_for(Role::multimedia);
    if (!id) return err(kNotFound);
    return std::unique_ptr<Device>(std::make_unique<SimDevice>(stack_, *id));
  }
  AudioResult<std::unique_ptr<DeviceCollection>> active_render_endpoints() override {
    if (auto failure = stack_->enter_op(SimOp::active_render_endpoints)) return err(*failure);
    return std::unique_ptr<DeviceCollection>(
        std::make_unique<SimCollection>(stack_, stack_->endpoints()));
  }
};

class SimPolicyConfig : public PolicyConfig, Tracked {
 public:
  using Tracked::Tracked;
  AudioResult<void> set_default_endpoint(std::u16string_view id, Role role) override {
    if (auto failure = stack_->enter_op(SimOp::set_default_endpoint)) return err(*failure);
    // An unknown id is refused before it is recorded, so the list of calls holds accepted ones
    // only.
    if (!stack_->has_endpoint(std::u16string(id))) return err(kNotFound);
    stack_->record_set_default(std::u16string(id), role);
    return {};
  }
};

class SimKey : public PropertyKey, Tracked {
 public:
  SimKey(std::shared_ptr<SimulatedAudioStack> stack, std::map<std::string, SimValue> values)
      : Tracked(std::move(stack)), values_(std::move(values)) {}
  ValueQuery query(std::string_view name, std::span<std::uint8_t> buffer) override {
    auto found = values_.find(std::string(name));
    if (found == values_.end()) return {};
    const auto& bytes = found->second.bytes;
    // Nothing is written when the buffer is too small; the caller gets the size needed and can ask
    // again. The text "Hi" takes 6 bytes with its NUL: a buffer of 4 gets more_data and 6, a
    // buffer of 6 is just enough.
    if (bytes.size() > buffer.size())
      return {ValueQuery::Status::more_data, found->second.type, bytes.size()};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {ValueQuery::Status::ok, found->second.type, bytes.size()};
  }

 private:
  std::map<std::string, SimValue> values_;
};

}  // namespace

const char* name_of(SimOp op) {
  // There is no default case, so a compiler can warn when a new operation lacks a name; the
  // fallback below serves values outside the enumeration.
  switch (op) {
    case SimOp::enter_apartment:
      return "enter_apartment";
    case SimOp::create_enumerator:
      return "create_enumerator";
    case SimOp::default_render_endpoint:
      return "default_render_endpoint";
    case SimOp::active_render_endpoints:
      return "active_render_endpoints";
    case SimOp::count:
      return "count";
    case SimOp::item:
      return "item";
    case SimOp::id:
      return "id";
    case SimOp::activate:
      return "activate";
    case SimOp::mix_format:
      return "mix_format";
    case SimOp::initialize:
      return "initialize";
    case SimOp::capture_client:
      return "capture_client";
    case SimOp::start:
      return "start";
    case SimOp::stop:
      return "stop";
    case SimOp::next_packet_size:
      return "next_packet_size";
    case SimOp::get_buffer:
      return "get_buffer";
    case SimOp::release_buffer:
      return "release_buffer";
    case SimOp::wait:
      return "wait";
    case SimOp::create_policy_config:
      return "create_policy_config";
    case SimOp::set_default_endpoint:
      return "set_default_endpoint";
  }
  return "?";
}

AudioResult<std::unique_ptr<OutputWatch>> SimulatedAudioStack::watch_endpoints(
    OutputChangeHandler handler) {
  return watchers_->watch(std::move(handler));
}

void SimulatedAudioStack::announce(OutputChange change) {
  watchers_->announce(change);
}

int SimulatedAudioStack::live_watches() {
  return watchers_->live();
}

SimValue sz_value(const std::string& text, ValueType type) {
  SimValue value{type, {}};
  // Each unit is stored low byte first, and the NUL is added explicitly because it is part of the
  // stored value: "A" becomes 41 00 00 00 in hexadecimal.
  for (char16_t unit : vexolin_lib::utf8_to_utf16(text) + u'\0') {
    value.bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return value;
}

std::shared_ptr<SimulatedAudioStack> SimulatedAudioStack::create() {
  // The constructor is private, out of reach of std::make_shared. A shared pointer must own the
  // stack, because shared_from_this is used to hand it on.
  return std::shared_ptr<SimulatedAudioStack>(new SimulatedAudioStack());
}

StackParts SimulatedAudioStack::parts() {
  // One object serves as both the stack and the property store, so both see the same endpoints.
  return {shared_from_this(), shared_from_this()};
}

AudioBackend SimulatedAudioStack::backend() {
  return {vexolin_lib::platform::windows_audio::make_stack_audio_system(parts()), {}};
}

// As a real stack does, every change of the endpoints or the default is told to the watches.
void SimulatedAudioStack::add_endpoint(SimEndpoint endpoint) {
  {
    // The lock ends with this block, before the announcement: the mutex is not recursive, and a
    // handler that reads the stack on the same thread would otherwise block.
    std::lock_guard<std::mutex> held(mutex_);
    endpoints_.push_back(std::move(endpoint));
  }
  announce(OutputChange::changed);
}

void SimulatedAudioStack::remove_endpoint(const std::u16string& id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    std::erase_if(endpoints_, [&](const SimEndpoint& e) { return e.id == id; });
    // Roles that pointed at the removed endpoint are left without a default; no other endpoint
    // takes over.
    for (auto& role : defaults_)
      if (role == id) role.reset();
  }
  announce(OutputChange::changed);
}

void SimulatedAudioStack::set_default(std::optional<std::u16string> id) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    // The id is not checked against the endpoints, so a scenario can have a default that does not
    // exist. An empty optional clears the default of every role.
    defaults_.fill(id);
  }
  announce(OutputChange::changed);
}

void SimulatedAudioStack::fail(SimOp op, SystemError error, int after, int times) {
  script_.fail(op, std::move(error), after, times);
}

void SimulatedAudioStack::return_no_object(SimOp op) {
  std::lock_guard<std::mutex> held(mutex_);
  // Only create_enumerator, item and capture_client look at this switch. It stays on until the
  // script is cleared.
  no_object_[op] = true;
}

void SimulatedAudioStack::queue_packet(SimPacket packet) {
  packets_.push(std::move(packet));
}

int SimulatedAudioStack::interrupts() {
  return packets_.interrupts();
}

StreamWakeups::Woken SimulatedAudioStack::await_wakeup(std::chrono::milliseconds timeout,
                                                       std::atomic<bool>& interrupted,
                                                       bool on_packet) {
  // The queue has its own result type, translated here; a timeout leaves the switch for the return
  // at the end.
  switch (packets_.await(timeout, interrupted, on_packet)) {
    case PacketQueue<SimPacket>::Woken::packet:
      return StreamWakeups::Woken::packet;
    case PacketQueue<SimPacket>::Woken::interrupt:
      return StreamWakeups::Woken::interrupt;
    case PacketQueue<SimPacket>::Woken::timeout:
      break;
  }
  return StreamWakeups::Woken::timeout;
}

void SimulatedAudioStack::interrupt_waits() {
  packets_.interrupt_waits();
}

void SimulatedAudioStack::clear_script() {
  // Endpoints, defaults, queued packets and recorded default changes stay as they are.
  script_.clear();
  std::lock_guard<std::mutex> held(mutex_);
  no_object_.clear();
}

std::optional<std::u16string> SimulatedAudioStack::default_for(Role role) {
  std::lock_guard<std::mutex> held(mutex_);
  // The role's numeric value is the index, so the array must have a slot for every role.
  return defaults_[static_cast<std::size_t>(role)];
}

std::vector<std::pair<std::u16string, Role>> SimulatedAudioStack::set_default_calls() {
  std::lock_guard<std::mutex> held(mutex_);
  return set_default_calls_;
}

int SimulatedAudioStack::calls(SimOp op) {
  return script_.calls(op);
}

namespace {
// Each thread's apartment depth per stack, as the system keeps it per thread.
thread_local std::map<const SimulatedAudioStack*, int> t_apartment_depth;
}  // namespace

// Each successful entry needs its own leave, including a nested one that returns already_entered.
// Two entries and two leaves on one thread count as 2 entered and 2 left, but 1 opened and 1
// closed. A scripted failure changes none of these counts.
AudioResult<std::uint32_t> SimulatedAudioStack::enter_apartment() {
  if (auto failure = enter_op(SimOp::enter_apartment)) return err(*failure);
  ++entered_;
  // The depth is compared before it is raised, so only the thread's first entry goes on to open an
  // apartment.
  if (t_apartment_depth[this]++ > 0) return codes::already_entered;
  ++opened_;
  return codes::ok;
}

void SimulatedAudioStack::leave_apartment() {
  ++left_;
  // Every call counts as a leave, but an apartment closes only when this thread's depth falls from
  // 1 to 0. A leave on a thread that never entered closes nothing.
  if (auto depth = t_apartment_depth.find(this);
      depth != t_apartment_depth.end() && depth->second > 0 && --depth->second == 0)
    ++closed_;
}

AudioResult<std::unique_ptr<DeviceEnumerator>> SimulatedAudioStack::create_enumerator() {
  if (auto failure = enter_op(SimOp::create_enumerator)) return err(*failure);
  if (no_object(SimOp::create_enumerator)) return std::unique_ptr<DeviceEnumerator>();
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<SimEnumerator>(shared_from_this()));
}

AudioResult<std::unique_ptr<PolicyConfig>> SimulatedAudioStack::create_policy_config() {
  if (auto failure = enter_op(SimOp::create_policy_config)) return err(*failure);
  return std::unique_ptr<PolicyConfig>(std::make_unique<SimPolicyConfig>(shared_from_this()));
}

// The second argument is ignored, and an unknown id gives null. The key gets a copy of the
// properties, so it stays readable after the endpoint is removed.
std::unique_ptr<PropertyKey> SimulatedAudioStack::open(std::string_view id, std::string_view) {
  auto found = endpoint(vexolin_lib::utf8_to_utf16(id));
  if (!found) return nullptr;
  return std::make_unique<SimKey>(shared_from_this(), found->properties);
}

std::vector<SimOp> SimulatedAudioStack::history() {
  return script_.history();
}

std::optional<SystemError> SimulatedAudioStack::enter_op(SimOp op) {
  return script_.enter(op);
}

bool SimulatedAudioStack::no_object(SimOp op) {
  std::lock_guard<std::mutex> held(mutex_);
  // Looking up an operation for the first time inserts a false entry, so even this query modifies
  // the map and needs the lock.
  return no_object_[op];
}

std::vector<SimEndpoint> SimulatedAudioStack::endpoints() {
  std::lock_guard<std::mutex> held(mutex_);
  // Returning a copy lets callers go through the endpoints without holding the lock.
  return endpoints_;
}

std::optional<SimEndpoint> SimulatedAudioStack::endpoint(const std::u16string& id) {
  std::lock_guard<std::mutex> held(mutex_);
  // If several endpoints share an id, the one added first is found.
  for (const auto& e : endpoints_)
    if (e.id == id) return e;
  return std::nullopt;
}

std::optional<SimPacket> SimulatedAudioStack::take_packet() {
  return packets_.take();
}

bool SimulatedAudioStack::has_endpoint(const std::u16string& id) {
  // The lookup takes the mutex itself, so this must not be called with the mutex held.
  return endpoint(id).has_value();
}

void SimulatedAudioStack::record_set_default(const std::u16string& id, Role role) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Unlike the scenario's own setter, this changes a single role and leaves a record. Setting
    // the same default again is recorded and announced again.
    set_default_calls_.emplace_back(id, role);
    defaults_[static_cast<std::size_t>(role)] = id;
  }
  announce(OutputChange::changed);
}

}  // namespace vexolin_test
