#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "base/stoppable_sleep.hpp"
#include "fake_shell.hpp"
#include "spectrum/capture_worker.hpp"
#include "spectrum/spectrum_state.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::CaptureGen;
using vexolin_lib::SpectrumState;

// 10 ms packets of a 1 kHz tone, 48 kHz stereo float.
SimulatedPacket tone_packet(bool silent = false) {
  SimulatedPacket packet;
  packet.frames = 480;
  packet.silent = silent;
  for (std::uint32_t i = 0; i < packet.frames; ++i) {
    const float s = std::sin(2.0f * 3.14159265f * 1000.0f * i / 48000.0f);
    packet.samples.push_back(s);
    packet.samples.push_back(s);
  }
  return packet;
}

class CaptureWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    h.audio->add_output({"out-a", ""});
    h.audio->add_output({"out-b", ""});
    h.audio->set_default("out-a");
  }
  void TearDown() override {
    if (worker.joinable()) {
      worker.request_stop();
      worker.join();
    }
    EXPECT_EQ(h.audio->sessions_closed(), h.audio->sessions_opened());
    EXPECT_EQ(h.audio->live_streams(), 0);
    EXPECT_EQ(h.audio->streams_outliving_their_session(), 0);
    EXPECT_EQ(h.audio->foreign_thread_uses(), 0);
  }
  // Only the pause under test is short, so that a new attempt shows which path was taken.
  void start(vexolin_lib::CaptureTiming timing = {10ms, 1h, 1h}) {
    worker = std::jthread([this, timing](std::stop_token stop) {
      vexolin_lib::capture_worker(h.app, h.backend, timing, stop);
    });
  }
  void feed_tone(int packets, bool silent = false) {
    for (int i = 0; i < packets; ++i) h.audio->queue_packet(tone_packet(silent));
  }
  std::vector<float> levels() { return **h.app.state<SpectrumState>()->levels.lock(); }
  bool all_zero() {
    for (float v : levels())
      if (v != 0.0f) return false;
    return true;
  }
  Harness h;
  std::jthread worker;
};

TEST_F(CaptureWorker, PublishesTheToneInItsBand) {
  feed_tone(300);
  start();
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.6f; }));
  const auto v = levels();
  EXPECT_EQ(v.size(), 12u);
  EXPECT_LT(v[0], 0.3f);
  EXPECT_LT(v[11], 0.3f);
}

TEST_F(CaptureWorker, ReadsEveryReadyPacketInOnePoll) {
  // Packets shorter than the poll period pile up; one packet a poll would fall ever further
  // behind the sound.
  feed_tone(30);
  start();
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::read_packet) == 30; }));
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  // A read asks for the next packet until none is left: one that ended early would have asked
  // once more and been told nothing.
  int asked = 0;
  int packets = 0;
  for (AudioCall op : h.audio->history()) {
    asked += op == AudioCall::next_packet_size;
    if (op == AudioCall::read_packet && ++packets == 30) break;
  }
  EXPECT_EQ(asked, 30) << "the queued packets took more than one read";
  EXPECT_EQ(h.audio->calls(AudioCall::release_packet), 30);
}

// While the levels move, each packet is read as soon as it comes: the wait for the stream ends
// with it, and no pacer stands between.
TEST_F(CaptureWorker, WhileTheLevelsMoveEachPacketIsReadAsItComes) {
  std::vector<std::chrono::nanoseconds> periods;
  h.backend.pacer = [&](std::chrono::nanoseconds period) {
    periods.push_back(period);
    return nullptr;
  };
  start();
  for (int i = 0; i < 20; ++i) {
    // Once the worker waits again after its last read, the packet comes.
    const int waits = h.audio->calls(AudioCall::wait_for_packet);
    ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::wait_for_packet) > waits; }));
    h.audio->queue_packet(tone_packet());
    ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::read_packet) == i + 1; }));
  }
  EXPECT_GT(levels()[6], 0.3f);
  const auto history = h.audio->history();
  int after_a_wait = 0;
  for (auto op = history.begin(); op != history.end(); ++op)
    if (*op == AudioCall::read_packet && op - history.begin() >= 2)
      after_a_wait += *std::prev(op, 2) == AudioCall::wait_for_packet;
  EXPECT_EQ(after_a_wait, 20) << "every packet read right after the wait that it ended";
  EXPECT_EQ(periods, (std::vector<std::chrono::nanoseconds>{50ms}))
      << "the one pacer an attempt makes is for silence at rest";
}

