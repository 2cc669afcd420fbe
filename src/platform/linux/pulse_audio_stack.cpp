#include "platform/linux/pulse_audio_stack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/linux/pulse_endpoint_watch.hpp"
#include "platform/linux/pulse_session.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

thread_local std::unique_ptr<PulseSession> t_session;
thread_local int t_depth = 0;

constexpr std::uint16_t kFormatIeeeFloat = 3;
// Enough for a thread that a busy machine delays by several polls not to lose sound; few
// enough that what it reads after a stall is still now.
constexpr std::uint32_t kRecordQueueFragments = 8;
// The longest fragment a reader may ask for (`set_read_period`). The client library's queue
// keeps the length the stream was connected with and drops, unseen, what comes beyond it: the
// queue is made to hold two of these from the start.
constexpr std::chrono::milliseconds kLongestRecordFragment{100};

struct SinkFacts {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string product_name;  // a card- or product-level name
  std::string monitor_source;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
  bool unplugged = false;
};

// The sinks this thread's last listing returned: naming the endpoints of that same pass needs
// no further round trip to the server.
thread_local std::vector<SinkFacts> t_listed;

SinkFacts facts_of(const pa_sink_info& info) {
  SinkFacts facts;
  facts.index = info.index;
  facts.name = info.name ? info.name : "";
  facts.description = info.description ? info.description : "";
  for (const char* key : {PA_PROP_DEVICE_PRODUCT_NAME, "alsa.card_name"}) {
    const char* value = info.proplist ? pa_proplist_gets(info.proplist, key) : nullptr;
    if (value && *value) {
      facts.product_name = value;
      break;
    }
  }
  facts.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
  facts.spec = info.sample_spec;
  facts.channel_map = info.channel_map;
  facts.unplugged = info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO;
  return facts;
}

std::optional<std::string> sink_name_of(std::string_view id) {
  if (id.substr(0, kEndpointIdPrefix.size()) != kEndpointIdPrefix) return std::nullopt;
  return std::string(id.substr(kEndpointIdPrefix.size()));
}

AudioResult<PulseSession*> session() {
  if (!t_session) return err(SystemError{0x800401F0, "The audio stack was not entered"});
  if (!t_session->alive()) return err(t_session->last_error());
  return t_session.get();
}

// The server's sinks, asked for at once and awaited later, so that a pass over the outputs
// asks for them and for the default in one trip to the server.
class SinkListing {
 public:
  explicit SinkListing(PulseSession& s)
      : session_(s),
        asked_(pa_context_get_sink_info_list(
            s.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              if (eol == 0 && info)
                static_cast<std::vector<SinkFacts>*>(data)->push_back(facts_of(*info));
            },
            &sinks_)) {}
  ~SinkListing() {
    if (!asked_) return;
    pa_operation_cancel(asked_);
    pa_operation_unref(asked_);
  }
  SinkListing(const SinkListing&) = delete;
  SinkListing& operator=(const SinkListing&) = delete;

  AudioResult<std::vector<SinkFacts>> take() {
    auto waited = session_.wait(std::exchange(asked_, nullptr));
    if (!waited) return err(waited.error());
    std::sort(sinks_.begin(), sinks_.end(),
              [](const SinkFacts& a, const SinkFacts& b) { return a.index < b.index; });
    return std::move(sinks_);
  }

 private:
  PulseSession& session_;
  std::vector<SinkFacts> sinks_;  // filled by the answer: it must outlive the operation
  pa_operation* asked_;
};

AudioResult<SinkFacts> find_sink(PulseSession& s, const std::string& name) {
  struct Found {
    std::optional<SinkFacts> facts;
  } found;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info) static_cast<Found*>(data)->facts = facts_of(*info);
  };
  auto waited =
      s.wait(pa_context_get_sink_info_by_name(s.context(), name.c_str(), on_sink, &found));
  if (!waited && pa_context_errno(s.context()) != PA_ERR_NOENTITY) return err(waited.error());
  if (!found.facts) return err(pulse_error(PA_ERR_NOENTITY));
  return *found.facts;
}

AudioResult<std::string> default_sink_name(PulseSession& s) {
  std::string name;
  auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
    if (info && info->default_sink_name) *static_cast<std::string*>(data) = info->default_sink_name;
  };
  auto waited = s.wait(pa_context_get_server_info(s.context(), on_info, &name));
  if (!waited) return err(waited.error());
  if (name.empty()) return err(pulse_error(PA_ERR_NOENTITY));
  return name;
}

std::uint32_t record_bytes(std::chrono::microseconds duration, const pa_sample_spec& spec) {
  return static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(duration.count()), &spec));
}

