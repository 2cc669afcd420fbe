#pragma once
// The operations of the Windows audio stack that listing, switching and capture rely on, call
// for call: COM's apartments, the device enumerator and its collections, the audio and capture
// clients, the policy-configuration class and the registry's store of endpoint properties.
// Objects belong to the thread that made them and are released by destroying them; a thread
// enters the stack's apartment before its first call and leaves it after its last release.
// Every operation gives its result or a SystemError (result code and message). The Windows
// backend implements it over COM; the tests over a simulated stack.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/audio_system.hpp"
#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_audio {

template <class T>
using AudioResult = Result<T, SystemError>;

enum class Role : std::uint32_t { console = 0, multimedia = 1, communications = 2 };

struct MixFormat {
  std::uint16_t format_tag = 0;  // 3 = IEEE float, 0xFFFE = extensible
  std::uint16_t channels = 0;
  std::uint32_t samples_per_second = 0;
  std::uint16_t bits_per_sample = 0;
};

inline constexpr std::uint32_t kBufferFlagSilent = 0x2;

// One packet of interleaved frames, valid until it is released.
struct CapturePacket {
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

// The capture client (IAudioCaptureClient).
class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  virtual AudioResult<std::uint32_t> next_packet_size() = 0;
  virtual AudioResult<CapturePacket> get_buffer() = 0;
  virtual AudioResult<void> release_buffer(std::uint32_t frames) = 0;
};

// What a loopback stream's reader waits on (events of the system's): the event the engine sets
// when a packet is ready, where the stream signals its packets, and an event of the reader's
// own that ends a wait early.
class StreamWakeups {
 public:
  enum class Woken { packet, interrupt, timeout };
  virtual ~StreamWakeups() = default;
  // Whether the engine sets an event for the stream's packets.
  virtual bool signals_packets() const = 0;
  // Waits until the interrupt is set, or the packet event when `on_packet` and the stream has
  // one, or `timeout` has passed. A wait that fails counts as run out.
  virtual Woken wait(std::chrono::milliseconds timeout, bool on_packet) = 0;
  // Sets the interrupt: ends the wait under way, or else the next one. Callable from any thread.
  virtual void interrupt() = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual AudioResult<MixFormat> mix_format() = 0;
  // Shared-mode loopback stream of what the endpoint plays.
  virtual AudioResult<void> initialize_loopback(const MixFormat& format,
                                                std::int64_t buffer_duration_100ns) = 0;
  virtual AudioResult<std::unique_ptr<CaptureClient>> capture_client() = 0;
  // The initialized stream's wake-ups.
  virtual AudioResult<std::unique_ptr<StreamWakeups>> stream_wakeups() = 0;
  virtual AudioResult<void> start() = 0;
  virtual AudioResult<void> stop() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // The endpoint identifier as UTF-16 code units (not validated).
  virtual AudioResult<std::u16string> id() = 0;
  virtual AudioResult<std::unique_ptr<AudioClient>> activate_audio_client() = 0;
};

class DeviceCollection {
 public:
  virtual ~DeviceCollection() = default;
  virtual AudioResult<std::uint32_t> count() = 0;
  virtual AudioResult<std::unique_ptr<Device>> item(std::uint32_t index) = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // Render endpoint, multimedia role; an error means there is none.
  virtual AudioResult<std::unique_ptr<Device>> default_render_endpoint() = 0;
  // Active render endpoints in the stack's fixed index order.
  virtual AudioResult<std::unique_ptr<DeviceCollection>> active_render_endpoints() = 0;
};

class PolicyConfig {
 public:
  virtual ~PolicyConfig() = default;
  virtual AudioResult<void> set_default_endpoint(std::u16string_view id, Role role) = 0;
};

class AudioStack {
 public:
  virtual ~AudioStack() = default;
  // Success codes: ok, or already_entered.
  virtual AudioResult<std::uint32_t> enter_apartment() = 0;
  virtual void leave_apartment() = 0;
  virtual AudioResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() = 0;
  virtual AudioResult<std::unique_ptr<PolicyConfig>> create_policy_config() = 0;
  // Calls `handler`, on a thread of the stack's own, whenever the render endpoints or the
  // default change, and when the stack is lost; a stack that comes back counts as changed.
  // Needs no apartment of the caller's.
  virtual AudioResult<std::unique_ptr<OutputWatch>> watch_endpoints(
      OutputChangeHandler handler) = 0;
};

// Raw registry-style values of an endpoint's property store.
enum class ValueType : std::uint32_t { sz = 1, expand_sz = 2, binary = 3, dword = 4, multi_sz = 7 };

struct ValueQuery {
  enum class Status { ok, more_data, absent } status = Status::absent;
  ValueType type = ValueType::binary;
  std::size_t size = 0;  // bytes written (ok) or needed (more_data)
};

class PropertyKey {
 public:
  virtual ~PropertyKey() = default;
  // Copies the value into `buffer` if it fits; otherwise reports the size it needs.
  virtual ValueQuery query(std::string_view value_name, std::span<std::uint8_t> buffer) = 0;
};

// Read from inside the stack's apartment, as the endpoints are.
class EndpointPropertyStore {
 public:
  virtual ~EndpointPropertyStore() = default;
  // The property key of the endpoint `id`, whose key name in the store is `endpoint_key` (the
  // part of the id after its last dot); nullptr when it cannot be opened.
  virtual std::unique_ptr<PropertyKey> open(std::string_view id, std::string_view endpoint_key) = 0;
};

// What the Windows algorithms run over.
struct StackParts {
  std::shared_ptr<AudioStack> stack;
  std::shared_ptr<EndpointPropertyStore> properties;
};

}  // namespace vexolin_lib::platform::windows_audio
