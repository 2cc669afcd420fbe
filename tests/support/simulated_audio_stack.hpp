#pragma once
// An audio stack in memory, for the failure paths a real server cannot produce on demand:
// endpoints with raw property values, a default per role, scripted capture packets, and
// per-operation failures and missing objects.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_script.hpp"
#include "change_watchers.hpp"
#include "packet_queue.hpp"
#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_test {

using vexolin_lib::platform::SystemError;
using vexolin_lib::platform::windows_audio::MixFormat;
using vexolin_lib::platform::windows_audio::ValueType;

struct SimValue {
  ValueType type = ValueType::sz;
  std::vector<std::uint8_t> bytes;
};

// UTF-16LE bytes of a UTF-8 text with one terminating NUL, as a string value stores it.
SimValue sz_value(const std::string& text, ValueType type = ValueType::sz);

struct SimPacket {
  std::vector<float> samples;  // interleaved
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

struct SimEndpoint {
  std::u16string id;
  std::map<std::string, SimValue> properties;
  MixFormat format{3, 2, 48000, 32};
};

// The operations a scenario can make fail, one per method of the stack.
enum class SimOp {
  enter_apartment,
  create_enumerator,
  default_render_endpoint,
  active_render_endpoints,
  count,
  item,
  id,
  activate,
  mix_format,
  initialize,
  capture_client,
  start,
  stop,
  next_packet_size,
  get_buffer,
  release_buffer,
  wait,  // on the stream's wake-ups
  create_policy_config,
  set_default_endpoint,
};
const char* name_of(SimOp op);

class SimulatedAudioStack : public vexolin_lib::platform::windows_audio::AudioStack,
                            public vexolin_lib::platform::windows_audio::EndpointPropertyStore,
                            public std::enable_shared_from_this<SimulatedAudioStack> {
 public:
  static std::shared_ptr<SimulatedAudioStack> create();
  // The stack and its endpoint store, as the Windows algorithms take them.
  vexolin_lib::platform::windows_audio::StackParts parts();
  // The product's audio over this stack, through the Windows algorithms.
  vexolin_lib::platform::AudioBackend backend();

  // Scenario set-up. Adding or removing an endpoint and setting the default are told to the
  // watches, as a real stack tells them.
  void add_endpoint(SimEndpoint endpoint);
  void remove_endpoint(const std::u16string& id);
  // Every role.
  void set_default(std::optional<std::u16string> id);
  // The op fails with `error` from its `after`-th call on (0: every call), `times` calls long
  // (0: for ever).
  void fail(SimOp op, SystemError error, int after = 0, int times = 0);
  void return_no_object(SimOp op);
  void queue_packet(SimPacket packet);
  // How many times a stream's wait was interrupted.
  int interrupts();
  // Tells every live endpoint watch about a change, as the stack's own thread would: a change
  // the scenario makes without the stack, or the stack lost.
  void announce(vexolin_lib::platform::OutputChange change);
  int live_watches();
  void clear_script();

  // Observation.
  std::optional<std::u16string> default_for(vexolin_lib::platform::windows_audio::Role role);
  std::vector<std::pair<std::u16string, vexolin_lib::platform::windows_audio::Role>>
  set_default_calls();
  int calls(SimOp op);
  // Every operation called, in order.
  std::vector<SimOp> history();
  int apartments_entered() const { return entered_; }
  int apartments_left() const { return left_; }
  // Apartments as threads hold them: a nested entry and its leave are not counted.
  int apartments_opened() const { return opened_; }
  int apartments_closed() const { return closed_; }
  int live_objects() const { return live_objects_; }
  bool started() const { return streams_started_ > streams_stopped_; }

  // AudioStack
  vexolin_lib::platform::windows_audio::AudioResult<std::uint32_t> enter_apartment() override;
  void leave_apartment() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::windows_audio::DeviceEnumerator>>
  create_enumerator() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::windows_audio::PolicyConfig>>
  create_policy_config() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::OutputWatch>>
  watch_endpoints(vexolin_lib::platform::OutputChangeHandler handler) override;
  // EndpointPropertyStore
  std::unique_ptr<vexolin_lib::platform::windows_audio::PropertyKey> open(
      std::string_view id, std::string_view endpoint_key) override;

  // Used by the simulated objects.
  std::optional<SystemError> enter_op(SimOp op);
  bool no_object(SimOp op);
  std::vector<SimEndpoint> endpoints();
  std::optional<SimEndpoint> endpoint(const std::u16string& id);
  std::optional<SimPacket> take_packet();
  // Waits until `interrupted` is set, a packet is queued (when `on_packet`) or `timeout`
  // passed.
  vexolin_lib::platform::windows_audio::StreamWakeups::Woken await_wakeup(
      std::chrono::milliseconds timeout, std::atomic<bool>& interrupted, bool on_packet);
  void interrupt_waits();
  bool has_endpoint(const std::u16string& id);
  void record_set_default(const std::u16string& id,
                          vexolin_lib::platform::windows_audio::Role role);
  void object_created() { ++live_objects_; }
  void object_released() { --live_objects_; }
  void stream_started() { ++streams_started_; }
  void stream_stopped() { ++streams_stopped_; }

 private:
  SimulatedAudioStack() = default;
  CallScript<SimOp, SystemError> script_;
  PacketQueue<SimPacket> packets_;
  std::shared_ptr<ChangeWatchers> watchers_ = ChangeWatchers::create();
  std::mutex mutex_;  // of the endpoints, the defaults, the objects missing and the switches
  std::vector<SimEndpoint> endpoints_;
  std::array<std::optional<std::u16string>, 3> defaults_;
  std::map<SimOp, bool> no_object_;
  std::vector<std::pair<std::u16string, vexolin_lib::platform::windows_audio::Role>>
      set_default_calls_;
  std::atomic<int> opened_{0}, closed_{0};
  std::atomic<int> entered_{0}, left_{0}, live_objects_{0}, streams_started_{0},
      streams_stopped_{0};
};

}  // namespace vexolin_test
