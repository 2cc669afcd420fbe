#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app/states.hpp"
#include "fake_shell.hpp"
#include "spectrum/capture_worker.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::CaptureGen;
using vexolin_lib::SpectrumState;

// 10 ms packets of a 1 kHz tone, 48 kHz stereo float.
SimPacket tone_packet(std::uint32_t flags = 0) {
  SimPacket packet;
  packet.frames = 480;
  packet.flags = flags;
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
    h.stack->add_endpoint({u"{0}.{a}", {}});
    h.stack->add_endpoint({u"{0}.{b}", {}});
    h.stack->set_default(u"{0}.{a}");
  }
  void TearDown() override {
    if (worker.joinable()) {
      worker.request_stop();
      worker.join();
    }
    EXPECT_EQ(h.stack->apartments_entered(), h.stack->apartments_left());
    EXPECT_EQ(h.stack->live_objects(), 0);
  }
  // Only the pause under test is short, so that a new attempt shows which path was taken.
  void start(vexolin_lib::CaptureTiming timing = {10ms, 1h, 1h}) {
    worker = std::jthread([this, timing](std::stop_token stop) {
      vexolin_lib::capture_worker(h.app, h.backend, timing, stop);
    });
  }
  void feed_tone(int packets, std::uint32_t flags = 0) {
    for (int i = 0; i < packets; ++i) h.stack->queue_packet(tone_packet(flags));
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
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::get_buffer) == 30; }));
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  // The default check comes every twentieth poll: none may come before the last packet.
  int default_checks = -1;  // the attempt's own look-up comes first
  int packets = 0;
  for (SimOp op : h.stack->history()) {
    if (op == SimOp::default_render_endpoint) ++default_checks;
    if (op == SimOp::get_buffer && ++packets == 30) break;
  }
  EXPECT_EQ(default_checks, 0) << "the queued packets took more than one poll";
  EXPECT_EQ(h.stack->calls(SimOp::release_buffer), 30);
}

// A backend with a pacer of its own (one that keeps a period the system's sleep cannot) paces
// every poll of the attempt with it, at the poll period.
TEST_F(CaptureWorker, ABackendsPacerPacesEveryPoll) {
  struct CountingPacer : vexolin_lib::platform::Pacer {
    explicit CountingPacer(std::atomic<int>& waits) : waits(waits) {}
    bool wait(const std::stop_token& stop) override {
      ++waits;
      std::this_thread::sleep_for(1ms);
      return !stop.stop_requested();
    }
    std::atomic<int>& waits;
  };
  std::atomic<int> waits = 0;
  std::vector<std::chrono::nanoseconds> periods;
  h.backend.pacer = [&](std::chrono::nanoseconds period) {
    periods.push_back(period);
    return std::make_unique<CountingPacer>(waits);
  };
  feed_tone(5);
  start();
  ASSERT_TRUE(eventually([&] { return waits > 50; }));
  worker.request_stop();
  worker.join();
  EXPECT_EQ(periods, (std::vector<std::chrono::nanoseconds>{10ms})) << "one pacer an attempt";
  // Each wait is followed by one poll, which asks for the next packet until none is left.
  EXPECT_EQ(h.stack->calls(SimOp::next_packet_size), waits - 1 + 5);
}

TEST_F(CaptureWorker, GenerationChangeRestartsWithZerosThenResumes) {
  feed_tone(400);
  start({10ms, 50ms, 1h});
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  const int attempts = h.stack->calls(SimOp::create_enumerator);
  h.app.state<CaptureGen>()->value.fetch_add(1);
  ASSERT_TRUE(eventually([&] { return all_zero(); }));
  EXPECT_GE(h.stack->calls(SimOp::stop), 1) << "the old stream is stopped";
  // Only the restart pause is short: a new attempt means the restart path was taken.
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > attempts; }));
  feed_tone(100);
  EXPECT_TRUE(eventually([&] { return levels()[6] > 0.5f; })) << "capture resumes";
}

TEST_F(CaptureWorker, NoticesADefaultChangedElsewhereWithinTwentyPolls) {
  start({10ms, 50ms, 1h});
  ASSERT_TRUE(eventually([&] { return h.stack->started(); }));
  const int attempts = h.stack->calls(SimOp::create_enumerator);
  const std::size_t changed_at = h.stack->set_default(u"{0}.{b}");
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > attempts; }));
  // Counted in the stack's own order of calls, from the change to the next attempt: what the
  // test thread sees later depends on how busy the machine is.
  const auto history = h.stack->history();
  int polls = 0;
  for (std::size_t i = changed_at; i < history.size(); ++i) {
    if (history[i] == SimOp::create_enumerator) break;
    polls += history[i] == SimOp::next_packet_size;
  }
  EXPECT_LE(polls, 20);
  EXPECT_GE(h.stack->calls(SimOp::stop), 1) << "the old stream is stopped on a restart";
}

