// The core's enumeration, switching and capture against a real PulseAudio server.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <chrono>
#include <thread>

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "audio/enumerate_outputs.hpp"
#include "base/unicode_text.hpp"
#include "fake_shell.hpp"
#include "platform/linux/audio/pulse_loop.hpp"
#include "pulse_server.hpp"
#include "spectrum/capture_worker.hpp"
#include "spectrum/spectrum_state.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vexolin_lib::AudioCache;
using vexolin_lib::CaptureGen;
using vexolin_lib::SpectrumState;

int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The connections' own loop: timers on either of the library's clocks, deferred work that
// frees itself, and a wait ended from another thread.
TEST(PulseLoop, RunsTimersDeferredWorkAndWakesFromAnotherThread) {
  using Clock = std::chrono::steady_clock;
  vexolin_lib::platform::linux_backend::PulseLoop loop;
  ASSERT_TRUE(loop.valid());
  pa_mainloop_api* api = loop.api();
  struct Seen {
    std::optional<Clock::time_point> monotonic, wall;
    int deferred = 0;
  } seen;
  const auto start = Clock::now();
  // The context sets its timers on the monotonic clock; a plain time is wall-clock time.
  pa_context* context = pa_context_new(api, "loop test");
  ASSERT_NE(context, nullptr);
  pa_time_event* monotonic = pa_context_rttime_new(
      context, pa_rtclock_now() + 40000,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        static_cast<Seen*>(data)->monotonic = Clock::now();
      },
      &seen);
  timeval wall_time{};
  gettimeofday(&wall_time, nullptr);
  pa_timeval_add(&wall_time, 40000);
  pa_time_event* wall = api->time_new(
      api, &wall_time,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        static_cast<Seen*>(data)->wall = Clock::now();
      },
      &seen);
  api->defer_new(
      api,
      [](pa_mainloop_api* a, pa_defer_event* self, void* data) {
        if (++static_cast<Seen*>(data)->deferred == 3) a->defer_free(self);
      },
      &seen);

  while ((!seen.monotonic || !seen.wall) && Clock::now() - start < 10s)
    ASSERT_GE(loop.iterate(std::chrono::milliseconds(100)), 0);
  ASSERT_TRUE(seen.monotonic && seen.wall);
  EXPECT_GE(*seen.monotonic - start, 39ms);
  EXPECT_GE(*seen.wall - start, 39ms);
  EXPECT_EQ(seen.deferred, 3) << "runs on every round until it frees itself";
  api->time_free(monotonic);
  api->time_free(wall);
  pa_context_unref(context);

  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    loop.wakeup();
  });
  const auto waiting = Clock::now();
  EXPECT_GE(loop.iterate(std::chrono::seconds(60)), 0);
  EXPECT_LT(Clock::now() - waiting, 30s) << "the wake-up ends the wait";
  waker.join();
}

class Pulse : public ::testing::Test {
 public:
  explicit Pulse(std::vector<std::string> extra_config = {})
      : server({{"vx_speakers", "Speakers"},
                {"vx_hdmi", "HDMI Monitor"},
                {"vx_headset", "USB Headset"}},
               "vx_speakers", std::move(extra_config)),
        backend(vexolin_lib::platform::make_audio_backend()),
        app(shell) {
    register_states(shell->states());
  }
  ~Pulse() override {
    if (refresher.joinable()) {
      refresher.request_stop();
      refresher.join();
    }
    for (std::jthread* thread : {&follower, &capture}) {
      if (!thread->joinable()) continue;
      thread->request_stop();
      thread->join();
    }
    shell->release_handlers();
  }
  CommandAnswer call(const std::string& name,
                     nlohmann::ordered_json arguments = nlohmann::ordered_json::object()) {
    return invoke(shell, backend, name, std::move(arguments))->wait();
  }
  std::vector<float> levels() { return **app.state<SpectrumState>()->levels.lock(); }
  // What the server has, for a failure's message: its default, its streams and recorders.
  std::string server_facts() {
    return "default " + server.default_sink() + "\nsink inputs:\n" +
           server.pactl("list short sink-inputs") + "source outputs:\n" +
           server.pactl("list short source-outputs") + "sinks:\n" +
           server.pactl("list short sinks");
  }
  // The capture as the program runs it: its worker, and the refresher whose lists it follows
  // to another default.
  void start_capture() {
    capture = std::jthread(
        [this](std::stop_token stop) { vexolin_lib::capture_worker(app, backend, {}, stop); });
    follower = std::jthread([this](std::stop_token stop) {
      vexolin_lib::device_list_refresher(app, backend, {}, stop, {},
                                         [this](const vexolin_lib::DeviceList& outputs) {
                                           vexolin_lib::follow_default_output(app, outputs);
                                         });
    });
  }
  // The refresher with a pause far longer than any test: what it does early, a change
  // notification of the server made it do.
  void start_refresher() {
    refresher = std::jthread([this](std::stop_token stop) {
      vexolin_lib::device_list_refresher(app, backend, {3s, 1h, 20ms}, stop);
    });
  }
  std::vector<std::string> cached_ids() {
    // Copied under the lock: a range-for would iterate after the lock was gone.
    const vexolin_lib::DeviceList devices = **app.state<AudioCache>()->list.lock();
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    return ids;
  }

