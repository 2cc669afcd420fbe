#include "platform/linux/audio/pulse_loopback.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/audio/sink_ids.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

// Enough for a thread that a busy machine delays by several polls not to lose sound; few
// enough that what it reads after a stall is still now.
constexpr std::uint32_t kRecordQueueFragments = 8;
// The longest fragment a reader may ask for (`set_read_period`). The client library's queue
// keeps the length the stream was connected with and drops, unseen, what comes beyond it: the
// queue is made to hold two of these from the start.
constexpr std::chrono::milliseconds kLongestRecordFragment{100};
// The fragments a stream is made with before its reader asks for any.
constexpr std::chrono::milliseconds kFirstFragment{10};
// How long the stream stays once nothing plays on its sink, as long as a server waits before it
// suspends an idle output. A sink renders in blocks as long as its streams let it, and a stream
// that joins a playing sink hears nothing until the block under way is done: a player that
// comes back within this time (the next track, a move to this output) shows at once.
constexpr std::chrono::seconds kIdleRecordingGrace{5};

using Clock = std::chrono::steady_clock;

std::uint32_t record_bytes(std::chrono::microseconds duration, const pa_sample_spec& spec) {
  return static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(duration.count()), &spec));
}

// Fragments of the requested duration, and a queue of a few of them: the server's default
// queue holds seconds of sound, which a thread that falls behind would then read as if it
// were now.
pa_buffer_attr record_buffer(const pa_sample_spec& spec, std::chrono::microseconds duration) {
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xFF, sizeof attributes);
  const auto fragment = record_bytes(duration, spec);
  attributes.fragsize = fragment;
  attributes.maxlength =
      std::max(fragment * kRecordQueueFragments, record_bytes(kLongestRecordFragment, spec) * 2);
  return attributes;
}

// The record stream of a sink's monitor, made while a stream plays on the sink (an input that
// is not corked) and closed once none has for kIdleRecordingGrace. While it is closed its reader
// finds no packets, as it would on an output that plays nothing, and its waits dispatch the
// server's news of the sink's inputs, which make the stream again when one plays.
//
// Every callback runs on the reader's thread, inside a wait or a pump of the session; none
// runs while the reader holds a packet.
class MonitorRecording {
 public:
  MonitorRecording(PulseSession& session, LoopbackSink sink, pa_sample_spec spec,
                   pa_channel_map map, pa_buffer_attr attributes)
      : session_(session),
        sink_(std::move(sink)),
        spec_(spec),
        map_(map),
        connected_(attributes),
        frame_bytes_(pa_frame_size(&spec)) {}

  ~MonitorRecording() {
    pa_context* context = session_.context();
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (watching_ && session_.alive()) {
      if (pa_operation* ended =
              pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
        pa_operation_unref(ended);
    }
    for (pa_operation* asked : asked_) {
      pa_operation_cancel(asked);
      pa_operation_unref(asked);
    }
    close();
  }
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  // Follows the sink's inputs from now on, and records if one plays. A stream made now is
  // awaited: PipeWire holds a passive stream in creation until its source runs, which it does
  // once sound comes; its reader waits for that as for a packet.
  Result<void> begin() {
    pa_context* context = session_.context();
    pa_context_set_subscribe_callback(context, &MonitorRecording::on_event, this);
    auto subscribed = session_.wait(
        pa_context_subscribe(context,
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                 PA_SUBSCRIPTION_MASK_SINK_INPUT),
                             nullptr, nullptr));
    if (!subscribed) return subscribed;
    watching_ = true;
    auto sinks = session_.wait(pa_context_get_sink_info_list(context, &on_sink, this));
    if (!sinks) return sinks;
    auto listed = session_.wait(pa_context_get_sink_input_info_list(context, &on_input, this));
    if (!listed) return listed;
    // Nothing plays: nothing is recorded from the start.
    if (!something_plays()) idle_since_ = Clock::now() - kIdleRecordingGrace;
    if (stream_) {
      pa_stream* stream = stream_;
      session_.run_until([this, stream] {
        if (stream_ != stream) return true;
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      });
    }
    if (auto failed = failure(); failed) return err(*failed);
    return {};
  }