TEST_F(CaptureWorker, WithoutAnIdentifierTheDefaultCheckIsOff) {
  h.stack->fail(SimOp::id, {0x80004005, "Unspecified error"}, 0, 1);  // the attempt's own id only
  start({10ms, 50ms, 50ms});
  ASSERT_TRUE(eventually([&] { return h.stack->started(); }));
  h.stack->set_default(u"{0}.{b}");
  // Three periods of the default check.
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::next_packet_size) >= 60; }));
  EXPECT_EQ(h.stack->calls(SimOp::create_enumerator), 1);
  EXPECT_EQ(h.stack->calls(SimOp::default_render_endpoint), 1) << "no periodic check at all";
}

TEST_F(CaptureWorker, FailingCaptureCallGivesZerosAndARetryAfterThePause) {
  feed_tone(400);
  start({10ms, 1h, 50ms});
  ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }));
  h.stack->fail(SimOp::get_buffer, {0x88890004, "The audio endpoint device has been unplugged."}, 0,
                1);
  ASSERT_TRUE(eventually([&] { return all_zero(); }));
  const int attempts = h.stack->calls(SimOp::create_enumerator);
  // Only the failure pause is short: a new attempt means the failure path was taken.
  ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::create_enumerator) > attempts; }));
  EXPECT_EQ(h.stack->calls(SimOp::stop), 0) << "a failed stream is released without a stop";
}

TEST_F(CaptureWorker, SetUpFailuresTakeTheFailurePath) {
  for (SimOp op : {SimOp::create_enumerator, SimOp::activate, SimOp::mix_format, SimOp::initialize,
                   SimOp::capture_client, SimOp::start}) {
    h.stack->clear_script();
    h.stack->fail(op, {0x88890003, "wrong type"});
    const int before = h.stack->calls(op);
    const auto end = vexolin_lib::capture_attempt(h.app, h.backend, 10ms, {});
    EXPECT_EQ(end, vexolin_lib::AttemptEnd::failure) << name_of(op);
    EXPECT_EQ(h.stack->calls(op), before + 1) << name_of(op);
    EXPECT_EQ(h.stack->live_objects(), 0) << name_of(op);
  }
  h.stack->clear_script();
  h.stack->return_no_object(SimOp::capture_client);
  EXPECT_EQ(vexolin_lib::capture_attempt(h.app, h.backend, 10ms, {}),
            vexolin_lib::AttemptEnd::failure);
  h.stack->clear_script();
  h.stack->set_default(std::nullopt);
  EXPECT_EQ(vexolin_lib::capture_attempt(h.app, h.backend, 10ms, {}),
            vexolin_lib::AttemptEnd::failure);
}

TEST_F(CaptureWorker, ZeroChannelFormatIsRejected) {
  h.stack->remove_endpoint(u"{0}.{a}");
  h.stack->add_endpoint({u"{0}.{a}", {}, {3, 0, 48000, 32}});
  h.stack->set_default(u"{0}.{a}");
  EXPECT_EQ(vexolin_lib::capture_attempt(h.app, h.backend, 10ms, {}),
            vexolin_lib::AttemptEnd::failure);
}

TEST_F(CaptureWorker, NonFloatInputOrSilentPacketsOnlyDecay) {
  struct Case {
    vexolin_lib::platform::MixFormat format;
    std::uint32_t flags;
  };
  const Case cases[] = {{{1, 2, 48000, 16}, 0}, {{3, 2, 48000, 64}, 0}, {{3, 2, 48000, 32}, 0x2}};
  for (const auto& c : cases) {
    h.stack->remove_endpoint(u"{0}.{a}");
    h.stack->add_endpoint({u"{0}.{a}", {}, c.format});
    h.stack->set_default(u"{0}.{a}");
    feed_tone(30, c.flags);
    std::jthread run(
        [&](std::stop_token stop) { vexolin_lib::capture_attempt(h.app, h.backend, 10ms, stop); });
    ASSERT_TRUE(eventually([&] { return h.stack->calls(SimOp::release_buffer) >= 20; }));
    run.request_stop();
    run.join();
    EXPECT_TRUE(all_zero()) << c.format.format_tag << "/" << c.format.bits_per_sample;
  }
}

TEST(FloatFormat, ExtensibleCountsWithoutLookingAtTheSubFormat) {
  using vexolin_lib::is_float_mix_format;
  EXPECT_TRUE(is_float_mix_format({3, 2, 48000, 32}));
  EXPECT_TRUE(is_float_mix_format({0xFFFE, 2, 48000, 32}));
  EXPECT_FALSE(is_float_mix_format({0xFFFE, 2, 48000, 24}));
  EXPECT_FALSE(is_float_mix_format({1, 2, 48000, 32}));
}

}  // namespace
}  // namespace vexolin_test