  PulseServer server;
  AudioBackend backend;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  App app;
  std::jthread capture;
  std::jthread follower;
  std::jthread refresher;
};

TEST_F(Pulse, SwitchMovesTheDefaultAndItsStreams) {
  server.play_tone("vx_speakers");
  server.play_tone("vx_headset");  // placed elsewhere by the user: stays
  **app.state<AudioCache>()->list.lock() = {{"vx_speakers", "Speakers", true, "speaker"}};

  auto answer = call("set_default_device", {{"id", "vx_hdmi"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(server.default_sink(), "vx_hdmi");
  EXPECT_THAT(server.stream_sinks(), ::testing::UnorderedElementsAre("vx_hdmi", "vx_headset"));
  EXPECT_TRUE((*app.state<AudioCache>()->list.lock())->empty());
  EXPECT_EQ(app.state<CaptureGen>()->value.load(), 1u);

  auto devices = call("get_audio_devices");
  EXPECT_EQ(devices.value()[1]["is_default"], true);
}

TEST_F(Pulse, ToneRaisesItsBandAndCaptureFollowsTheDefault) {
  const pid_t player = server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "1 kHz is in band 6";
  EXPECT_LT(levels()[0], 0.3f);
  EXPECT_LT(levels()[11], 0.3f);

  // The server would take the tone along to the new default; without it the new default is
  // silent, and the capture follows it there.
  server.stop_player(player);
  server.pactl("set-default-sink vx_headset");
  ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
  server.play_tone("vx_headset");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "captured on the headset\n"
                                                              << server_facts();
}

// Outputs with more channels than the client library has a default layout for, and the rates
// sound cards run at.
TEST_F(Pulse, SurroundOutputsAtEveryRateShowTheirSound) {
  struct Output {
    int channels;
    const char* layout;
    int rate;
  };
  start_capture();
  for (const Output output :
       {Output{8, "surround-71", 48000},
        Output{7, "front-left,front-right,front-center,lfe,side-left,side-right,rear-center",
               44100},
        Output{8, "surround-71", 192000}, Output{6, "surround-51", 96000}}) {
    const std::string sink =
        "vx_surround_" + std::to_string(output.channels) + "_" + std::to_string(output.rate);
    SCOPED_TRACE(sink);
    server.pactl("load-module module-null-sink sink_name=" + sink +
                 " channels=" + std::to_string(output.channels) + " channel_map=" + output.layout +
                 " rate=" + std::to_string(output.rate));
    server.pactl("set-default-sink " + sink);
    const pid_t player = server.play_tone(sink);
    EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }, 5s)) << "1 kHz is in band 6\n"
                                                                    << server_facts();
    server.stop_player(player);
    ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
  }
}

// A player that asked for a long buffer plays while the meter follows it: the server runs the
// output at the latency the meter's packets ask for (one a tray picture), not shorter, and so
// wakes the player and itself no more often than that.
TEST_F(Pulse, TheMeterLeavesTheOutputAtItsPictureRhythm) {
  const auto alone = [&] {
    server.play_tone("vx_speakers", 30, 2000);
    return server.configured_latency("vx_speakers");
  }();
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  std::this_thread::sleep_for(500ms);
  const auto beside_the_meter = server.configured_latency("vx_speakers");

  std::printf(
      "[ measured ] configured latency: %lld us with the player alone, %lld us beside the "
      "meter\n",
      static_cast<long long>(alone.count()), static_cast<long long>(beside_the_meter.count()));
  // PipeWire's server lists none (0): its graph runs at a quantum of its own.
  if (beside_the_meter.count() <= 0) GTEST_SKIP() << "the server lists no configured latency";
  EXPECT_GE(beside_the_meter, std::chrono::microseconds(std::chrono::milliseconds(45)));
}