TEST_F(CaptureWorker, GenerationChangeRestartsWithZerosThenResumes) {
  feed_tone(400);
  start({10ms, 50ms, 1h});
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  const int attempts = h.audio->calls(AudioCall::open_loopback);
  h.app.state<CaptureGen>()->value.fetch_add(1);
  ASSERT_TRUE(eventually([&] { return all_zero(); }));
  EXPECT_GE(h.audio->calls(AudioCall::stop), 1) << "the old stream is stopped";
  // Only the restart pause is short: a new attempt means the restart path was taken.
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::open_loopback) > attempts; }));
  feed_tone(100);
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "capture resumes";
}

// A pacer that counts its waits.
struct CountingPacer : vexolin_lib::platform::Pacer {
  CountingPacer(std::chrono::nanoseconds period, std::atomic<int>& waits)
      : period(period), waits(waits) {}
  bool wait(const std::stop_token& stop) override {
    ++waits;
    return vexolin_lib::sleep_unless_stopped(stop, period);
  }
  std::chrono::nanoseconds period;
  std::atomic<int>& waits;
};

SimulatedPacket zero_packet() {
  SimulatedPacket packet;
  packet.frames = 480;
  packet.samples.assign(960, 0.0f);
  return packet;
}

// After the sound the levels fall one decay per poll period, not per wait, until they rest at
// zero; then, with nothing coming, the worker waits for the stream without reading it, and a
// packet that comes after that long silence is read at once.
TEST_F(CaptureWorker, LevelsFallToRestThenTheWorkerWaitsForTheNextPacket) {
  feed_tone(30);
  start();
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::read_packet) == 30; }));
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.6f; }));
  const auto sound_ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return all_zero(); }, 20s));
  // From above 0.6, 0.95 a decay passes a thousandth after 125 decays: a fall in fewer poll
  // periods took more than one decay a period.
  EXPECT_GE(std::chrono::steady_clock::now() - sound_ended, 120 * 10ms);
  // Ten more waits on the stream (its waits are cut into slices a test's stop can end): a
  // worker that read while nothing comes would have read between them.
  const auto resting = h.audio->history().size();
  const int waits = h.audio->calls(AudioCall::wait_for_packet);
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::wait_for_packet) >= waits + 10; }));
  const auto waiting = h.audio->history();
  EXPECT_EQ(std::count(waiting.begin() + resting, waiting.end(), AudioCall::next_packet_size), 0)
      << "no reads while nothing comes";

  h.audio->queue_packet(tone_packet());
  ASSERT_TRUE(eventually([&] { return !all_zero(); }));
  const auto history = h.audio->history();
  const auto read = std::find(history.begin() + static_cast<long>(waiting.size()), history.end(),
                              AudioCall::read_packet);
  ASSERT_NE(read, history.end());
  EXPECT_EQ(*std::prev(read, 2), AudioCall::wait_for_packet) << "read right after the wait";
  EXPECT_EQ(*std::prev(read), AudioCall::next_packet_size);
}

