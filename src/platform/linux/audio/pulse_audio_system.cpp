#include "platform/linux/audio/pulse_audio_system.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/linux/audio/pulse_loopback.hpp"
#include "platform/linux/audio/pulse_output_watch.hpp"
#include "platform/linux/audio/pulse_session.hpp"
#include "platform/linux/audio/sink_ids.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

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

// Questions asked of the server at once and awaited together: one trip for all of them.
class Questions {
 public:
  explicit Questions(PulseSession& session) : session_(session) {}
  ~Questions() {
    for (pa_operation* asked : asked_) {
      pa_operation_cancel(asked);
      pa_operation_unref(asked);
    }
  }
  Questions(const Questions&) = delete;
  Questions& operator=(const Questions&) = delete;

  // The sinks in the server's index order, filled in by the answer.
  void ask_sinks() {
    ask(pa_context_get_sink_info_list(
        session_.context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          if (eol == 0 && info) static_cast<Questions*>(data)->sinks.push_back(facts_of(*info));
        },
        this));
  }
  // The default sink's name; empty when the server names none.
  void ask_default_sink() {
    ask(pa_context_get_server_info(
        session_.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          if (!info) return;
          auto* questions = static_cast<Questions*>(data);
          if (info->default_sink_name) questions->default_sink = info->default_sink_name;
          if (info->server_name) questions->server_name = info->server_name;
        },
        this));
  }
  // The playing streams, with the sink each plays on.
  void ask_inputs() {
    ask(pa_context_get_sink_input_info_list(
        session_.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          if (eol == 0 && info)
            static_cast<Questions*>(data)->inputs.emplace_back(info->index, info->sink);
        },
        this));
  }

  // Every answer, or the first failure.
  Result<void> answered() {
    std::vector<pa_operation*> asked = std::exchange(asked_, {});
    std::optional<std::string> failure;
    if (failed_to_ask_) failure = session_.last_error();
    for (pa_operation* operation : asked) {
      // After a failure the rest is not waited for: a frozen server holds one wait, not each.
      if (failure) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        continue;
      }
      if (auto waited = session_.wait(operation); !waited) failure = waited.error();
    }
    if (failure) return err(*failure);
    std::sort(sinks.begin(), sinks.end(),
              [](const SinkFacts& a, const SinkFacts& b) { return a.index < b.index; });
    return {};
  }

  std::vector<SinkFacts> sinks;
  std::string default_sink;
  std::string server_name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // input, its sink

 private:
  void ask(pa_operation* operation) {
    if (operation)
      asked_.push_back(operation);
    else
      failed_to_ask_ = true;
  }

  PulseSession& session_;
  std::vector<pa_operation*> asked_;
  bool failed_to_ask_ = false;  // the library refused a question: the connection is gone
};

const SinkFacts* sink_named(const std::vector<SinkFacts>& sinks, const std::string& name) {
  const auto found = std::find_if(sinks.begin(), sinks.end(),
                                  [&](const SinkFacts& sink) { return sink.name == name; });
  return found == sinks.end() ? nullptr : &*found;
}

// The streams our switches moved, each with the sinks it was moved from and to. A later switch
// takes along a stream that still sits on one of them, wherever the server's answers left it:
// a server may answer a move before the stream is relinked (PipeWire does), so the next
// switch can find the stream on an earlier default, where it would otherwise stay. A stream
// the user placed on another sink is on none of them, and stays there.
class FollowedStreams {
 public:
  bool follows(std::uint32_t input, std::uint32_t sink) {
    std::lock_guard<std::mutex> held(mutex_);
    const auto found = sinks_.find(input);
    return found != sinks_.end() && found->second.count(sink) != 0;
  }
  void moved(std::uint32_t input, std::uint32_t from, std::uint32_t to) {
    std::lock_guard<std::mutex> held(mutex_);
    auto& sinks = sinks_[input];
    sinks.insert(from);
    sinks.insert(to);
  }
  // Forgets the streams that are gone.
  void keep_only(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& inputs) {
    std::lock_guard<std::mutex> held(mutex_);
    std::erase_if(sinks_, [&](const auto& entry) {
      return std::none_of(inputs.begin(), inputs.end(),
                          [&](const auto& input) { return input.first == entry.first; });
    });
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::set<std::uint32_t>> sinks_;
};

FollowedStreams& followed_streams() {
  static auto* const streams = new FollowedStreams();
  return *streams;
}

// What a switch says when the server answered it but its default stayed where it was.
constexpr std::string_view kDefaultKept = "the sound server kept its default output";
// How long a switch waits for the server to apply the new default and report its moved streams
// on it: well inside the command's own deadline, long enough for a busy session manager.
constexpr std::chrono::milliseconds kSwitchSettles{2000};
// PipeWire's server may list a stream on its new sink and then relink it once more, as its
// session manager acts on the moves and the new default in its own time: there the streams
// agree only once its news has been quiet this long.
constexpr std::chrono::milliseconds kRelinkQuiet{150};

class PulseAudioSession : public AudioSession {
 public:
  explicit PulseAudioSession(std::unique_ptr<PulseSession> session)
      : session_(std::move(session)) {}

