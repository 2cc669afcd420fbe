// The clauses every audio stack meets, and the table of the known deviations of each.
#include "audio_stack_contract.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <set>
#include <stop_token>
#include <thread>

#include "audio/default_switch.hpp"
#include "audio/enumerate_outputs.hpp"
#include "base/unicode_text.hpp"
#include "fake_shell.hpp"
#include "platform/windows/audio/algorithms/apartment.hpp"
#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "spectrum/capture_worker.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {

namespace platform = vexolin_lib::platform;
namespace windows_audio = vexolin_lib::platform::windows_audio;
using namespace std::chrono_literals;

namespace {

// A row applies when both strings equal the running stack and clause exactly; SetUp() then skips
// that test and prints the reason. Rows hold pointers to string literals, so nothing here owns
// memory.
struct Deviation {
  const char* stack;
  // Must be spelled exactly like the second argument of the TEST_P it excuses. When a test is
  // renamed, its row has to follow, or the clause runs again on that stack.
  const char* clause;
  const char* reason;
};

// Where a stack cannot meet a clause, and why. A clause missing here runs on every stack.
const Deviation kDeviations[] = {
    {"wine", "OutputsAddedAndRemovedShowInTheNextListing",
     "Wine lists its driver's endpoints once per process"},
    {"wine", "AVanishedOutputFailsTheNextCaptureCall",
     "Wine lists its driver's endpoints once per process: an output cannot vanish"},
    {"wine", "TheWatchReportsOutputsAndANewDefault",
     "Wine lists its driver's endpoints once per process: no output can be added"},
};

// The table, printed once in every run of the suite.
class DeviationTable : public ::testing::Environment {
 public:
  // GoogleTest calls this once before the first test of a run, so the table is printed even when
  // the filter selects no deviating clause.
  void SetUp() override {
    std::printf("[ contract ] known deviations (stack, clause: reason):\n");
    for (const auto& deviation : kDeviations)
      std::printf("[ contract ]   %-10s %s: %s\n", deviation.stack, deviation.clause,
                  deviation.reason);
  }
};
// Registration has to happen before RUN_ALL_TESTS(), which a namespace-scope initializer ensures.
// GoogleTest takes ownership of the environment and deletes it, so it must not be deleted here.
const auto* const kTableShown = ::testing::AddGlobalTestEnvironment(new DeviationTable);

// The clause a test checks: the test's name without its instantiation's suffix.
std::string current_clause() {
  // A parameterized test is named like "TheDefaultMovedFromOutsideIsListed/0", and cutting at the
  // slash leaves the clause. Without a slash, find() gives npos and substr() keeps the whole name.
  // This works only while a test is running, because current_test_info() is null otherwise.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return name.substr(0, name.find('/'));
}

std::string utf8(const std::u16string& text) {
  return vexolin_lib::utf16_to_utf8_lossy(text);
}

// A listing that failed, and where.
struct Listing;
Listing failed(std::string where);

// What one pass over the stack's interface shows.
struct Listing {
  // ids and names run in parallel: entry i of both describes the same output, in the order the
  // stack gave them.
  std::vector<std::string> ids;
  std::vector<std::string> names;  // as the program names them
  // Stays empty when no output is marked as the default; that alone is not a failure of the pass.
  std::optional<std::string> default_id;
  std::string failure;  // empty when the pass succeeded
  // Gives the first match when several outputs share a name; count_named() is what tells
  // duplicates apart. A failed listing has no names, so the answer is then nothing.
  std::optional<std::string> id_named(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return ids[i];
    return std::nullopt;
  }
  int count_named(const std::string& name) const {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

// The result carries only the failure text. Whatever was collected before the failure is dropped,
// so a failed listing never looks like a short but valid one.
Listing failed(std::string where) {
  Listing listing;
  listing.failure = std::move(where);
  return listing;
}

// Opens a new session for each pass and closes it on return, so two calls compare two separate
// looks at the stack. Errors come back as text prefixed with the failing call, which lets a test
// print them by comparing failure with an empty string.
Listing list_outputs(const platform::AudioBackend& backend) {
  Listing listing;
  auto session = backend.system->open_session();
  if (!session) return failed("open_session: " + session.error());
  auto outputs = session.value()->list_outputs();
  if (!outputs) return failed("list_outputs: " + outputs.error());
  for (const auto& output : outputs.value()) {
    listing.ids.push_back(output.id);
    listing.names.push_back(output.name);
    if (output.is_default) {
      // A second default ends the pass at once, because default_id can hold only one and the later
      // would hide the earlier.
      if (listing.default_id)
        return failed("two defaults: " + *listing.default_id + ", " + output.id);
      listing.default_id = output.id;
    }
  }
  return listing;
}

// The loudest sample of a packet of 32-bit float samples, on a scale of 1.
float packet_peak(const platform::LoopbackPacket& packet, const platform::LoopbackFormat& format) {
  float peak = 0;
  // Widened to size_t before multiplying, so the product is not computed in 32 bits. 480 frames of
  // 2 channels give 960 interleaved samples, or 3840 bytes.
  const std::size_t samples = std::size_t{packet.frames} * format.channels;
  for (std::size_t i = 0; i < samples; ++i) {
    float sample = 0;
    // Copied byte by byte, because packet data need not be aligned for float, and reading it
    // through a cast pointer would break the aliasing rules.
    std::memcpy(&sample, packet.data + i * 4, 4);
    peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

// A started loopback stream of the default output, in a session of its own on this thread.
class Capture {
 public:
  // A constructor cannot return an error, so it stops at the first failing step and leaves the
  // text in failure. Tests must check that failure is empty before using stream, which is still
  // null when opening the session or the loopback failed.
  explicit Capture(const platform::AudioBackend& backend) {
    auto session = backend.system->open_session();
    if (!session) {
      failure = "open_session: " + session.error();
      return;
    }
    session_ = std::move(session).value();
    auto opened = session_->open_default_loopback();
    if (!opened) {
      failure = "open_default_loopback: " + opened.error();
      return;
    }
    stream = std::move(opened).value();
    format = stream->format();
    // Only noted here: the stream stays open and is still stopped by the destructor. packet_peak()
    // reads four-byte floats, so no other format may reach it.
    if (!format.float_samples) failure = "a format of other than 32-bit float samples";
  }
  ~Capture() {
    if (stream) stream->stop();
    // Released by hand because session_ is declared after stream and would otherwise be destroyed
    // first, while the stream still needs its session.
    stream.reset();
  }
  Capture(const Capture&) = delete;

  // The loudest sample of what comes within `limit`, looked at until it passes `threshold`;
  // nothing when a call failed.
  std::optional<float> peak_within(std::chrono::milliseconds limit, float threshold) {
    // A timeout with only quiet sound returns the low peak, possibly 0, and not nothing. Callers
    // can therefore tell a silent stream from a failed call.
    float peak = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && peak < threshold) {
      // Only an error matters here. After a wait that simply timed out, the loop still tries to
      // read, and an empty packet ends the inner loop.
      auto waited = stream->wait_for_packet(100ms);
      if (!waited) return std::nullopt;
      // Bounded so that a stream which always has another packet ready cannot keep the loop from
      // checking the time limit and the threshold.
      for (int packets = 0; packets < 64; ++packets) {
        auto packet = stream->read_packet();
        if (!packet) return std::nullopt;
        const auto frames = packet.value().frames;
        // The samples are looked at before release_packet(), since the buffer goes back to the
        // stream there. Empty packets and those flagged silent are skipped without touching their
        // data.
        if (frames > 0 && !packet.value().silent)
          peak = std::max(peak, packet_peak(packet.value(), format));
        // Every packet read is released with its own frame count, an empty one too, before the
        // loop may end.
        if (!stream->release_packet(frames)) return std::nullopt;
        if (frames == 0) break;
      }
    }
    return peak;
  }

  std::string failure;  // empty once the capture runs
  platform::LoopbackFormat format;
  std::unique_ptr<platform::LoopbackStream> stream;

 private:
  std::unique_ptr<platform::AudioSession> session_;  // outlives the stream
};

// --- A ledger of the objects a stack hands out, per thread, checked when an apartment is left.

thread_local int t_live_objects = 0;
// Both counts belong to the thread and not to one ledger, since apartments are entered and left
// per thread. Two LedgerStacks used on the same thread would share them.
thread_local int t_apartment_depth = 0;

// A base class of each wrapper below, so that constructing one adds 1 and destroying it takes 1
// away on the current thread. An object made on one thread and destroyed on another leaves 1 on
// the first and -1 on the second, and the check for a count other than 0 notices both.
class Counted {
 public:
  Counted() { ++t_live_objects; }
  ~Counted() { --t_live_objects; }
  Counted(const Counted&) = delete;
};

// Puts a Wrapper around an object the inner stack made, which is how the ledger follows every
// object from the enumerator down. Errors and null results pass through unchanged, so the program
// sees the same outcome as without the ledger and nothing is counted for them.
template <class T, class Wrapper>
platform::windows_audio::AudioResult<std::unique_ptr<T>> wrap(
    platform::windows_audio::AudioResult<std::unique_ptr<T>> made) {
  if (!made || !made.value()) return made;
  return std::unique_ptr<T>(std::make_unique<Wrapper>(std::move(made).value()));
}

// Forwards each call unchanged. As in the other wrappers, inner_ is a member and Counted a base,
// so on destruction the inner object is released first and the count drops afterwards.
class LedgerCapture : public platform::windows_audio::CaptureClient, Counted {
 public:
  explicit LedgerCapture(std::unique_ptr<platform::windows_audio::CaptureClient> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<std::uint32_t> next_packet_size() override {
    return inner_->next_packet_size();
  }
  platform::windows_audio::AudioResult<platform::windows_audio::CapturePacket> get_buffer()
      override {
    return inner_->get_buffer();
  }
  platform::windows_audio::AudioResult<void> release_buffer(std::uint32_t frames) override {
    return inner_->release_buffer(frames);
  }

 private:
  std::unique_ptr<platform::windows_audio::CaptureClient> inner_;
};

// Counted as well, since the wakeups are an object the audio client hands out and must be gone
// before the apartment is left, like the client itself.
class LedgerWakeups : public platform::windows_audio::StreamWakeups, Counted {
 public:
  explicit LedgerWakeups(std::unique_ptr<platform::windows_audio::StreamWakeups> inner)
      : inner_(std::move(inner)) {}
  bool signals_packets() const override { return inner_->signals_packets(); }
  Woken wait(std::chrono::milliseconds timeout, bool on_packet) override {
    return inner_->wait(timeout, on_packet);
  }
  void interrupt() override { inner_->interrupt(); }

 private:
  std::unique_ptr<platform::windows_audio::StreamWakeups> inner_;
};

// The two methods that hand out further objects go through wrap(); the others only forward. A new
// method that returns an object needs the same treatment, or that object escapes the count.
class LedgerClient : public platform::windows_audio::AudioClient, Counted {
 public:
  explicit LedgerClient(std::unique_ptr<platform::windows_audio::AudioClient> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<platform::windows_audio::MixFormat> mix_format() override {
    return inner_->mix_format();
  }
  platform::windows_audio::AudioResult<void> initialize_loopback(
      const platform::windows_audio::MixFormat& format, std::int64_t duration) override {
    return inner_->initialize_loopback(format, duration);
  }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::CaptureClient>>
  capture_client() override {
    return wrap<platform::windows_audio::CaptureClient, LedgerCapture>(inner_->capture_client());
  }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::StreamWakeups>>
  stream_wakeups() override {
    return wrap<platform::windows_audio::StreamWakeups, LedgerWakeups>(inner_->stream_wakeups());
  }
  platform::windows_audio::AudioResult<void> start() override { return inner_->start(); }
  platform::windows_audio::AudioResult<void> stop() override { return inner_->stop(); }

 private:
  std::unique_ptr<platform::windows_audio::AudioClient> inner_;
};

// The identifier is returned as a plain string and is not counted; only the audio client made from
// the device is.
class LedgerDevice : public platform::windows_audio::Device, Counted {
 public:
  explicit LedgerDevice(std::unique_ptr<platform::windows_audio::Device> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<std::u16string> id() override { return inner_->id(); }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::AudioClient>>
  activate_audio_client() override {
    return wrap<platform::windows_audio::AudioClient, LedgerClient>(
        inner_->activate_audio_client());
  }

 private:
  std::unique_ptr<platform::windows_audio::Device> inner_;
};

// Each call to item() gives a separately counted device, so a listing of three outputs holds up to
// three devices besides the collection and the enumerator.
class LedgerCollection : public platform::windows_audio::DeviceCollection, Counted {
 public:
  explicit LedgerCollection(std::unique_ptr<platform::windows_audio::DeviceCollection> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<std::uint32_t> count() override { return inner_->count(); }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::Device>> item(
      std::uint32_t index) override {
    return wrap<platform::windows_audio::Device, LedgerDevice>(inner_->item(index));
  }

 private:
  std::unique_ptr<platform::windows_audio::DeviceCollection> inner_;
};

// The root of the counted objects for listing and capturing: the default device and the collection
// both come from here already wrapped.
class LedgerEnumerator : public platform::windows_audio::DeviceEnumerator, Counted {
 public:
  explicit LedgerEnumerator(std::unique_ptr<platform::windows_audio::DeviceEnumerator> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::Device>>
  default_render_endpoint() override {
    return wrap<platform::windows_audio::Device, LedgerDevice>(inner_->default_render_endpoint());
  }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::DeviceCollection>>
  active_render_endpoints() override {
    return wrap<platform::windows_audio::DeviceCollection, LedgerCollection>(
        inner_->active_render_endpoints());
  }

 private:
  std::unique_ptr<platform::windows_audio::DeviceEnumerator> inner_;
};

// Hands out nothing further, so only its own lifetime is counted.
class LedgerPolicy : public platform::windows_audio::PolicyConfig, Counted {
 public:
  explicit LedgerPolicy(std::unique_ptr<platform::windows_audio::PolicyConfig> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<void> set_default_endpoint(
      std::u16string_view id, platform::windows_audio::Role role) override {
    return inner_->set_default_endpoint(id, role);
  }

 private:
  std::unique_ptr<platform::windows_audio::PolicyConfig> inner_;
};

// The stack as it is, with every object it hands out counted on its thread: an apartment left
// while the thread still holds one is recorded.
class LedgerStack : public platform::windows_audio::AudioStack {
 public:
  explicit LedgerStack(std::shared_ptr<platform::windows_audio::AudioStack> inner)
      : inner_(std::move(inner)) {}
  platform::windows_audio::AudioResult<std::uint32_t> enter_apartment() override {
    auto entered = inner_->enter_apartment();
    // Only a successful entry raises the depth, because a failed one must not be matched by a
    // leave.
    if (entered) ++t_apartment_depth;
    return entered;
  }
  void leave_apartment() override {
    // Only the outermost leave is judged: going from depth 2 to 1 records nothing, while 1 to 0
    // counts an apartment left. The check comes before the inner stack leaves, at the moment when
    // all objects of this thread must already be gone.
    if (--t_apartment_depth == 0) {
      ++apartments_left;
      if (t_live_objects != 0) ++left_with_objects;
    }
    inner_->leave_apartment();
  }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::DeviceEnumerator>>
  create_enumerator() override {
    return wrap<platform::windows_audio::DeviceEnumerator, LedgerEnumerator>(
        inner_->create_enumerator());
  }
  platform::windows_audio::AudioResult<std::unique_ptr<platform::windows_audio::PolicyConfig>>
  create_policy_config() override {
    return wrap<platform::windows_audio::PolicyConfig, LedgerPolicy>(
        inner_->create_policy_config());
  }
  // The watch is handed through without a wrapper, so it does not appear in the count.
  platform::windows_audio::AudioResult<std::unique_ptr<platform::OutputWatch>> watch_endpoints(
      platform::OutputChangeHandler handler) override {
    return inner_->watch_endpoints(std::move(handler));
  }

  // Atomic because apartments may be left on threads other than the one on which the test reads
  // the totals.
  std::atomic<int> apartments_left{0};
  std::atomic<int> left_with_objects{0};

 private:
  std::shared_ptr<platform::windows_audio::AudioStack> inner_;
};

}  // namespace

// One packet holds 480 frames, and at 48 kHz a 1 kHz wave takes 48 frames, so exactly ten cycles
// fit. Packets queued one after another therefore join without a jump. At i = 12 the angle is a
// quarter turn and the sample reaches its peak of 0.5.
std::vector<float> tone_packet_samples() {
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < kTonePacketFrames; ++i) {
    const float sample =
        0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
    // Pushed twice, once for the left and once for the right channel, which makes 960 values for
    // 480 frames.
    samples.push_back(sample);
    samples.push_back(sample);
  }
  return samples;
}

// Makes a new rig for each test, so changes made by one clause are not carried over in the rig
// object. A failed assertion or a skip here keeps the test body from running, but TearDown() still
// runs.
void AudioStackContract::SetUp() {
  (void)kTableShown;
  rig = GetParam().make();
  ASSERT_NE(rig, nullptr) << "the stack could not be set up";
  const auto clause = current_clause();
  for (const auto& deviation : kDeviations)
    if (rig->stack_name() == deviation.stack && clause == deviation.clause)
      GTEST_SKIP() << rig->stack_name() << " deviates: " << deviation.reason;
}

void AudioStackContract::TearDown() {
  // The rig is null when SetUp() could not make one. Otherwise the tone is stopped first, because
  // a test may have ended early with it still playing.
  if (rig) rig->stop_tone();
  rig.reset();
}

// Every active output once, in an order that holds from one listing to the next, each with an
// identifier of its own; one default.
TEST_P(AudioStackContract, EveryOutputIsListedOnceWithItsOwnIdAndOneDefault) {
  const auto first = list_outputs(rig->backend());
  ASSERT_EQ(first.failure, "");
  // A count of exactly 1 catches a missing output as well as one listed twice. Outputs beyond
  // those of the rig are allowed here.
  for (const auto& name : kRigOutputs) EXPECT_EQ(first.count_named(name), 1) << name;
  std::set<std::string> unique(first.ids.begin(), first.ids.end());
  EXPECT_EQ(unique.size(), first.ids.size()) << "identifiers are unique";
  for (const auto& id : first.ids) EXPECT_FALSE(id.empty());
  ASSERT_TRUE(first.default_id) << "the rig starts with a default";
  EXPECT_EQ(std::count(first.ids.begin(), first.ids.end(), *first.default_id), 1)
      << "the default is one of the listed outputs";

  const auto second = list_outputs(rig->backend());
  EXPECT_EQ(second.ids, first.ids) << "the same order again";
  EXPECT_EQ(second.default_id, first.default_id);
}

// What the program lists is what the stack lists, with the same default.
TEST_P(AudioStackContract, TheProgramListsWhatTheStackLists) {
  const auto listing = list_outputs(rig->backend());
  ASSERT_EQ(listing.failure, "");
  auto devices = vexolin_lib::enumerate_outputs(rig->backend());
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices.value().size(), listing.ids.size());
  for (std::size_t i = 0; i < listing.ids.size(); ++i) {
    EXPECT_EQ(devices.value()[i].id, listing.ids[i]);
    EXPECT_EQ(devices.value()[i].name, listing.names[i]);
    EXPECT_EQ(devices.value()[i].is_default, listing.ids[i] == listing.default_id);
  }
}

// Of COM's shape: each identifier has its endpoint's key after its last dot, and the key's
// friendly-name value is a string value: the stored text, UTF-16, with its terminating NUL.
TEST_P(AudioStackContract, TheFriendlyNameReadsBackAsAStringValue) {
  const auto parts = rig->com_parts();
  if (!parts) GTEST_SKIP() << rig->stack_name() << " is not of COM's shape";
  const auto listing = list_outputs(rig->backend());
  ASSERT_EQ(listing.failure, "");
  // As the program reads names: inside the stack's apartment.
  auto apartment = windows_audio::ApartmentScope::enter(*parts->stack);
  ASSERT_TRUE(apartment) << apartment.error();
  for (const auto& id : listing.ids) {
    const auto dot = id.rfind('.');
    ASSERT_NE(dot, std::string::npos) << id;
    EXPECT_GT(dot, 0u) << id;
    EXPECT_LT(dot + 1, id.size()) << "an endpoint key after the last dot: " << id;
  }
  for (const auto& name : kRigOutputs) {
    const auto id = listing.id_named(name);
    ASSERT_TRUE(id) << name;
    // The properties are asked with the whole identifier and with the part after its last dot: for
    // an identifier "a.b.c" the key is "c". The loop above has made sure that this part exists and
    // is not empty.
    auto key = parts->properties->open(*id, id->substr(id->rfind('.') + 1));
    ASSERT_NE(key, nullptr) << *id;
    std::vector<std::uint8_t> buffer(4096);
    const auto value = key->query(windows_audio::kFriendlyNameValue, buffer);
    ASSERT_EQ(value.status, platform::windows_audio::ValueQuery::Status::ok) << name;
    EXPECT_EQ(value.type, platform::windows_audio::ValueType::sz) << name;
    // The size is in bytes and a UTF-16 unit takes two, so an odd size would mean a cut unit.
    // "Speakers" is 8 units plus the NUL, which makes 9 units or 18 bytes.
    ASSERT_EQ(value.size % 2, 0u) << name;
    std::u16string text(value.size / 2, u'\0');
    std::memcpy(text.data(), buffer.data(), value.size);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\0') << "terminated";
    // Only the terminator is taken off, since a u16string would otherwise keep it as a character
    // and the comparison with the name would fail.
    text.pop_back();
    EXPECT_EQ(utf8(text), name);
  }
}

TEST_P(AudioStackContract, OutputsAddedAndRemovedShowInTheNextListing) {
  ASSERT_TRUE(rig->add_output("Dock"));
  const auto added = list_outputs(rig->backend());
  ASSERT_EQ(added.failure, "");
  EXPECT_EQ(added.count_named("Dock"), 1);
  EXPECT_EQ(added.ids.size(), kRigOutputs.size() + 1);

  ASSERT_TRUE(rig->remove_output("Dock"));
  const auto removed = list_outputs(rig->backend());
  EXPECT_EQ(removed.count_named("Dock"), 0);
  // Also catches a listing that failed, since such a listing has no identifiers and 0 is not 3.
  EXPECT_EQ(removed.ids.size(), kRigOutputs.size());
}

TEST_P(AudioStackContract, TheDefaultMovedFromOutsideIsListed) {
  ASSERT_TRUE(rig->set_default_from_outside("USB Headset"));
  const auto listing = list_outputs(rig->backend());
  ASSERT_EQ(listing.failure, "");
  EXPECT_EQ(listing.default_id, listing.id_named("USB Headset"));
}

// The switch as the program makes it: every role the stack has, and the output is then the
// default that the stack lists and that its own tools show.
TEST_P(AudioStackContract, ASwitchMakesTheOutputTheDefaultForEveryRole) {
  // An identifier is looked up by name each time, as its form differs from stack to stack. A
  // failed listing gives no identifier and stops the test on the next line.
  const auto id = list_outputs(rig->backend()).id_named("HDMI Monitor");
  ASSERT_TRUE(id);
  {
    // The block closes this session before the checks, so the new default is seen through a fresh
    // session and not through the one that made it.
    auto session = rig->backend().system->open_session();
    ASSERT_TRUE(session) << session.error();
    auto made = session.value()->make_default(*id);
    EXPECT_TRUE(made) << made.error();
  }
  EXPECT_EQ(list_outputs(rig->backend()).default_id, id);
  EXPECT_EQ(rig->default_from_outside(), "HDMI Monitor");
}

// A switch to an output that does not exist fails with the stack's error and moves nothing.
TEST_P(AudioStackContract, ASwitchToAnUnknownIdFailsAndChangesNothing) {
  const auto before = list_outputs(rig->backend());
  ASSERT_EQ(before.failure, "");
  // The default is noted both through the interface and by the stack's own tools, so a switch that
  // fails but still moves something is seen from either side.
  const auto outside_before = rig->default_from_outside();
  const auto failure = vexolin_lib::switch_default_output(rig->backend(), rig->unknown_id());
  ASSERT_FALSE(failure);
  EXPECT_FALSE(failure.error().empty());
  std::printf("[ contract ] %s: a switch to an unknown id answers \"%s\"\n",
              rig->stack_name().c_str(), failure.error().c_str());
  EXPECT_EQ(list_outputs(rig->backend()).default_id, before.default_id);
  EXPECT_EQ(rig->default_from_outside(), outside_before);
}

TEST_P(AudioStackContract, AToneOnTheDefaultOutputGivesAudiblePackets) {
  ASSERT_TRUE(rig->play_tone(kRigOutputs[0]));
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
  // The simulated tone peaks at 0.5, so 0.1 is passed within the first cycle, while digital
  // silence never reaches it. The ten seconds are a limit: the wait ends as soon as the threshold
  // is met.
  const auto peak = capture.peak_within(10s, 0.1f);
  ASSERT_TRUE(peak) << "a capture call failed";
  EXPECT_GE(*peak, 0.1f) << "the tone's samples";
}

// A stream that takes the reader's period brings the sound whole in packets as long as the
// capture asks for in silence: none is lost between the server and the reader.
TEST_P(AudioStackContract, LongPacketsBringTheSoundWhole) {
  ASSERT_TRUE(rig->play_tone(kRigOutputs[0]));
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
  // Sound must already be flowing before the period is changed. value_or(0) turns a failed call
  // into a peak of 0, which fails the same check.
  ASSERT_GE(capture.peak_within(10s, 0.1f).value_or(0), 0.1f);
  if (!capture.stream->set_read_period(vexolin_lib::kSilencePacketPeriod))
    GTEST_SKIP() << "the stream keeps its own rhythm";
  // What was asked before the change is read away first.
  ASSERT_TRUE(capture.peak_within(500ms, 2.0f));
  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 2s) {
    auto waited = capture.stream->wait_for_packet(100ms);
    ASSERT_TRUE(waited) << waited.error();
    for (int packets = 0; packets < 64; ++packets) {
      auto packet = capture.stream->read_packet();
      ASSERT_TRUE(packet) << packet.error();
      // Silent packets count too: the clause measures how much time was delivered, not how loud it
      // was.
      frames += packet.value().frames;
      ASSERT_TRUE(capture.stream->release_packet(packet.value().frames));
      if (packet.value().frames == 0) break;
    }
  }
  // Frames divided by the rate give seconds: 96000 frames at 48 kHz are 2 s. Elapsed time is
  // measured after the loop, so a last wait that overran the two seconds is included. With 2.1 s
  // elapsed, at least 1.05 s of sound must have been read.
  const double read = static_cast<double>(frames) / capture.format.samples_per_second;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A busy machine may delay the server's graph; lost packets lose most of the sound.
  EXPECT_GE(read, elapsed / 2) << "seconds of sound read in " << elapsed << " s";
}

// With nothing ready a read gives no frames, again and again: never the packet before it.
TEST_P(AudioStackContract, NothingReadyReadsAsAnEmptyPacket) {
  ASSERT_TRUE(rig->play_tone(kRigOutputs[0]));
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
  ASSERT_GE(capture.peak_within(10s, 0.1f).value_or(0), 0.1f);
  rig->stop_tone();
  ASSERT_TRUE(rig->suspend_output(kRigOutputs[0]));
  // What was on its way is read first.
  bool drained = false;
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       !drained && std::chrono::steady_clock::now() < end;) {
    auto packet = capture.stream->read_packet();
    ASSERT_TRUE(packet) << packet.error();
    ASSERT_TRUE(capture.stream->release_packet(packet.value().frames));
    // One empty read is not enough, because a fragment may still be on its way. After the pause
    // the size is asked without reading; anything other than 0 sends the loop round again, for at
    // most about five seconds.
    if (packet.value().frames == 0) {
      std::this_thread::sleep_for(300ms);  // longer than any fragment still under way
      auto size = capture.stream->next_packet_size();
      ASSERT_TRUE(size);
      drained = size.value() == 0;
    }
  }
  ASSERT_TRUE(drained) << "packets kept coming from a suspended output";
  // Twenty reads, 10 ms apart, cover at least 200 ms. Each is released like a real packet, so the
  // release of an empty one is exercised as well.
  for (int read = 0; read < 20; ++read) {
    auto packet = capture.stream->read_packet();
    ASSERT_TRUE(packet) << packet.error();
    EXPECT_EQ(packet.value().frames, 0u) << "read " << read;
    ASSERT_TRUE(capture.stream->release_packet(packet.value().frames));
    std::this_thread::sleep_for(10ms);
  }
}

TEST_P(AudioStackContract, AVanishedOutputFailsTheNextCaptureCall) {
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
  ASSERT_TRUE(rig->remove_output(kRigOutputs[0]));
  // Stacks may notice the loss in different calls, so each round goes through waiting, asking the
  // size, reading and releasing, and a failure in one of them is enough.
  EXPECT_TRUE(eventually(
      [&] {
        auto waited = capture.stream->wait_for_packet(20ms);
        if (!waited) return true;
        auto size = capture.stream->next_packet_size();
        if (!size) return true;
        auto packet = capture.stream->read_packet();
        if (!packet) return true;
        return !capture.stream->release_packet(packet.value().frames);
      },
      5s))
      << "every call still succeeds on a stream whose output is gone";
}

TEST_P(AudioStackContract, TheWatchReportsOutputsAndANewDefault) {
  // Declared before the watch, whose handler refers to it: if an assertion returns early, the
  // watch is destroyed first and the counter after it.
  std::atomic<int> changes{0};
  auto watch = rig->backend().system->watch_outputs([&](platform::OutputChange change) {
    if (change == platform::OutputChange::changed) ++changes;
  });
  ASSERT_TRUE(watch) << watch.error();
  std::this_thread::sleep_for(200ms);  // a watch may report once when it starts
  struct Step {
    const char* what;
    std::function<bool()> change;
    std::function<bool()> made;  // looked at only once the watch has told
  };
  // The order matters, since "Dock" can be removed only after the first step has added it. Only
  // the last step looks at the stack afterwards, because ask_default_from_outside() may return
  // before the change is made.
  const Step steps[] = {
      {"an added output", [&] { return rig->add_output("Dock"); }, [] { return true; }},
      {"a removed output", [&] { return rig->remove_output("Dock"); }, [] { return true; }},
      {"a new default", [&] { return rig->ask_default_from_outside("HDMI Monitor"); },
       [&] { return rig->default_from_outside() == "HDMI Monitor"; }},
  };
  for (const auto& step : steps) {
    // Read before the change is made, so a report that arrives while change() is still running
    // also counts.
    const int before = changes.load();
    ASSERT_TRUE(step.change()) << step.what;
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }, 5s)) << step.what;
    EXPECT_TRUE(eventually(step.made, 5s)) << step.what << " was not made";
  }
  watch.value().reset();
}

// Of COM's shape: the program's own uses of the stack (listing, switching and capturing) each
// release every object before the apartment they were made in is left.
TEST_P(AudioStackContract, EveryObjectIsReleasedBeforeItsApartmentIsLeft) {
  const auto parts = rig->com_parts();
  const auto capture_parts = rig->com_capture_parts();
  if (!parts || !capture_parts) GTEST_SKIP() << rig->stack_name() << " is not of COM's shape";
  // Wraps the rig's own stack, and the program's audio system is then built on the ledger, so the
  // real code paths run with each object counted.
  auto ledger = std::make_shared<LedgerStack>(parts->stack);
  const platform::AudioBackend backend{
      windows_audio::make_stack_audio_system({ledger, parts->properties}), {}};
  ASSERT_TRUE(vexolin_lib::enumerate_outputs(backend));
  const auto id = list_outputs(backend).id_named("HDMI Monitor");
  ASSERT_TRUE(id);
  (void)vexolin_lib::switch_default_output(backend, *id);  // fails where switching is refused

  auto capture_ledger = std::make_shared<LedgerStack>(capture_parts->stack);
  const platform::AudioBackend capture_backend{
      windows_audio::make_stack_audio_system({capture_ledger, capture_parts->properties}),
      rig->capture_backend().pacer};
  auto shell = std::make_shared<FakeShell>();
  vexolin_lib::platform::App app(shell);
  register_states(shell->states());
  std::stop_source stop;
  // Ends the capture from another thread after 300 ms, since capture_attempt() runs on this one.
  // The join keeps stop alive until the stopper is done with it.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  (void)vexolin_lib::capture_attempt(app, capture_backend, 10ms, stop.get_token());
  stopper.join();
  shell->release_handlers();

  // The three are enumerate_outputs(), list_outputs() and the switch. The lower bounds keep the
  // last check from passing merely because no apartment was ever left.
  EXPECT_GE(ledger->apartments_left.load(), 3);
  EXPECT_GE(capture_ledger->apartments_left.load(), 1);
  EXPECT_EQ(ledger->left_with_objects.load() + capture_ledger->left_with_objects.load(), 0);
}

}  // namespace vexolin_test