  // A stream still being made, or made later, takes the state it should have once ready.
  Result<void> cork(bool corked) {
    corked_ = corked;
    pa_stream* stream = stream_;
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return {};
    auto waited = session_.wait(pa_stream_cork(stream, corked ? 1 : 0, nullptr, nullptr));
    // A stream closed meanwhile (its output fell silent) has nothing to cork.
    if (!waited && stream_ != stream) return {};
    return waited;
  }

  Result<std::uint32_t> next_packet_size() {
    if (auto peeked = peek(); !peeked) return err(peeked.error());
    return static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
  }

  Result<LoopbackPacket> get_buffer() {
    if (auto peeked = peek(); !peeked) return err(peeked.error());
    LoopbackPacket packet;
    packet.data = static_cast<const std::uint8_t*>(peeked_data_);
    packet.frames = static_cast<std::uint32_t>(peeked_bytes_ / frame_bytes_);
    // A hole in the stream carries no data: it stands for silence.
    packet.silent = peeked_data_ == nullptr;
    return packet;
  }

  Result<void> release_buffer() {
    if (!has_peek_) return {};
    const std::size_t dropped = peeked_length_;
    forget_peek();
    return drop(dropped);
  }

  // One wait on the connection's socket (and the wake-up descriptor) per fragment that comes;
  // the stream's callbacks tell what the wait brought, and the server's news of the inputs
  // make or close the stream meanwhile.
  Result<bool> wait_for_packet(std::chrono::milliseconds timeout) {
    close_if_idle_for_long();
    if (has_peek_ || queued_ > 0) return true;
    if (!failure()) {
      if (stream_ && idle_since_) {
        const auto to_close = std::chrono::ceil<std::chrono::milliseconds>(
            *idle_since_ + kIdleRecordingGrace - Clock::now());
        timeout = std::clamp(to_close, std::chrono::milliseconds(0), timeout);
      }
      session_.run_until(
          [&] { return interrupted_.load() || queued_ > 0 || stream_ended_ || sink_gone_; },
          timeout);
      close_if_idle_for_long();
    }
    interrupted_ = false;
    just_waited_ = true;
    if (auto failed = failure()) return err(*failed);
    if (!session_.alive()) return err(session_.last_error());
    ask_read_period();  // a stream that became ready meanwhile
    return queued_ > 0;
  }

  void interrupt() {
    interrupted_ = true;
    session_.wakeup();
  }

  // The server sends one message per fragment, and each costs the reader a wake of the socket
  // and two receives: a reader that reads seldom asks for fragments as long as its period.
  // The change is asked for without waiting for the answer; a stream made later is made with
  // it.
  void set_read_period(std::chrono::milliseconds period) {
    if (period.count() > 0) wanted_period_ = period;
    ask_read_period();
  }

 private:
  std::optional<std::string> failure() const {
    if (failure_) return failure_;
    if (stream_ended_) return session_.last_error();
    if (sink_gone_) return pulse_error(PA_ERR_NOENTITY);
    return std::nullopt;
  }