  // The sinks and the default in one trip; a sink whose active port is known to be unplugged
  // is not an active output.
  Result<std::vector<AudioOutput>> list_outputs() override {
    Questions questions(*session_);
    questions.ask_sinks();
    questions.ask_default_sink();
    if (auto answered = ask(questions); !answered) return err(answered.error());
    std::vector<AudioOutput> outputs;
    for (const auto& sink : questions.sinks) {
      if (sink.unplugged) continue;
      outputs.push_back({id_of_sink(sink.name),
                         sink.description.empty() ? sink.product_name : sink.description,
                         sink.name == questions.default_sink});
    }
    return outputs;
  }

  // The server's one default, and the streams that played on the old default moved to it, as
  // desktop users expect; streams the user placed on another sink stay where they are. What
  // the switch needs is asked in one trip, and the switch made in one more; then the moved
  // streams are looked at until the server reports each on the new default (at once on
  // PulseAudio; after its relink on PipeWire, told by the server's change news).
  Result<void> make_default(const std::string& id) override {
    Questions questions(*session_);
    questions.ask_sinks();
    questions.ask_default_sink();
    questions.ask_inputs();
    if (auto answered = ask(questions); !answered) return err(answered.error());
    const auto name = sink_of_id(id);
    const SinkFacts* target = name ? sink_named(questions.sinks, *name) : nullptr;
    if (!target) return err(pulse_error(PA_ERR_NOENTITY));
    const SinkFacts* old_default = sink_named(questions.sinks, questions.default_sink);
    auto& followed = followed_streams();
    followed.keep_only(questions.inputs);

    struct Move {
      std::uint32_t input;
      std::uint32_t from;
      int success = -1;  // the server's answer, once it came
    };
    std::vector<Move> moves;
    for (const auto& [input, sink] : questions.inputs) {
      if (sink == target->index) continue;
      if ((old_default && sink == old_default->index) || followed.follows(input, sink))
        moves.push_back({input, sink});
    }

    pa_context* context = session_->context();
    // PipeWire's server answers the switch before its session manager applies it, and the
    // manager may refuse it (a name that is not UTF-8 cannot be stored): there the default is
    // looked at until it names the target, so that the list the page asks for next shows it.
    const bool applied_later = questions.server_name.find("PipeWire") != std::string::npos;
    SwitchNews news(*session_);
    if (!moves.empty() || applied_later) news.listen();
    pa_operation* set = pa_context_set_default_sink(context, name->c_str(), nullptr, nullptr);
    std::vector<pa_operation*> asked;
    for (Move& move : moves)
      asked.push_back(pa_context_move_sink_input_by_name(
          context, move.input, name->c_str(),
          [](pa_context*, int success, void* data) { static_cast<Move*>(data)->success = success; },
          &move));
    auto made = session_->wait(set);
    for (pa_operation* move : asked) {
      if (!move) continue;
      if (!made) {
        pa_operation_cancel(move);
        pa_operation_unref(move);
        continue;
      }
      // A stream that cannot move (for example one that refuses to) stays where it is.
      (void)session_->wait(move);
    }
    if (!made) return made;
    std::vector<std::uint32_t> awaited;
    for (const Move& move : moves)
      if (move.success > 0) {
        followed.moved(move.input, move.from, target->index);
        awaited.push_back(move.input);
      }
    const auto end = std::chrono::steady_clock::now() + kSwitchSettles;
    // A manager that is only slow (a busy machine) applies the switch in its own time: the
    // server took it. One that cannot store the name never will: that switch failed.
    if (applied_later && !await_default(news, *name, end) && !is_valid_utf8(*name))
      return err(std::string(kDefaultKept));
    await_relinks(news, awaited, target->index, applied_later, end);
    return made;
  }