// Fragments of the requested duration, and a queue of a few of them: the server's default
// queue holds seconds of sound, which a thread that falls behind would then read as if it
// were now.
pa_buffer_attr record_buffer(const pa_sample_spec& spec, std::int64_t buffer_duration_100ns) {
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xFF, sizeof attributes);
  const auto fragment = record_bytes(std::chrono::microseconds(buffer_duration_100ns / 10), spec);
  attributes.fragsize = fragment;
  attributes.maxlength =
      std::max(fragment * kRecordQueueFragments, record_bytes(kLongestRecordFragment, spec) * 2);
  return attributes;
}

// What the stream's callbacks saw, for its reader to look at without calling into the library
// (every call costs the library a look at the process id, its fork check).
struct StreamNews {
  // What the library holds for the reader: the length its read callback last told, less what
  // the reader dropped since. The reader then knows that the queue ran dry without asking.
  std::size_t queued = 0;
  bool ready = false;
  bool ended = false;  // the stream, or its connection, failed or ended
};

class PulseCaptureClient : public CaptureClient {
 public:
  // `attributes` are the stream's buffer attributes as it was connected.
  PulseCaptureClient(PulseSession& session, pa_stream* stream, std::shared_ptr<StreamNews> news,
                     std::size_t frame_bytes, pa_buffer_attr attributes)
      : session_(session),
        stream_(stream),
        news_(std::move(news)),
        frame_bytes_(frame_bytes),
        connected_(attributes) {}

  AudioResult<std::uint32_t> next_packet_size() override {
    if (auto peeked = peek(); !peeked) return err(peeked.error());
    return static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
  }

  AudioResult<CapturePacket> get_buffer() override {
    if (auto peeked = peek(); !peeked) return err(peeked.error());
    CapturePacket packet;
    packet.data = static_cast<const std::uint8_t*>(peeked_data_);
    packet.frames = static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
    // A hole in the stream carries no data: it stands for silence.
    packet.flags = peeked_data_ ? 0 : kBufferFlagSilent;
    return packet;
  }

  AudioResult<void> release_buffer(std::uint32_t) override {
    if (!has_peek_) return {};
    const std::size_t dropped = peeked_length_;
    forget_peek();
    return drop(dropped);
  }

  // One wait on the connection's socket (and the wake-up descriptor) per fragment that comes;
  // the stream's callbacks tell what the wait brought.
  AudioResult<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    if (has_peek_ || news_->queued > 0) return true;
    if (!news_->ended) {
      const StreamNews& news = *news_;
      session_.run_until([&] { return interrupted_.load() || news.queued > 0 || news.ended; },
                         timeout);
    }
    interrupted_ = false;
    just_waited_ = true;
    if (news_->ended) return err(session_.last_error());
    ask_read_period();  // a stream that became ready meanwhile
    return news_->queued > 0;
  }

  void interrupt() override {
    interrupted_ = true;
    session_.wakeup();
  }

  // The server sends one message per fragment, and each costs the reader a wake of the socket
  // and two receives: a reader that reads seldom asks for fragments as long as its period.
  // The change is asked for without waiting for the answer.
  bool set_read_period(std::chrono::milliseconds period) override {
    if (period.count() > 0) wanted_period_ = period;
    ask_read_period();
    return true;
  }

 private:
  // Nothing ready reads as an empty packet: the sizes and the pointer of a fragment that was
  // dropped must never be handed out again.
  AudioResult<void> peek() {
    if (has_peek_) return {};
    forget_peek();
    if (news_->queued == 0) {
      // The queue ran dry; the socket is looked at again unless the reader has just waited on
      // it. A stream still being made has nothing yet (PulseAudioClient::initialize_loopback).
      if (!just_waited_) session_.pump();
      just_waited_ = false;
      if (news_->ended) return err(session_.last_error());
      if (news_->queued == 0) return {};
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return err(session_.last_error());
    if (bytes == 0) {
      news_->queued = 0;
      just_waited_ = false;
      return {};
    }
    // Whole frames only; a partial tail is dropped with the fragment.
    const std::size_t whole = bytes - bytes % frame_bytes_;
    if (whole == 0) return drop(bytes);
    has_peek_ = true;
    peeked_data_ = data;
    peeked_bytes_ = whole;
    peeked_length_ = bytes;
    return {};
  }

  AudioResult<void> drop(std::size_t length) {
    news_->queued -= std::min(news_->queued, length);
    if (pa_stream_drop(stream_) < 0) return err(session_.last_error());
    return {};
  }

  // Asks the server for fragments of the wanted period, without waiting for its answer; a
  // stream still being made is asked once it is ready.
  void ask_read_period() {
    if (wanted_period_.count() <= 0 || wanted_period_ == asked_period_ || !news_->ready) return;
    asked_period_ = wanted_period_;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    if (!spec) return;
    pa_buffer_attr attributes = connected_;
    const auto period = std::min(wanted_period_, kLongestRecordFragment);
    attributes.fragsize = record_bytes(period, *spec);
    // The queue keeps its length: it holds two of the longest fragments already.
    attributes.fragsize = std::max(attributes.fragsize, connected_.fragsize);
    if (attributes.fragsize == asked_fragsize_) return;
    if (pa_operation* asked = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr)) {
      asked_fragsize_ = attributes.fragsize;
      pa_operation_unref(asked);
    }
  }

  void forget_peek() {
    has_peek_ = false;
    peeked_data_ = nullptr;
    peeked_bytes_ = 0;
    peeked_length_ = 0;
  }

  PulseSession& session_;
  pa_stream* stream_;
  std::shared_ptr<StreamNews> news_;
  std::size_t frame_bytes_;
  pa_buffer_attr connected_;
  std::chrono::milliseconds wanted_period_{0};
  std::chrono::milliseconds asked_period_{0};  // checked first: it costs no library call
  std::uint32_t asked_fragsize_ = 0;
  std::atomic<bool> interrupted_{false};
  bool just_waited_ = false;  // the last wait dispatched what the socket had
  bool has_peek_ = false;
  const void* peeked_data_ = nullptr;
  std::size_t peeked_bytes_ = 0;   // whole frames, handed to the reader
  std::size_t peeked_length_ = 0;  // what the library gave, dropped with them
};

