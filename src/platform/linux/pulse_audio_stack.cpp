#include "platform/linux/pulse_audio_stack.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/linux/pulse_endpoint_watch.hpp"
#include "platform/linux/pulse_loopback.hpp"
#include "platform/linux/pulse_session.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

thread_local std::unique_ptr<PulseSession> t_session;
thread_local int t_depth = 0;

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
    const SinkFacts& facts = sink.value();
    return make_pulse_loopback_client(
        session_, {facts.index, facts.monitor_source, facts.spec, facts.channel_map});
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