TEST_F(Pulse, UnloadedSinkGivesZerosThenCaptureResumesOnTheNewDefault) {
  const pid_t player = server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  server.remove_sink("vx_speakers");
  ASSERT_TRUE(eventually(
      [&] {
        for (float v : levels())
          if (v != 0.0f) return false;
        return true;
      },
      5s));
  // One tone on whichever output the server made the default (two copies of it, out of phase,
  // would partly cancel each other).
  server.stop_player(player);
  server.play_tone(server.default_sink());
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }))
      << "the tone on the new default, " << server.default_sink() << ": band 6 at " << levels()[6]
      << ", streams on " << ::testing::PrintToString(server.stream_sinks());
}

TEST_F(Pulse, FrozenServerCannotHoldCommandsOrThreads) {
  ASSERT_TRUE(call("get_audio_devices").ok());
  **app.state<AudioCache>()->list.lock() = {};
  const int threads_before = thread_count();
  server.freeze();
  const auto started = std::chrono::steady_clock::now();
  auto answer = call("get_audio_devices");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().dump(), "[]");
  EXPECT_LT(waited, 2500ms);
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }, 5s))
      << "the late enumeration worker ends once its own timeouts pass";
  server.thaw();
  EXPECT_EQ(call("get_audio_devices").value().size(), 3u);
}

TEST_F(Pulse, RestartedServerIsSurvived) {
  server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  server.kill_server();
  ASSERT_TRUE(eventually([&] { return levels() == std::vector<float>(12, 0.0f); }, 5s));
  // The capture and the outputs' watch each find the server gone on their own thread: the
  // list empties once the watch has, whichever of them was first.
  EXPECT_TRUE(eventually([&] { return call("get_audio_devices").value().dump() == "[]"; }, 5s))
      << call("get_audio_devices").value().dump();
  server.start();
  server.play_tone("vx_speakers");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  EXPECT_EQ(call("get_audio_devices").value().size(), 3u);
}