class PulseAudioClient : public AudioClient {
 public:
  PulseAudioClient(PulseSession& session, SinkFacts sink)
      : session_(session), sink_(std::move(sink)) {}
  ~PulseAudioClient() override {
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  AudioResult<MixFormat> mix_format() override {
    // The monitor is recorded as 32-bit float at the sink's own rate and channel count.
    return MixFormat{kFormatIeeeFloat, sink_.spec.channels, sink_.spec.rate, 32};
  }

  AudioResult<void> initialize_loopback(const MixFormat& format,
                                        std::int64_t buffer_duration_100ns) override {
    if (stream_) return err(SystemError{0x88890002, "The stream is already initialized"});
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.samples_per_second,
                        static_cast<std::uint8_t>(format.channels)};
    if (!pa_sample_spec_valid(&spec)) return err(pulse_error(PA_ERR_INVALID));
    // PipeWire's server does not read the flag below; a passive node is its way of the same:
    // the meter's stream then keeps no output running. PulseAudio ignores the property.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, "node.passive", "true");
    // The client library knows no default layout past six channels: a surround output is
    // recorded in its own layout, and a count the sink does not have in one of the library's.
    pa_channel_map map = sink_.channel_map;
    if (map.channels != spec.channels || !pa_channel_map_valid(&map))
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new_with_proplist(session_.context(), "Vexolin spectrum", &spec, &map,
                                          properties);
    pa_proplist_free(properties);
    if (!stream_) return err(session_.last_error());
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
        // A meter must not keep the output awake: the sink may still suspend when idle.
        PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    attributes_ = record_buffer(spec, buffer_duration_100ns);
    const pa_buffer_attr& attributes = attributes_;
    if (pa_stream_connect_record(stream_, sink_.monitor_source.c_str(), &attributes, flags) < 0)
      return err(session_.last_error());
    frame_bytes_ = pa_frame_size(&spec);
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* stream, void* self) {
          auto& client = *static_cast<PulseAudioClient*>(self);
          const auto state = pa_stream_get_state(stream);
          client.news_->ready = state == PA_STREAM_READY;
          client.news_->ended = !PA_STREAM_IS_GOOD(state);
          if (state == PA_STREAM_READY) client.apply_cork();
        },
        this);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, std::size_t queued, void* news) {
          static_cast<StreamNews*>(news)->queued = queued;
        },
        news_.get());
    pa_stream* stream = stream_;
    session_.run_until([stream] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    // PipeWire holds a passive stream in creation until its source runs, which a sink that
    // plays nothing never does: such a stream is ready with the first sound, and its reader
    // waits for that as for a packet. A stream that failed is an error.
    if (!session_.alive() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
      return err(session_.last_error());
    return {};
  }

  AudioResult<std::unique_ptr<CaptureClient>> capture_client() override {
    if (!stream_) return err(SystemError{0x88890001, "The stream is not initialized"});
    return std::unique_ptr<CaptureClient>(
        std::make_unique<PulseCaptureClient>(session_, stream_, news_, frame_bytes_, attributes_));
  }

  AudioResult<void> start() override { return cork(false); }
  AudioResult<void> stop() override { return cork(true); }

 private:
  // A stream still being made takes the state it should have once it is ready.
  AudioResult<void> cork(bool corked) {
    if (!stream_) return err(SystemError{0x88890001, "The stream is not initialized"});
    corked_ = corked;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return {};
    return session_.wait(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
  }

  // The stream became ready; it was connected corked.
  void apply_cork() {
    if (corked_) return;
    if (pa_operation* uncorked = pa_stream_cork(stream_, 0, nullptr, nullptr))
      pa_operation_unref(uncorked);
  }

  PulseSession& session_;
  SinkFacts sink_;
  pa_stream* stream_ = nullptr;
  bool corked_ = true;
  std::size_t frame_bytes_ = 4;
  pa_buffer_attr attributes_{};
  std::shared_ptr<StreamNews> news_ = std::make_shared<StreamNews>();
};

class PulseDevice : public Device {
 public:
  PulseDevice(PulseSession& session, std::string sink_name)
      : session_(session), sink_name_(std::move(sink_name)) {}
  AudioResult<std::u16string> id() override {
    return utf8_to_utf16(std::string(kEndpointIdPrefix) + sink_name_);
  }
  AudioResult<std::unique_ptr<AudioClient>> activate_audio_client() override {
    auto sink = find_sink(session_, sink_name_);
    if (!sink) return err(sink.error());
    return std::unique_ptr<AudioClient>(
        std::make_unique<PulseAudioClient>(session_, std::move(sink).value()));
  }

 private:
  PulseSession& session_;
  std::string sink_name_;
};

class PulseCollection : public DeviceCollection {
 public:
  PulseCollection(PulseSession& session, std::vector<SinkFacts> sinks)
      : session_(session), sinks_(std::move(sinks)) {}
  AudioResult<std::uint32_t> count() override { return static_cast<std::uint32_t>(sinks_.size()); }
  AudioResult<std::unique_ptr<Device>> item(std::uint32_t index) override {
    if (index >= sinks_.size()) return err(pulse_error(PA_ERR_INVALID));
    return std::unique_ptr<Device>(std::make_unique<PulseDevice>(session_, sinks_[index].name));
  }

 private:
  PulseSession& session_;
  std::vector<SinkFacts> sinks_;
};

class PulseEnumerator : public DeviceEnumerator {
 public:
  explicit PulseEnumerator(PulseSession& session) : session_(session) {}
  AudioResult<std::unique_ptr<Device>> default_render_endpoint() override {
    // The sinks are asked for in the same trip: whoever asks for the default usually lists the
    // outputs next, and a pass then costs the server one answer and this thread one wake.
    SinkListing listing(session_);
    // The server names the sink it uses now, never one that is gone; a sink that goes right
    // after is found out where it is used, when its stream is opened or among the listed ones.
    auto name = default_sink_name(session_);
    if (!name) return err(name.error());
    if (auto sinks = listing.take()) listed_with_default_ = std::move(sinks).value();
    return std::unique_ptr<Device>(std::make_unique<PulseDevice>(session_, name.value()));
  }
  AudioResult<std::unique_ptr<DeviceCollection>> active_render_endpoints() override {
    // The list taken with the default serves the listing that follows it, as new as the
    // default; any other listing asks anew.
    auto listed = std::exchange(listed_with_default_, std::nullopt);
    AudioResult<std::vector<SinkFacts>> sinks =
        listed ? AudioResult<std::vector<SinkFacts>>(std::move(*listed))
               : SinkListing(session_).take();
    if (!sinks) return err(sinks.error());
    std::erase_if(sinks.value(), [](const SinkFacts& sink) { return sink.unplugged; });
    t_listed = sinks.value();
    return std::unique_ptr<DeviceCollection>(
        std::make_unique<PulseCollection>(session_, std::move(sinks).value()));
  }

 private:
  PulseSession& session_;
  std::optional<std::vector<SinkFacts>> listed_with_default_;
};

// Makes a sink the server's default and brings along the streams that were playing on the old
// default, as desktop users expect; streams the user placed on another sink stay where they are.
class PulsePolicyConfig : public PolicyConfig {
 public:
  explicit PulsePolicyConfig(PulseSession& session) : session_(session) {}
  AudioResult<void> set_default_endpoint(std::u16string_view id, Role) override {
    const auto name = sink_name_of(utf16_to_utf8_lossy(id));
    if (!name) return err(pulse_error(PA_ERR_NOENTITY));
    auto target = find_sink(session_, *name);
    if (!target) return err(target.error());
    std::optional<std::uint32_t> old_default;
    if (auto current = default_sink_name(session_))
      if (current.value() != *name)
        if (auto sink = find_sink(session_, current.value())) old_default = sink.value().index;

    auto set = session_.wait(
        pa_context_set_default_sink(session_.context(), name->c_str(), nullptr, nullptr));
    if (!set) return set;
    if (old_default) move_streams(*old_default, target.value().index);
    return {};
  }

 private:
  void move_streams(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> inputs;
    struct Query {
      std::uint32_t from;
      std::vector<std::uint32_t>* inputs;
    } query{from, &inputs};
    auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
      auto* q = static_cast<Query*>(data);
      if (eol == 0 && info && info->sink == q->from) q->inputs->push_back(info->index);
    };
    if (!session_.wait(pa_context_get_sink_input_info_list(session_.context(), on_input, &query)))
      return;
    // A stream that cannot move (for example one that refuses to) stays where it is.
    for (std::uint32_t input : inputs)
      (void)session_.wait(
          pa_context_move_sink_input_by_index(session_.context(), input, to, nullptr, nullptr));
  }

  PulseSession& session_;
};