// A stream of its own rhythm that brings only digital silence is read a batch at a time,
// seldom, by the backend's pacer; one that batches silence as asked is waited on instead.
TEST_F(CaptureWorker, SilenceAtRestIsReadSeldomInBatches) {
  for (const bool follows : {false, true}) {
    SCOPED_TRACE(follows ? "packets follow the read period" : "the stream keeps its rhythm");
    Harness fresh;
    fresh.audio->add_output({"out-a", ""});
    fresh.audio->set_default("out-a");
    fresh.audio->set_packets_follow_read_period(follows);
    std::atomic<int> silence_waits = 0;
    fresh.backend.pacer = [&](std::chrono::nanoseconds period) {
      return std::make_unique<CountingPacer>(period, silence_waits);
    };
    for (int i = 0; i < 40; ++i) fresh.audio->queue_packet(zero_packet());
    std::jthread reader([&](std::stop_token stop) {
      vexolin_lib::capture_worker(fresh.app, fresh.backend, {10ms, 1h, 1h}, stop);
    });
    ASSERT_TRUE(eventually([&] { return fresh.audio->calls(AudioCall::release_packet) == 40; }));
    for (int i = 0; i < 5; ++i) fresh.audio->queue_packet(zero_packet());
    ASSERT_TRUE(eventually([&] { return fresh.audio->calls(AudioCall::release_packet) == 45; }));
    const auto fresh_levels = [&] { return **fresh.app.state<SpectrumState>()->levels.lock(); };
    EXPECT_EQ(fresh_levels(), std::vector<float>(12, 0.0f));
    if (follows)
      EXPECT_EQ(silence_waits, 0) << "the stream's own packets pace the reads";
    else
      EXPECT_GE(silence_waits, 1);
    const int paced = silence_waits;
    for (int i = 0; i < 5; ++i) fresh.audio->queue_packet(tone_packet());
    EXPECT_TRUE(eventually([&] { return fresh_levels()[6] > 0.3f; }))
        << "sound after silence shows";
    // Five more of the worker's waits on the stream while the levels fall.
    const int waits = fresh.audio->calls(AudioCall::wait_for_packet);
    ASSERT_TRUE(
        eventually([&] { return fresh.audio->calls(AudioCall::wait_for_packet) >= waits + 5; }));
    EXPECT_LE(silence_waits, paced + 1) << "and the levels that move are no longer paced";
    // The stream was told of each change of rhythm, so that it can batch the silence.
    EXPECT_EQ(fresh.audio->read_periods(),
              (std::vector<std::chrono::milliseconds>{vexolin_lib::kSilencePacketPeriod,
                                                      vexolin_lib::kSoundPacketPeriod}));
    reader.request_stop();
    reader.join();
  }
}

// The outputs' watch, not the capture, finds out that the default moved: the list the refresher
// takes after the change starts a new generation, which wakes the waiting capture.
TEST_F(CaptureWorker, ADefaultMovedElsewhereRestartsTheCaptureOnTheWatchsWord) {
  start({10ms, 50ms, 1h});
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::wait_for_packet) >= 1; }));
  std::jthread refresher([this](std::stop_token stop) {
    vexolin_lib::device_list_refresher(h.app, h.backend, {3s, 1h, 0ms}, stop, {},
                                       [this](const vexolin_lib::DeviceList& outputs) {
                                         vexolin_lib::follow_default_output(h.app, outputs);
                                       });
  });
  ASSERT_TRUE(eventually([&] { return h.audio->live_watches() == 1; }));
  EXPECT_EQ(h.app.state<CaptureGen>()->value.load(), 0u) << "the first list names the same";
  h.audio->set_default("out-b");
  ASSERT_TRUE(eventually([&] { return h.app.state<CaptureGen>()->value.load() == 1; }));
  EXPECT_GE(h.audio->interrupts(), 1) << "the waiting capture was woken";
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::open_loopback) == 2; }))
      << "a new attempt";
  EXPECT_GE(h.audio->calls(AudioCall::stop), 1) << "the old stream is stopped on a restart";
  refresher.request_stop();
  refresher.join();
  worker.request_stop();
  worker.join();
  // The refresher's worker ends alone, after its last pass, and ends its session then.
  EXPECT_TRUE(eventually([&] { return h.audio->sessions_closed() == h.audio->sessions_opened(); }));
}