// The connection a command's worker kept died with the server: the first click and the first
// listing after the restart are tried again on a fresh connection, and succeed.
TEST_F(Pulse, AfterARestartTheFirstClickAndTheFirstListingSucceed) {
  ASSERT_TRUE(call("set_default_device", {{"id", "vx_hdmi"}}).ok());
  server.kill_server();
  server.start();
  auto answer = call("set_default_device", {{"id", "vx_headset"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(server.default_sink(), "vx_headset");
  server.kill_server();
  server.start();
  auto listed = vexolin_lib::list_outputs_with_deadline(backend, 2s);
  ASSERT_TRUE(listed.has_value()) << "the first listing after a restart failed";
  EXPECT_EQ(listed->size(), 3u);
}

// Names are bytes to the server: a description that is not UTF-8 (the CESU-8 form of a
// character beyond the first plane, as a remote device may name itself) and a sink name that is
// not UTF-8 reach the page as valid UTF-8, the description with U+FFFD in place of what was
// not, the page's answer is strict JSON, and a click on the card does what it says. (PulseAudio
// refuses such names at the start.)
TEST_F(Pulse, NamesThatAreNotUtf8ReachThePageAsValidText) {
  const std::string odd_name =
      "odd\xff\xfe"
      "name";
  server.pactl("load-module module-null-sink sink_name='" + odd_name +
               "' sink_properties=device.description='Cesu\xed\xa0\x80\xed\xb0\x80"
               "bytes'");
  const auto devices = vexolin_lib::list_outputs_with_deadline(backend, 2s);
  ASSERT_TRUE(devices.has_value());
  const auto odd = std::find_if(devices->begin(), devices->end(),
                                [](const auto& device) { return device.name.starts_with("Cesu"); });
  const char* server_kind = std::getenv("VEXOLIN_AUDIO_SERVER");
  if (odd == devices->end() && (!server_kind || !*server_kind))
    GTEST_SKIP() << "this server refuses names that are not UTF-8";
  ASSERT_NE(odd, devices->end()) << "the output with the odd names is not listed";
  EXPECT_EQ(odd->name,
            "Cesu\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
            "bytes");
  EXPECT_TRUE(vexolin_lib::is_valid_utf8(odd->id)) << odd->id;
  const auto answer = call("get_audio_devices");
  ASSERT_TRUE(answer.ok());
  EXPECT_NO_THROW((void)answer.value().dump());

  // A click on its card asks for that very sink: the id names its bytes exactly. PipeWire's
  // session manager cannot store such a name as the default (pactl's own switch stays without
  // effect there too): the click then fails, and the old default stays, never a success that
  // changed nothing.
  const std::string before = server.default_sink();
  const auto chosen = call("set_default_device", {{"id", odd->id}});
  if (!chosen.ok()) {
    EXPECT_EQ(chosen.error(), "the sound server kept its default output");
    EXPECT_EQ(server.default_sink(), before);
    return;
  }
  EXPECT_EQ(server.default_sink(), odd_name);
  const auto listed_again = vexolin_lib::list_outputs_with_deadline(backend, 2s);
  ASSERT_TRUE(listed_again.has_value());
  const auto now_default = std::find_if(listed_again->begin(), listed_again->end(),
                                        [](const auto& device) { return device.is_default; });
  ASSERT_NE(now_default, listed_again->end());
  EXPECT_EQ(now_default->id, odd->id);
}

// How long until `predicate` holds, looked at every millisecond; nothing within `limit`.
template <class Predicate>
std::optional<std::chrono::milliseconds> time_until(Predicate predicate,
                                                    std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  if (!eventually(predicate, limit, 1ms)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

// A busy loop on the first core, where the capture thread is kept too (`pin_to_first_core`):
// the capture thread has to win its share from it. Helpers the test starts stay free.
class CoreHog {
 public:
  CoreHog() {
    pid_ = fork();
    if (pid_ == 0) {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(0, &first);
      sched_setaffinity(0, sizeof first, &first);
      execlp("sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CoreHog() {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CoreHog(const CoreHog&) = delete;

 private:
  pid_t pid_ = -1;
};

void pin_to_first_core(std::jthread& thread) {
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  pthread_setaffinity_np(thread.native_handle(), sizeof first, &first);
}

// Seconds of sound must not pile up between the server and the meter: when a long tone stops
// the meter falls at once, and a new tone shows at once. A pile-up comes back with every long
// tone, while a busy machine delays one round now and then: a round that misses gets a second.
void expect_meter_follows_the_sound(Pulse& test, bool loaded) {
  std::optional<CoreHog> hog;
  if (loaded) hog.emplace();
  pid_t player = test.server.play_tone("vx_speakers", 30);
  test.start_capture();
  if (loaded) pin_to_first_core(test.capture);
  ASSERT_TRUE(eventually([&] { return test.levels()[6] > 0.5f; }));
  // PipeWire's daemons run here without the realtime priority a desktop gives them, so a busy
  // machine delays their graph as well: there the test holds what the fault was, seconds of
  // sound piled up, and the tight figures are PulseAudio's.
  const bool pipewire = test.server.is_pipewire();
  const auto fall_limit = pipewire ? 1500ms : 600ms, rise_limit = pipewire ? 1000ms : 300ms;
  for (int round = 1; round <= 2; ++round) {
    std::this_thread::sleep_for(20s);
    // A busy machine may starve the player for a moment: the tone is there within a second.
    ASSERT_TRUE(eventually([&] { return test.levels()[6] > 0.5f; }, 1s)) << "the tone still plays";
    test.server.stop_player(player);
    const auto fall = time_until(
        [&] {
          const auto levels = test.levels();
          return *std::max_element(levels.begin(), levels.end()) < 0.05f;
        },
        20s);
    ASSERT_TRUE(fall) << "the meter never fell";
    std::this_thread::sleep_for(1s);
    // A player already running elsewhere is moved onto the output: the tone starts there at
    // the move, without the time a new player takes to start. It plays on into the next round.
    ASSERT_TRUE(eventually([&] { return test.server.stream_sinks().empty(); }))
        << "the stopped player's stream is gone";
    player = test.server.play_tone("vx_hdmi", 30);
    // The move is tried again until the server takes it, and made again should the stream
    // come back: PipeWire's session manager now and then links a new stream to the output it
    // asked for after a move (seen under load). The rise counts from the move that stayed.
    using Clock = std::chrono::steady_clock;
    std::optional<std::chrono::milliseconds> rise;
    std::optional<Clock::time_point> moved_at;
    int moves = 0;
    for (const auto deadline = Clock::now() + 20s; !rise && Clock::now() < deadline;) {
      if (!moved_at) {
        std::string input = test.server.pactl("list short sink-inputs | cut -f1");
        input.erase(input.find_last_not_of(" \n") + 1);
        const auto asked = Clock::now();
        if (!input.empty() &&
            test.server.pactl("move-sink-input " + input + " vx_speakers && echo moved")
                    .find("moved") != std::string::npos)
          moved_at = asked, ++moves;
      } else if (test.levels()[6] > 0.5f) {
        rise = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *moved_at);
      } else if (Clock::now() - *moved_at > 250ms &&
                 test.server.stream_sinks() != std::vector<std::string>{"vx_speakers"}) {
        moved_at.reset();
      }
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(rise) << "the meter never rose; the tone was moved " << moves
                      << " times to the output, and its streams play on "
                      << ::testing::PrintToString(test.server.stream_sinks());
    std::printf(
        "[ measured ] %s, round %d: fall below 0.05 after %lld ms, rise above 0.5 after "
        "%lld ms\n",
        loaded ? "core loaded" : "quiet", round, static_cast<long long>(fall->count()),
        static_cast<long long>(rise->count()));
    if (*fall < fall_limit && *rise < rise_limit) return;
  }
  ADD_FAILURE() << "two rounds in a row missed " << fall_limit.count() << " ms to fall or "
                << rise_limit.count() << " ms to rise";
}

TEST_F(Pulse, MeterFollowsTheSoundWithoutLag) {
  expect_meter_follows_the_sound(*this, false);
}

TEST_F(Pulse, MeterFollowsTheSoundWithoutLagBesideABusyLoop) {
  expect_meter_follows_the_sound(*this, true);
}

TEST_F(Pulse, SuspendedOutputLetsTheMeterFall) {
  // A stream with nothing to read must read as empty, not as the packet before.
  server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  server.pactl("suspend-sink vx_speakers 1");
  EXPECT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s)) << "frozen at " << levels()[6];
  if (server.is_pipewire())
    GTEST_SKIP() << "PipeWire 0.3.65 leaves a null sink's monitor silent after a suspend and a "
                    "resume, for every client (parec too); see docs/architecture.md";
  server.pactl("suspend-sink vx_speakers 0");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "back when resumed";
}

// A server that stops answering stops the sound: the meter falls at its pace, which no wait on
// the server may hold up (a 1.5 s wait every 200 ms once made it take 5 s).
TEST_F(Pulse, MeterFallsAtItsPaceWhileTheServerIsFrozen) {
  server.play_tone("vx_speakers", 60);
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  std::this_thread::sleep_for(500ms);  // the refresher's first pass is long over
  server.freeze();
  const auto fall = time_until(
      [&] {
        const auto now = levels();
        return *std::max_element(now.begin(), now.end()) < 0.05f;
      },
      20s);
  server.thaw();
  ASSERT_TRUE(fall) << "the meter never fell";
  // 0.95 a poll from about 0.75 to 0.05 is 53 polls: 0.53 s, and the stream's last fragments.
  EXPECT_LT(*fall, 2000ms);
}

class PulseSuspendingIdleOutputs : public Pulse {
 public:
  PulseSuspendingIdleOutputs() : Pulse({"load-module module-suspend-on-idle timeout=1"}) {}
};

// The meter still records for a few seconds after the sound stopped: the output suspends
// meanwhile all the same.
TEST_F(PulseSuspendingIdleOutputs, MeterLetsTheOutputSuspendAndStillShowsTheNextTone) {
  const pid_t player = server.play_tone("vx_speakers");
  start_capture();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  server.stop_player(player);
  ASSERT_TRUE(eventually([&] { return server.sink_state("vx_speakers") == "SUSPENDED"; }, 8s))
      << "the default output is " << server.sink_state("vx_speakers") << " with the meter on";
  server.play_tone("vx_speakers");
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
}

// A desktop shows every recording stream as a microphone in use: the meter records the
// output's monitor only while something plays there (and for a few seconds after, so that the
// next track shows at once), never while the output is idle or something plays elsewhere.
TEST_F(Pulse, TheOutputIsRecordedOnlyWhileSomethingPlaysThere) {
  const auto recordings = [&] {
    const std::string listed = server.pactl("list short source-outputs");
    return std::count(listed.begin(), listed.end(), '\n');
  };
  const auto none_recorded_for = [&](std::chrono::milliseconds span) {
    for (const auto end = std::chrono::steady_clock::now() + span;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
      if (recordings() != 0) return false;
    return true;
  };
  const pid_t elsewhere = server.play_tone("vx_hdmi");
  start_capture();
  EXPECT_TRUE(none_recorded_for(2s)) << "recorded with the default output idle";
  server.stop_player(elsewhere);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const pid_t player = server.play_tone("vx_speakers", 30, 200);
    const auto rise = time_until([&] { return levels()[6] > 0.5f; }, 10s);
    ASSERT_TRUE(rise) << "the tone never showed";
    std::printf("[ measured ] a tone on the idle output shows after %lld ms\n",
                static_cast<long long>(rise->count()));
    // A stream that joins a playing output hears it from the output's next block. PipeWire's
    // graph runs in short quanta; PulseAudio's null sink applies a newcomer's latency only
    // after the block it rendered for the player alone, which an idle one makes two seconds
    // long (a sound card's sink renders again at once instead).
    EXPECT_LT(*rise, server.is_pipewire() ? 1000ms : 3000ms);
    EXPECT_EQ(recordings(), 1);
    server.stop_player(player);
    ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
    EXPECT_TRUE(eventually([&] { return recordings() == 0; }, 10s)) << "still recorded";
    EXPECT_TRUE(none_recorded_for(1s));
  }
}

// A combined output relays its sound to the default through streams of its own, which stay
// uncorked while it idles and carry only silence then: they keep no recorder open. Sound played
// on the combined output shows on the default's meter, and once it stops the recorder closes.
TEST_F(Pulse, ACombinedOutputIdlingKeepsNoRecorderOpen) {
  const auto recordings = [&] {
    const std::string listed = server.pactl("list short source-outputs");
    return std::count(listed.begin(), listed.end(), '\n');
  };
  server.pactl("load-module module-combine-sink sink_name=vx_combined slaves=vx_speakers");
  ASSERT_TRUE(eventually(
      [&] { return server.pactl("list short sinks").find("vx_combined") != std::string::npos; }));
  start_capture();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const pid_t player = server.play_tone("vx_combined", 30, 200);
    ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }, 10s))
        << "the tone on the combined output never showed";
    server.stop_player(player);
    ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
    EXPECT_TRUE(eventually([&] { return recordings() == 0; }, 10s))
        << "still recorded with the combined output idle";
  }
}

// A short sound after a silence (the recorder closed meanwhile), as a notification is: how long
// until the meter shows it, measured on each server. PipeWire hands a new recorder the sound
// from its graph's next quantum. PulseAudio's null sink renders what a new player gives it in
// one block, before the recorder its news opens can join: a sound shorter than that block
// never shows there, a longer one from the next block on.
TEST_F(Pulse, ShortSoundsAfterSilenceShowAsTheServerAllows) {
  const auto recordings = [&] {
    const std::string listed = server.pactl("list short source-outputs");
    return std::count(listed.begin(), listed.end(), '\n');
  };
  start_capture();
  for (const auto length : {600ms, 300ms, 300ms, 3000ms}) {
    SCOPED_TRACE(length.count());
    ASSERT_TRUE(eventually([&] { return recordings() == 0; }, 10s)) << "recorded at rest";
    // From the player's start: the sound may show before the server lists its stream.
    const auto started = std::chrono::steady_clock::now();
    const pid_t player = server.play_tone_for("vx_speakers", length);
    std::optional<std::chrono::milliseconds> shown;
    if (eventually([&] { return levels()[6] > 0.5f; }, length + 3s, 1ms))
      shown = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
    if (shown) {
      std::printf("[ measured ] a %lld ms sound after silence shows after %lld ms\n",
                  static_cast<long long>(length.count()), static_cast<long long>(shown->count()));
    } else {
      std::printf("[ measured ] a %lld ms sound after silence never shows\n",
                  static_cast<long long>(length.count()));
    }
    if (server.is_pipewire() || length >= 3000ms) {
      EXPECT_TRUE(shown);
    }
    server.stop_player(player);
    ASSERT_TRUE(eventually([&] { return levels()[6] < 0.05f; }, 5s));
  }
}

TEST_F(Pulse, OutputsFollowTheServerAtOnce) {
  start_refresher();
  ASSERT_TRUE(eventually([&] { return cached_ids().size() == 3; }));
  std::string module;
  const auto added = time_until(
      [&] {
        if (module.empty())
          module = server.pactl("load-module module-null-sink sink_name=vx_extra");
        return cached_ids().size() == 4;
      },
      5s);
  ASSERT_TRUE(added) << "an added output never showed";
  std::printf("[ measured ] an added output was listed after %lld ms\n",
              static_cast<long long>(added->count()));
  EXPECT_EQ(call("get_audio_devices").value().size(), 4u);
  server.pactl("unload-module " + module);
  EXPECT_TRUE(eventually([&] { return cached_ids().size() == 3; }, 5s)) << "a removed one stays";

  server.kill_server();
  EXPECT_TRUE(eventually([&] { return cached_ids().empty(); }, 5s)) << "a dead server's outputs";
  EXPECT_EQ(call("get_audio_devices").value().dump(), "[]");

  server.set_sinks({{"vx_dock", "Dock"}, {"vx_speakers", "Speakers"}}, "vx_dock");
  server.start();
  EXPECT_TRUE(eventually(
      [&] {
        return cached_ids() == std::vector<std::string>{"vx_dock", "vx_speakers"};
      },
      5s))
      << "the new server's outputs";
  const auto devices = call("get_audio_devices").value();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], "Dock");
  EXPECT_EQ(devices[0]["is_default"], true);
}