  Result<std::unique_ptr<LoopbackStream>> open_default_loopback() override {
    Questions questions(*session_);
    questions.ask_sinks();
    questions.ask_default_sink();
    if (auto answered = ask(questions); !answered) return err(answered.error());
    // The server names the sink it uses now, never one that is gone; a sink that goes right
    // after is found out by the stream, which then fails.
    const SinkFacts* sink = sink_named(questions.sinks, questions.default_sink);
    if (!sink) return err(pulse_error(PA_ERR_NOENTITY));
    return open_pulse_loopback(
        *session_, {sink->index, sink->name, sink->monitor_source, sink->spec, sink->channel_map});
  }

  bool lost() const override { return !session_->alive(); }

 private:
  // The server's news of changed streams and of its default, on this session's connection
  // while a switch lasts.
  class SwitchNews {
   public:
    explicit SwitchNews(PulseSession& session) : session_(session) {}
    ~SwitchNews() {
      if (!listening_) return;
      pa_context* context = session_.context();
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      // Not awaited: the answer is taken by whatever waits on the connection next.
      if (pa_operation* off =
              pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
        pa_operation_unref(off);
    }
    SwitchNews(const SwitchNews&) = delete;
    SwitchNews& operator=(const SwitchNews&) = delete;

    // Asked together with the switch; its answer comes before theirs.
    void listen() {
      pa_context* context = session_.context();
      pa_context_set_subscribe_callback(
          context,
          [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
            const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
                facility == PA_SUBSCRIPTION_EVENT_SERVER)
              ++static_cast<SwitchNews*>(self)->count;
          },
          this);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation* on = pa_context_subscribe(context, mask, nullptr, nullptr))
        pa_operation_unref(on);
      listening_ = true;
    }
    std::uint64_t count = 0;

   private:
    PulseSession& session_;
    bool listening_ = false;
  };

  // Looks at the server's default until it names `name`, waiting for its news between looks,
  // until `end`. False when it never did (or the connection failed).
  bool await_default(SwitchNews& news, const std::string& name,
                     std::chrono::steady_clock::time_point end) {
    while (true) {
      const std::uint64_t seen = news.count;
      Questions questions(*session_);
      questions.ask_default_sink();
      if (!ask(questions)) return false;
      if (questions.default_sink == name) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      (void)session_->run_until([&] { return news.count != seen || !session_->alive(); }, left);
      if (!session_->alive()) return false;
    }
  }

  // Looks at the moved streams until the server lists each on the sink or gone (and, on a
  // server that relinks later, its news stays quiet a while after), waiting for its news
  // between looks, until `end`.
  void await_relinks(SwitchNews& news, const std::vector<std::uint32_t>& moved, std::uint32_t sink,
                     bool relinks_later, std::chrono::steady_clock::time_point end) {
    if (moved.empty()) return;
    while (true) {
      const std::uint64_t seen = news.count;
      Questions questions(*session_);
      questions.ask_inputs();
      if (!ask(questions)) return;
      const bool settled = std::all_of(moved.begin(), moved.end(), [&](std::uint32_t input) {
        return std::none_of(
            questions.inputs.begin(), questions.inputs.end(),
            [&](const auto& listed) { return listed.first == input && listed.second != sink; });
      });
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return;
      if (settled && !relinks_later) return;
      const auto wait = settled ? std::min(left, kRelinkQuiet) : left;
      const bool told =
          session_->run_until([&] { return news.count != seen || !session_->alive(); }, wait);
      // Quiet after they agreed, or no news before the end: as settled as they will get.
      if (!told || !session_->alive()) return;
    }
  }

  Result<void> ask(Questions& questions) {
    if (!session_->alive()) return err(session_->last_error());
    return questions.answered();
  }

  std::unique_ptr<PulseSession> session_;
};

class PulseAudioSystem : public AudioSystem {
 public:
  Result<std::unique_ptr<AudioSession>> open_session() override {
    auto connected = PulseSession::connect(kPulseTimeout);
    if (!connected) return err(connected.error());
    return std::unique_ptr<AudioSession>(
        std::make_unique<PulseAudioSession>(std::move(connected).value()));
  }
  Result<std::unique_ptr<OutputWatch>> watch_outputs(OutputChangeHandler handler) override {
    return watch_pulse_outputs(std::move(handler));
  }
};

}  // namespace

std::shared_ptr<AudioSystem> make_pulse_audio_system() {
  return std::make_shared<PulseAudioSystem>();
}

}  // namespace vexolin_lib::platform::linux_backend