// Which lists start a new generation: only one whose default is not the output that the
// capture of the current generation follows.
TEST(FollowDefaultOutput, OnlyAnotherDefaultThanTheFollowedOneStartsAGeneration) {
  using vexolin_lib::AudioDevice;
  using Follower = CaptureGen::Follower;
  const vexolin_lib::DeviceList b_default = {{"{0}.{a}", "A", false, "Speakers"},
                                             {"{0}.{b}", "B", true, "Speakers"}};
  const vexolin_lib::DeviceList no_default = {{"{0}.{a}", "A", false, "Speakers"}};
  struct Case {
    const char* what;
    std::optional<Follower> follower;
    vexolin_lib::DeviceList outputs;
    bool advances;
  };
  const Case cases[] = {
      {"no capture follows", std::nullopt, b_default, false},
      {"the capture follows a", Follower{0, "{0}.{a}", {}}, b_default, true},
      {"the capture follows b already", Follower{0, "{0}.{b}", {}}, b_default, false},
      {"the follower is of an older generation", Follower{7, "{0}.{a}", {}}, b_default, false},
      {"the capture has no id", Follower{0, std::nullopt, {}}, b_default, false},
      {"the list has no default", Follower{0, "{0}.{a}", {}}, no_default, false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto generation = h.app.state<CaptureGen>();
    int wakes = 0;
    std::optional<Follower> follower = c.follower;
    if (follower) follower->wake = [&wakes] { ++wakes; };
    **generation->follower.lock() = follower;
    vexolin_lib::follow_default_output(h.app, c.outputs);
    EXPECT_EQ(generation->value.load(), c.advances ? 1u : 0u) << c.what;
    EXPECT_EQ(wakes, c.advances ? 1 : 0) << c.what;
  }
}

TEST_F(CaptureWorker, FailingCaptureCallGivesZerosAndARetryAfterThePause) {
  feed_tone(30);
  start({10ms, 1h, 50ms});
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  h.audio->fail(AudioCall::read_packet, "The output is gone", 0, 1);
  feed_tone(1);  // the read that fails
  ASSERT_TRUE(eventually([&] { return all_zero(); }));
  const int attempts = h.audio->calls(AudioCall::open_loopback);
  // Only the failure pause is short: a new attempt means the failure path was taken.
  ASSERT_TRUE(eventually([&] { return h.audio->calls(AudioCall::open_loopback) > attempts; }));
  EXPECT_EQ(h.audio->calls(AudioCall::stop), 0) << "a failed stream is released without a stop";
}

// Every way a capture can fail to start takes the failure path and leaves nothing behind.
TEST_F(CaptureWorker, SetUpFailuresTakeTheFailurePath) {
  struct Case {
    std::string what;
    std::function<void(SimulatedAudioSystem&)> arrange;
  };
  const Case cases[] = {
      {"no session", [](SimulatedAudioSystem& s) { s.fail(AudioCall::open_session, "refused"); }},
      {"no stream", [](SimulatedAudioSystem& s) { s.fail(AudioCall::open_loopback, "refused"); }},
      {"no default output", [](SimulatedAudioSystem& s) { s.set_default(std::nullopt); }},
  };
  for (const auto& c : cases) {
    Harness fresh;
    fresh.audio->add_output({"out-a", ""});
    fresh.audio->set_default("out-a");
    c.arrange(*fresh.audio);
    EXPECT_EQ(vexolin_lib::capture_attempt(fresh.app, fresh.backend, 10ms, {}),
              vexolin_lib::AttemptEnd::failure)
        << c.what;
    EXPECT_EQ(fresh.audio->live_streams(), 0) << c.what;
    EXPECT_EQ(fresh.audio->sessions_closed(), fresh.audio->sessions_opened()) << c.what;
  }
}

TEST_F(CaptureWorker, NonFloatInputOrSilentPacketsOnlyDecay) {
  struct Case {
    bool float_samples;
    bool silent;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    h.audio->remove_output("out-a");
    h.audio->add_output({"out-a", "", {48000, 2, c.float_samples}});
    h.audio->set_default("out-a");
    // Every packet of a case is read in that case: one left over would meet the next format.
    const int read_before = h.audio->calls(AudioCall::release_packet);
    feed_tone(30, c.silent);
    std::jthread run(
        [&](std::stop_token stop) { vexolin_lib::capture_attempt(h.app, h.backend, 10ms, stop); });
    ASSERT_TRUE(
        eventually([&] { return h.audio->calls(AudioCall::release_packet) >= read_before + 30; }));
    run.request_stop();
    run.join();
    EXPECT_TRUE(all_zero()) << (c.float_samples ? "silent packets" : "samples not of float");
  }
}

}  // namespace
}  // namespace vexolin_test