  static void on_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                       void* self) {
    auto& recording = *static_cast<MonitorRecording*>(self);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        recording.inputs_.erase(index);
        recording.follow_inputs();
      } else {
        recording.ask_about_input(index);
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == recording.sink_.index) {
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) recording.sink_gone_ = true;
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        recording.module_sinks_.erase(index);
        recording.follow_inputs();
      } else {
        recording.ask_about_sink(index);
      }
    }
  }

  // Another sink was made or changed (it runs or idles): a relay of its module may carry
  // sound now, or only silence.
  void ask_about_sink(std::uint32_t index) {
    keep_asked(pa_context_get_sink_info_by_index(session_.context(), index, &on_sink, this));
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol != 0 || !info) return;
    auto& recording = *static_cast<MonitorRecording*>(self);
    if (info->index == recording.sink_.index || info->owner_module == PA_INVALID_INDEX) return;
    recording.module_sinks_[info->index] = {info->owner_module, info->state == PA_SINK_RUNNING};
    recording.follow_inputs();
  }

  // A question on its way is kept until answered; those answered meanwhile are let go.
  void keep_asked(pa_operation* asked) {
    std::erase_if(asked_, [](pa_operation* earlier) {
      if (pa_operation_get_state(earlier) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(earlier);
      return true;
    });
    if (asked) asked_.push_back(asked);
  }

  // An input was made or changed (corked, uncorked, moved to another sink): its facts decide.
  void ask_about_input(std::uint32_t index) {
    keep_asked(pa_context_get_sink_input_info(session_.context(), index, &on_input, this));
  }

  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    if (eol != 0 || !info) return;  // the end of the answer, or an input already gone
    auto& recording = *static_cast<MonitorRecording*>(self);
    if (info->sink == recording.sink_.index && !info->corked)
      // A stream no client made is a module's: one that relays a sink of its own.
      recording.inputs_[info->index] =
          info->client == PA_INVALID_INDEX ? info->owner_module : PA_INVALID_INDEX;
    else
      recording.inputs_.erase(info->index);
    recording.follow_inputs();
  }

  // Something plays on the sink: a client's stream that is not corked, or a module's that
  // relays a sink of its module while that sink runs. A relay stays uncorked while its own sink
  // idles (as a combined output's do, carrying silence), and must not keep a recorder open.
  bool something_plays() const {
    return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& input) {
      const std::uint32_t module = input.second;
      if (module == PA_INVALID_INDEX) return true;
      bool relays = false;
      for (const auto& [index, sink] : module_sinks_) {
        if (sink.module != module) continue;
        if (sink.running) return true;
        relays = true;
      }
      return !relays;  // a module's stream of another kind (a loopback) plays as a client's
    });
  }

  void follow_inputs() {
    if (!something_plays()) {
      if (!idle_since_) idle_since_ = Clock::now();
      return;
    }
    idle_since_.reset();
    if (!stream_ && !failure_) open();
  }

  void close_if_idle_for_long() {
    if (stream_ && idle_since_ && Clock::now() - *idle_since_ >= kIdleRecordingGrace) close();
  }

  void open() {
    // PipeWire's server does not read the flag below; a passive node is its way of the same:
    // the meter's stream then keeps no output running. PulseAudio ignores the property.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, "node.passive", "true");
    stream_ = pa_stream_new_with_proplist(session_.context(), "Vexolin spectrum", &spec_, &map_,
                                          properties);
    pa_proplist_free(properties);
    if (!stream_) {
      failure_ = session_.last_error();
      return;
    }
    pa_stream_set_state_callback(stream_, &MonitorRecording::on_state, this);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, std::size_t queued, void* self) {
          static_cast<MonitorRecording*>(self)->queued_ = queued;
        },
        this);
    // Made with the fragments its reader asks for now, so that the output never runs at a
    // shorter latency than that for a moment.
    pa_buffer_attr attributes = connected_;
    if (wanted_period_.count() > 0) {
      attributes.fragsize =
          std::max(connected_.fragsize,
                   record_bytes(std::min(wanted_period_, kLongestRecordFragment), spec_));
      asked_period_ = wanted_period_;
    }
    asked_fragsize_ = attributes.fragsize;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
        // A meter must not keep the output awake: the sink may still suspend when idle.
        PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream_, sink_.monitor_source.c_str(), &attributes, flags) < 0) {
      failure_ = session_.last_error();
      close();
    }
  }

  void close() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    queued_ = 0;
    ready_ = false;
    just_waited_ = false;
    asked_period_ = std::chrono::milliseconds(0);
    asked_fragsize_ = 0;
    forget_peek();
  }

  static void on_state(pa_stream* stream, void* self) {
    auto& recording = *static_cast<MonitorRecording*>(self);
    const auto state = pa_stream_get_state(stream);
    recording.ready_ = state == PA_STREAM_READY;
    if (!PA_STREAM_IS_GOOD(state)) recording.stream_ended_ = true;
    if (state != PA_STREAM_READY) return;
    // The stream was made corked.
    if (!recording.corked_) {
      if (pa_operation* uncorked = pa_stream_cork(stream, 0, nullptr, nullptr))
        pa_operation_unref(uncorked);
    }
    recording.ask_read_period();
  }

  // Nothing ready reads as an empty packet: the sizes and the pointer of a fragment that was
  // dropped must never be handed out again.
  Result<void> peek() {
    if (has_peek_) return {};
    forget_peek();
    if (queued_ == 0) {
      // The queue ran dry; the socket is looked at again unless the reader has just waited on
      // it. A stream still being made, or closed, has nothing.
      if (!just_waited_) session_.pump();
      just_waited_ = false;
      if (auto failed = failure()) return err(*failed);
      if (queued_ == 0) return {};
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return err(session_.last_error());
    if (bytes == 0) {
      queued_ = 0;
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

  Result<void> drop(std::size_t length) {
    queued_ -= std::min(queued_, length);
    if (pa_stream_drop(stream_) < 0) return err(session_.last_error());
    return {};
  }

  // Asks the server for fragments of the wanted period, without waiting for its answer; a
  // stream still being made is asked once it is ready.
  void ask_read_period() {
    if (wanted_period_.count() <= 0 || wanted_period_ == asked_period_ || !ready_) return;
    asked_period_ = wanted_period_;
    pa_buffer_attr attributes = connected_;
    const auto period = std::min(wanted_period_, kLongestRecordFragment);
    // The queue keeps its length: it holds two of the longest fragments already.
    attributes.fragsize = std::max(record_bytes(period, spec_), connected_.fragsize);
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
  const LoopbackSink sink_;
  const pa_sample_spec spec_;
  const pa_channel_map map_;
  const pa_buffer_attr connected_;  // what a stream is made with before its reader asks
  const std::size_t frame_bytes_;

  bool watching_ = false;
  // The sink's inputs that are not corked, each with the module that made it, if no client did.
  std::map<std::uint32_t, std::uint32_t> inputs_;
  struct ModuleSink {
    std::uint32_t module;
    bool running;
  };
  std::map<std::uint32_t, ModuleSink> module_sinks_;  // the other sinks that modules made
  std::optional<Clock::time_point> idle_since_;       // since when none plays
  std::vector<pa_operation*> asked_;                  // questions about inputs, still unanswered
  bool sink_gone_ = false;
  std::optional<std::string> failure_;  // a stream the library would not make

  pa_stream* stream_ = nullptr;
  bool corked_ = true;
  // What the stream's callbacks saw, for the reader to look at without calling into the
  // library (every call costs the library a look at the process id, its fork check). `queued_`
  // is what the library holds for the reader: the length its read callback last told, less
  // what the reader dropped since.
  std::size_t queued_ = 0;
  bool ready_ = false;
  bool stream_ended_ = false;  // the stream, or its connection, failed or ended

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

class PulseLoopbackStream : public LoopbackStream {
 public:
  PulseLoopbackStream(std::unique_ptr<MonitorRecording> recording, LoopbackFormat format,
                      std::string sink_name)
      : recording_(std::move(recording)), format_(format), sink_name_(std::move(sink_name)) {}
  LoopbackFormat format() const override { return format_; }
  std::optional<std::string> output_id() const override { return id_of_sink(sink_name_); }
  Result<std::uint32_t> next_packet_size() override { return recording_->next_packet_size(); }
  Result<LoopbackPacket> read_packet() override { return recording_->get_buffer(); }
  Result<void> release_packet(std::uint32_t) override { return recording_->release_buffer(); }
  Result<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    return recording_->wait_for_packet(timeout);
  }
  void interrupt() override { recording_->interrupt(); }
  bool set_read_period(std::chrono::milliseconds period) override {
    recording_->set_read_period(period);
    return true;
  }
  void stop() override { (void)recording_->cork(true); }

 private:
  std::unique_ptr<MonitorRecording> recording_;
  const LoopbackFormat format_;
  const std::string sink_name_;
};

}  // namespace

Result<std::unique_ptr<LoopbackStream>> open_pulse_loopback(PulseSession& session,
                                                            LoopbackSink sink) {
  // The monitor is recorded as 32-bit float at the sink's own rate and channel count.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
  if (!pa_sample_spec_valid(&spec)) return err(pulse_error(PA_ERR_INVALID));
  // The client library knows no default layout past six channels: a surround output is
  // recorded in its own layout, and a count the sink does not have in one of the library's.
  pa_channel_map map = sink.channel_map;
  if (map.channels != spec.channels || !pa_channel_map_valid(&map))
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  auto recording = std::make_unique<MonitorRecording>(session, sink, spec, map,
                                                      record_buffer(spec, kFirstFragment));
  if (auto begun = recording->begin(); !begun) return err(begun.error());
  if (auto started = recording->cork(false); !started) return err(started.error());
  const LoopbackFormat format{spec.rate, spec.channels, true};
  return std::unique_ptr<LoopbackStream>(
      std::make_unique<PulseLoopbackStream>(std::move(recording), format, sink.name));
}

}  // namespace vexolin_lib::platform::linux_backend