// Three clicks at once, twenty times: whichever switches ran, the default and the playing
// stream end on one output. On a slow machine a switch may be answered as timed out: one that
// waited its whole deadline for the ones before it never runs, and one that started and ran
// late still ends as a switch, after its answer; then the two are together once it has. A
// busy session manager can make even the first of three outlast its deadline, so a round may
// have no switch answered as made, but the rounds together must.
TEST_F(Pulse, SwitchesAtOnceLeaveTheDefaultAndTheStreamTogether) {
  // The tone lasts as long as the test may (its time limit): a stream that ended is on no
  // output.
  server.play_tone("vx_speakers", 120);
  const std::vector<std::string> sinks{"vx_speakers", "vx_hdmi", "vx_headset"};
  int made_in_all_rounds = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<PageCall>> calls;
    for (int i = 0; i < 3; ++i)
      calls.push_back(invoke(shell, backend, "set_default_device",
                             {{"id", sinks[static_cast<std::size_t>(round + i) % 3]}}));
    int made = 0;
    for (auto& call : calls) {
      const auto answer = call->wait();
      if (answer.ok())
        ++made;
      else
        EXPECT_EQ(answer.error(), "set_default timed out") << "round " << round;
    }
    made_in_all_rounds += made;
    if (made == 3)
      EXPECT_THAT(server.stream_sinks(), ElementsAre(server.default_sink())) << "round " << round;
    else
      EXPECT_TRUE(eventually(
          [&] { return server.stream_sinks() == std::vector<std::string>{server.default_sink()}; },
          10s))
          << "round " << round;
  }
  EXPECT_GT(made_in_all_rounds, 0) << "no switch of any round was made";
}

// A test process a sanitizer aborts must not leave its server, the server's helpers or its
// players running: they end with the process that started them.
TEST(PulseTestServer, EndsWithTheTestProcessHoweverItEnds) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t test_process = fork();
  ASSERT_GE(test_process, 0);
  if (test_process == 0) {
    close(report[0]);
    PulseServer server({{"vx_speakers", "Speakers"}}, "vx_speakers");
    std::vector<pid_t> processes = server.processes();
    processes.push_back(server.play_tone("vx_speakers", 30));
    for (pid_t process : processes)
      if (write(report[1], &process, sizeof process) != sizeof process) _exit(2);
    std::abort();
  }
  close(report[1]);
  std::vector<pid_t> started;
  for (pid_t process; read(report[0], &process, sizeof process) == sizeof process;)
    started.push_back(process);
  close(report[0]);
  int status = 0;
  waitpid(test_process, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  ASSERT_GE(started.size(), 2u) << "the server and its player";
  auto running = [](pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  for (pid_t process : started)
    EXPECT_TRUE(eventually([&] { return !running(process); })) << process << " outlived its test";
}

}  // namespace
}  // namespace vexolin_test