// Values of a sink as a property store: the description first, then a product-level name,
// both as UTF-16 string values.
class PulsePropertyKey : public PropertyKey {
 public:
  explicit PulsePropertyKey(SinkFacts sink) : sink_(std::move(sink)) {}
  ValueQuery query(std::string_view value_name, std::span<std::uint8_t> buffer) override {
    const std::string* text = nullptr;
    if (value_name == "{a45c254e-df1c-4efd-8020-67d146a850e0},14") text = &sink_.description;
    if (value_name == "{b3f8fa53-0004-438e-9003-51a46e139bfc},6") text = &sink_.product_name;
    if (!text || text->empty()) return {};
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : utf8_to_utf16(*text) + u'\0') {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (bytes.size() > buffer.size())
      return {ValueQuery::Status::more_data, ValueType::sz, bytes.size()};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {ValueQuery::Status::ok, ValueType::sz, bytes.size()};
  }

 private:
  SinkFacts sink_;
};

class PulseAudioStack : public AudioStack {
 public:
  AudioResult<std::uint32_t> enter_apartment() override {
    if (t_depth > 0) {
      ++t_depth;
      return codes::already_entered;
    }
    auto connected = PulseSession::connect(kPulseTimeout);
    if (!connected) return err(connected.error());
    t_session = std::move(connected).value();
    t_depth = 1;
    return codes::ok;
  }
  void leave_apartment() override {
    if (t_depth > 0 && --t_depth == 0) {
      t_listed.clear();
      t_session.reset();
    }
  }
  AudioResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
    auto s = session();
    if (!s) return err(s.error());
    return std::unique_ptr<DeviceEnumerator>(std::make_unique<PulseEnumerator>(*s.value()));
  }
  AudioResult<std::unique_ptr<PolicyConfig>> create_policy_config() override {
    auto s = session();
    if (!s) return err(s.error());
    return std::unique_ptr<PolicyConfig>(std::make_unique<PulsePolicyConfig>(*s.value()));
  }
  AudioResult<std::unique_ptr<EndpointWatch>> watch_endpoints(
      EndpointChangeHandler handler) override {
    return watch_pulse_endpoints(std::move(handler));
  }
};

class PulsePropertyStore : public EndpointPropertyStore {
 public:
  std::unique_ptr<PropertyKey> open(std::string_view id, std::string_view) override {
    auto s = session();
    const auto name = sink_name_of(id);
    if (!s || !name) return nullptr;
    for (const auto& listed : t_listed)
      if (listed.name == *name) return std::make_unique<PulsePropertyKey>(listed);
    auto sink = find_sink(*s.value(), *name);
    if (!sink) return nullptr;
    return std::make_unique<PulsePropertyKey>(std::move(sink).value());
  }
};

}  // namespace

std::shared_ptr<AudioStack> make_pulse_audio_stack() {
  return std::make_shared<PulseAudioStack>();
}

std::shared_ptr<EndpointPropertyStore> make_pulse_property_store() {
  return std::make_shared<PulsePropertyStore>();
}

}  // namespace vexolin_lib::platform::linux_backend

namespace vexolin_lib::platform {

AudioBackend make_audio_backend() {
  return {linux_backend::make_pulse_audio_stack(), linux_backend::make_pulse_property_store(), {}};
}

}  // namespace vexolin_lib::platform
