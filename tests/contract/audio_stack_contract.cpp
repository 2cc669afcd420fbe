// The clauses every audio stack meets, and the table of the known deviations of each.
#include "audio_stack_contract.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stop_token>
#include <thread>

#include "audio/apartment.hpp"
#include "audio/default_switch.hpp"
#include "audio/endpoint_names.hpp"
#include "audio/enumerate_outputs.hpp"
#include "base/unicode_text.hpp"
#include "fake_shell.hpp"
#include "spectrum/capture_worker.hpp"
#include "test_helpers.hpp"

namespace vexolin_test {

namespace platform = vexolin_lib::platform;
using namespace std::chrono_literals;

namespace {

// An entry takes effect when both strings match exactly: stack against the rig's stack_name(),
// clause against the test's name without its suffix. After a test is renamed, its old entry
// matches nothing and the clause runs again on that stack.
struct Deviation {
  const char* stack;
  const char* clause;
  const char* reason;
};

// Where a stack cannot meet a clause, and why. A clause missing here runs on every stack.
const Deviation kDeviations[] = {
    {"wine", "OutputsAddedAndRemovedShowInTheNextListing",
     "Wine lists its driver's endpoints once per process"},
    {"wine", "AVanishedOutputFailsTheNextCaptureCall",
     "Wine lists its driver's endpoints once per process: an output cannot vanish"},
    {"wine", "TheWatchReportsOutputsAndANewDefault", "Wine sends no endpoint change notifications"},
    {"wine", "ASwitchMakesTheOutputTheDefaultForEveryRole",
     "Wine registers no policy configuration class"},
    {"wine", "TheDefaultMovedFromOutsideIsListed",
     "Wine's default is an endpoint of its own, which nothing outside can move"},
};

// The table, printed once in every run of the suite.
class DeviationTable : public ::testing::Environment {
 public:
  void SetUp() override {
    std::printf("[ contract ] known deviations (stack, clause: reason):\n");
    for (const auto& deviation : kDeviations)
      std::printf("[ contract ]   %-10s %s: %s\n", deviation.stack, deviation.clause,
                  deviation.reason);
  }
};
// Registered while statics are initialised, so the environment is in place before the tests start.
// Googletest takes ownership of the object and deletes it.
const auto* const kTableShown = ::testing::AddGlobalTestEnvironment(new DeviationTable);

// The clause a test checks: the test's name without its instantiation's suffix.
std::string current_clause() {
  // A parameterised test is named clause, slash, suffix: "SomeClause/0" is cut to "SomeClause".
  // Without a slash find gives npos, and substr keeps the whole name.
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
  // ids and names run in parallel: names[i] belongs to ids[i], as one pass of the listing loop
  // appends to both.
  std::vector<std::string> ids;
  std::vector<std::string> names;  // as the program names them
  // Empty when the stack has no default or the default could not be read. Neither counts as a
  // failure of the pass.
  std::optional<std::string> default_id;
  std::string failure;  // empty when the pass succeeded
  // The first match wins when two outputs share a name, so tests that rely on it need names that
  // occur once.
  std::optional<std::string> id_named(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return ids[i];
    return std::nullopt;
  }
  int count_named(const std::string& name) const {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

// Built from a fresh Listing, so outputs gathered before the failing call are dropped: a failed
// listing has no ids, no names and no default.
Listing failed(std::string where) {
  Listing listing;
  listing.failure = std::move(where);
  return listing;
}

// Walks the stack's interface directly, so that the tests have something to hold the program's own
// listing against. The apartment is the first local and therefore the last destroyed: the
// enumerator, the collection and the devices are released before it is left, on the early returns
// too.
Listing list_outputs(const platform::AudioBackend& backend) {
  Listing listing;
  auto apartment = vexolin_lib::ApartmentScope::enter(*backend.stack);
  if (!apartment) return failed(apartment.error());
  auto enumerator = vexolin_lib::require_object(backend.stack->create_enumerator());
  if (!enumerator) return failed("create_enumerator: " + enumerator.error().message);
  auto collection = vexolin_lib::require_object(enumerator.value()->active_render_endpoints());
  if (!collection) return failed("active_render_endpoints: " + collection.error().message);
  auto count = collection.value()->count();
  if (!count) return failed("count: " + count.error().message);
  // item() counts from 0, while the display name is given the position counted from 1. One output
  // that fails makes the whole pass fail, so a listing that succeeded is complete.
  for (std::uint32_t i = 0; i < count.value(); ++i) {
    auto device = vexolin_lib::require_object(collection.value()->item(i));
    if (!device) return failed("item: " + device.error().message);
    auto id = device.value()->id();
    if (!id) return failed("id: " + id.error().message);
    listing.ids.push_back(utf8(id.value()));
    listing.names.push_back(
        vexolin_lib::endpoint_display_name(*backend.properties, listing.ids.back(), i + 1));
  }
  // Failures are swallowed here on purpose of the result: the caller sees an empty default_id and
  // decides whether a default was required.
  if (auto by_default = vexolin_lib::require_object(enumerator.value()->default_render_endpoint()))
    if (auto id = by_default.value()->id()) listing.default_id = utf8(id.value());
  return listing;
}

// The loudest sample of a packet, on a scale of 1: 32-bit float or 16-bit integer samples.
float packet_peak(const platform::CapturePacket& packet, const platform::MixFormat& format) {
  float peak = 0;
  // Samples are interleaved, so 480 frames of 2 channels are 960 samples. Widening frames first
  // makes the product a size_t one.
  const std::size_t samples = std::size_t{packet.frames} * format.channels;
  for (std::size_t i = 0; i < samples; ++i) {
    float sample = 0;
    if (format.bits_per_sample == 32) {
      // Copied byte by byte, as the packet's data need not be aligned for a float or an integer.
      std::memcpy(&sample, packet.data + i * 4, 4);
    } else {
      // Dividing by 32768 puts the full negative value -32768 at -1, and -16384 at -0.5, which
      // counts as a peak of 0.5.
      std::int16_t whole = 0;
      std::memcpy(&whole, packet.data + i * 2, 2);
      sample = static_cast<float>(whole) / 32768.0f;
    }
    peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

// packet_peak tells the two sample kinds apart by width alone, so a format must pass here first:
// 32-bit integers would otherwise be read as floats, and 64-bit floats as 16-bit integers.
bool readable_format(const platform::MixFormat& format) {
  return vexolin_lib::is_float_mix_format(format) ? format.bits_per_sample == 32
                                                  : format.bits_per_sample == 16;
}

// A started loopback capture of the default output, on this thread, in an apartment of its
// own that it leaves after releasing every object.
class Capture {
 public:
  // Errors end up in failure instead of being thrown, so a caller must find it empty before
  // touching client or capture, which may be null. entered_ is set after a successful enter, so
  // that the destructor leaves exactly what was entered.
  explicit Capture(const platform::AudioBackend& backend) : stack_(backend.stack) {
    if (auto entered = stack_->enter_apartment(); !entered) {
      failure = "enter_apartment: " + entered.error().message;
      return;
    }
    entered_ = true;
    failure = open();
  }
  // The order is the point. Members would be destroyed after this body, that is after
  // leave_apartment, so each object is released by hand first, from the capture client back to the
  // enumerator. The null checks and resets also cover an open() that stopped halfway.
  ~Capture() {
    capture.reset();
    if (client) (void)client->stop();
    client.reset();
    device_.reset();
    enumerator_.reset();
    if (entered_) stack_->leave_apartment();
  }
  Capture(const Capture&) = delete;

  // The loudest sample of what comes within `limit`, looked at until it passes `threshold`;
  // nothing when a call failed.
  std::optional<float> peak_within(std::chrono::milliseconds limit, float threshold) {
    // Returns early once the threshold is reached; otherwise the result is the loudest sample
    // heard by the deadline, possibly 0. A threshold above full scale, such as 2.0, therefore
    // turns the call into reading for the whole limit.
    float peak = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && peak < threshold) {
      // Whether the wait saw a packet or timed out makes no difference: the buffer is read either
      // way, and an empty read ends the inner loop.
      auto waited = capture->wait_for_packet(100ms);
      if (!waited) return std::nullopt;
      // The bound of 64 brings control back to the deadline and the threshold even if packets
      // arrive as fast as they are read.
      for (int packets = 0; packets < 64; ++packets) {
        auto packet = capture->get_buffer();
        if (!packet) return std::nullopt;
        const auto frames = packet.value().frames;
        // A packet flagged silent counts as silence whatever its bytes hold, so its data is not
        // looked at. The samples are read before release_buffer, which gives the data back to the
        // stream.
        if (frames > 0 && !(packet.value().flags & platform::kBufferFlagSilent))
          peak = std::max(peak, packet_peak(packet.value(), format));
        // An empty packet is released too, with 0 frames, before the loop ends, so that get_buffer
        // and release_buffer stay paired.
        if (!capture->release_buffer(frames)) return std::nullopt;
        if (frames == 0) break;
      }
    }
    return peak;
  }

  std::string failure;  // empty once the capture runs
  platform::MixFormat format;
  std::unique_ptr<platform::AudioClient> client;
  std::unique_ptr<platform::CaptureClient> capture;

 private:
  // Each object goes into its member as soon as it is made, so when a later step fails the
  // destructor still finds and releases the earlier ones. The returned text names the failing
  // call; empty text means success.
  std::string open() {
    auto enumerator = vexolin_lib::require_object(stack_->create_enumerator());
    if (!enumerator) return "create_enumerator: " + enumerator.error().message;
    enumerator_ = std::move(enumerator).value();
    auto device = vexolin_lib::require_object(enumerator_->default_render_endpoint());
    if (!device) return "default_render_endpoint: " + device.error().message;
    device_ = std::move(device).value();
    auto client_made = vexolin_lib::require_object(device_->activate_audio_client());
    if (!client_made) return "activate_audio_client: " + client_made.error().message;
    client = std::move(client_made).value();
    auto mix = client->mix_format();
    if (!mix) return "mix_format: " + mix.error().message;
    // The stream is initialised with this same format, so it also describes the packets that
    // packet_peak reads.
    format = mix.value();
    if (!readable_format(format)) return "a mix format of neither 32-bit float nor 16-bit samples";
    if (auto initialized = client->initialize_loopback(format, 100000); !initialized)
      return "initialize_loopback: " + initialized.error().message;
    auto capture_made = vexolin_lib::require_object(client->capture_client());
    if (!capture_made) return "capture_client: " + capture_made.error().message;
    capture = std::move(capture_made).value();
    // Starting comes last: an empty failure thus means that the capture client exists and the
    // stream is running.
    if (auto started = client->start(); !started) return "start: " + started.error().message;
    return {};
  }

  std::shared_ptr<platform::AudioStack> stack_;
  bool entered_ = false;
  std::unique_ptr<platform::DeviceEnumerator> enumerator_;
  std::unique_ptr<platform::Device> device_;
};

// --- A ledger of the objects a stack hands out, per thread, checked when an apartment is left.

thread_local int t_live_objects = 0;
// Apartments nest and belong to a thread, hence a depth per thread. Both counters are shared by
// every LedgerStack used on that thread, so an object from one ledger still held when another
// leaves its apartment shows up too.
thread_local int t_apartment_depth = 0;

// As a base of the wrappers it is destroyed after their inner_ member, so the count drops once the
// wrapped object is really gone. Copying is barred because a copy would be subtracted without
// having been added. An object must be destroyed on the thread that made it, or both threads'
// counts go wrong.
class Counted {
 public:
  Counted() { ++t_live_objects; }
  ~Counted() { --t_live_objects; }
  Counted(const Counted&) = delete;
};

// Errors and successful results that hold no object pass through unchanged, so the program meets
// the same answers as without the ledger, and no null is counted as a live object.
template <class T, class Wrapper>
platform::AudioResult<std::unique_ptr<T>> wrap(platform::AudioResult<std::unique_ptr<T>> made) {
  if (!made || !made.value()) return made;
  return std::unique_ptr<T>(std::make_unique<Wrapper>(std::move(made).value()));
}

// The wrappers forward calls and results as they are; a method that hands out a further object
// wraps that as well. The count thus follows the chain from enumerator to collection, device,
// audio client and this capture client.
class LedgerCapture : public platform::CaptureClient, Counted {
 public:
  explicit LedgerCapture(std::unique_ptr<platform::CaptureClient> inner)
      : inner_(std::move(inner)) {}
  platform::AudioResult<std::uint32_t> next_packet_size() override {
    return inner_->next_packet_size();
  }
  platform::AudioResult<platform::CapturePacket> get_buffer() override {
    return inner_->get_buffer();
  }
  platform::AudioResult<void> release_buffer(std::uint32_t frames) override {
    return inner_->release_buffer(frames);
  }
  platform::AudioResult<bool> wait_for_packet(std::chrono::milliseconds timeout) override {
    return inner_->wait_for_packet(timeout);
  }
  void interrupt() override { inner_->interrupt(); }
  bool set_read_period(std::chrono::milliseconds period) override {
    return inner_->set_read_period(period);
  }

 private:
  std::unique_ptr<platform::CaptureClient> inner_;
};

class LedgerClient : public platform::AudioClient, Counted {
 public:
  explicit LedgerClient(std::unique_ptr<platform::AudioClient> inner) : inner_(std::move(inner)) {}
  platform::AudioResult<platform::MixFormat> mix_format() override { return inner_->mix_format(); }
  platform::AudioResult<void> initialize_loopback(const platform::MixFormat& format,
                                                  std::int64_t duration) override {
    return inner_->initialize_loopback(format, duration);
  }
  platform::AudioResult<std::unique_ptr<platform::CaptureClient>> capture_client() override {
    // Without wrapping here, a capture client kept past its apartment would escape the count,
    // although the audio client that made it is counted.
    return wrap<platform::CaptureClient, LedgerCapture>(inner_->capture_client());
  }
  platform::AudioResult<void> start() override { return inner_->start(); }
  platform::AudioResult<void> stop() override { return inner_->stop(); }

 private:
  std::unique_ptr<platform::AudioClient> inner_;
};

class LedgerDevice : public platform::Device, Counted {
 public:
  explicit LedgerDevice(std::unique_ptr<platform::Device> inner) : inner_(std::move(inner)) {}
  platform::AudioResult<std::u16string> id() override { return inner_->id(); }
  platform::AudioResult<std::unique_ptr<platform::AudioClient>> activate_audio_client() override {
    return wrap<platform::AudioClient, LedgerClient>(inner_->activate_audio_client());
  }

 private:
  std::unique_ptr<platform::Device> inner_;
};

class LedgerCollection : public platform::DeviceCollection, Counted {
 public:
  explicit LedgerCollection(std::unique_ptr<platform::DeviceCollection> inner)
      : inner_(std::move(inner)) {}
  platform::AudioResult<std::uint32_t> count() override { return inner_->count(); }
  platform::AudioResult<std::unique_ptr<platform::Device>> item(std::uint32_t index) override {
    return wrap<platform::Device, LedgerDevice>(inner_->item(index));
  }

 private:
  std::unique_ptr<platform::DeviceCollection> inner_;
};

class LedgerEnumerator : public platform::DeviceEnumerator, Counted {
 public:
  explicit LedgerEnumerator(std::unique_ptr<platform::DeviceEnumerator> inner)
      : inner_(std::move(inner)) {}
  platform::AudioResult<std::unique_ptr<platform::Device>> default_render_endpoint() override {
    return wrap<platform::Device, LedgerDevice>(inner_->default_render_endpoint());
  }
  platform::AudioResult<std::unique_ptr<platform::DeviceCollection>> active_render_endpoints()
      override {
    return wrap<platform::DeviceCollection, LedgerCollection>(inner_->active_render_endpoints());
  }

 private:
  std::unique_ptr<platform::DeviceEnumerator> inner_;
};

class LedgerPolicy : public platform::PolicyConfig, Counted {
 public:
  explicit LedgerPolicy(std::unique_ptr<platform::PolicyConfig> inner) : inner_(std::move(inner)) {}
  platform::AudioResult<void> set_default_endpoint(std::u16string_view id,
                                                   platform::Role role) override {
    return inner_->set_default_endpoint(id, role);
  }

 private:
  std::unique_ptr<platform::PolicyConfig> inner_;
};

// The stack as it is, with every object it hands out counted on its thread: an apartment left
// while the thread still holds one is recorded.
class LedgerStack : public platform::AudioStack {
 public:
  explicit LedgerStack(std::shared_ptr<platform::AudioStack> inner) : inner_(std::move(inner)) {}
  platform::AudioResult<std::uint32_t> enter_apartment() override {
    auto entered = inner_->enter_apartment();
    // A failed enter adds no depth, in step with callers that leave only what they entered.
    if (entered) ++t_apartment_depth;
    return entered;
  }
  void leave_apartment() override {
    // Only the outermost leave is checked: from depth 2 to 1 nothing is recorded, from 1 to 0 the
    // live objects must be 0. The check comes before the inner stack leaves, and a leave with
    // several objects still held counts once.
    if (--t_apartment_depth == 0) {
      ++apartments_left;
      if (t_live_objects != 0) ++left_with_objects;
    }
    inner_->leave_apartment();
  }
  platform::AudioResult<std::unique_ptr<platform::DeviceEnumerator>> create_enumerator() override {
    return wrap<platform::DeviceEnumerator, LedgerEnumerator>(inner_->create_enumerator());
  }
  platform::AudioResult<std::unique_ptr<platform::PolicyConfig>> create_policy_config() override {
    return wrap<platform::PolicyConfig, LedgerPolicy>(inner_->create_policy_config());
  }
  platform::AudioResult<std::unique_ptr<platform::EndpointWatch>> watch_endpoints(
      platform::EndpointChangeHandler handler) override {
    // The watch is handed on unwrapped, so it is not part of the ledger.
    return inner_->watch_endpoints(std::move(handler));
  }

  // Atomic, unlike the thread-local counters, because these totals gather the leaves of whichever
  // threads use the stack and are read by the test.
  std::atomic<int> apartments_left{0};
  std::atomic<int> left_with_objects{0};

 private:
  std::shared_ptr<platform::AudioStack> inner_;
};

}  // namespace

void AudioStackContract::SetUp() {
  (void)kTableShown;
  // The rig is made before the deviations are looked up, since the stack's name comes from it. A
  // stack that cannot be set up therefore fails even the clauses it would have skipped.
  rig = GetParam().make();
  ASSERT_NE(rig, nullptr) << "the stack could not be set up";
  const auto clause = current_clause();
  for (const auto& deviation : kDeviations)
    if (rig->stack_name() == deviation.stack && clause == deviation.clause)
      GTEST_SKIP() << rig->stack_name() << " deviates: " << deviation.reason;
}

void AudioStackContract::TearDown() {
  // TearDown also runs after SetUp failed or skipped, so the rig may be null.
  if (rig) rig->stop_tone();
  rig.reset();
}

// Every active output once, in an order that holds from one listing to the next, each with an
// identifier of its own whose endpoint key follows the last dot; at most one default.
TEST_P(AudioStackContract, EveryOutputIsListedOnceWithItsOwnIdAndOneDefault) {
  const auto first = list_outputs(rig->backend());
  ASSERT_EQ(first.failure, "");
  // Outputs beyond the rig's own are tolerated here; the rig's must appear exactly once.
  for (const auto& name : kRigOutputs) EXPECT_EQ(first.count_named(name), 1) << name;
  // The set drops duplicates: three ids with two alike leave a set of two, and the sizes differ.
  std::set<std::string> unique(first.ids.begin(), first.ids.end());
  EXPECT_EQ(unique.size(), first.ids.size()) << "identifiers are unique";
  for (const auto& id : first.ids) {
    const auto dot = id.rfind('.');
    // This must stop the test: npos is greater than 0 and npos + 1 wraps to 0, so an id without a
    // dot would pass both checks below. With "x.y" the dot is at 1 and 2 < 3 holds; with "x." the
    // key is empty and 2 < 2 fails.
    ASSERT_NE(dot, std::string::npos) << id;
    EXPECT_GT(dot, 0u) << id;
    EXPECT_LT(dot + 1, id.size()) << "an endpoint key after the last dot: " << id;
  }
  ASSERT_TRUE(first.default_id) << "the rig starts with a default";
  EXPECT_EQ(std::count(first.ids.begin(), first.ids.end(), *first.default_id), 1)
      << "the default is one of the listed outputs";

  // A failure of the second pass needs no check of its own, as its empty ids would differ from the
  // first pass's.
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
  // Equal sizes are required before the loop indexes both lists with the same i. Comparing by
  // position also demands the same order.
  ASSERT_EQ(devices.value().size(), listing.ids.size());
  for (std::size_t i = 0; i < listing.ids.size(); ++i) {
    EXPECT_EQ(devices.value()[i].id, listing.ids[i]);
    EXPECT_EQ(devices.value()[i].name, listing.names[i]);
    // With no default listed the comparison is false for each id, so the program may then mark no
    // output as default.
    EXPECT_EQ(devices.value()[i].is_default, listing.ids[i] == listing.default_id);
  }
}

// The friendly-name value of an output is a string value: the stored text, UTF-16, with its
// terminating NUL.
TEST_P(AudioStackContract, TheFriendlyNameReadsBackAsAStringValue) {
  const auto listing = list_outputs(rig->backend());
  ASSERT_EQ(listing.failure, "");
  // As the program reads names: inside the stack's apartment.
  auto apartment = vexolin_lib::ApartmentScope::enter(*rig->backend().stack);
  ASSERT_TRUE(apartment) << apartment.error();
  for (const auto& name : kRigOutputs) {
    const auto id = listing.id_named(name);
    ASSERT_TRUE(id) << name;
    // The key is named by what follows the id's last dot: "x.y" is opened with "y".
    auto key = rig->backend().properties->open(*id, id->substr(id->rfind('.') + 1));
    ASSERT_NE(key, nullptr) << *id;
    std::vector<std::uint8_t> buffer(4096);
    const auto value = key->query(vexolin_lib::kFriendlyNameValue, buffer);
    ASSERT_EQ(value.status, platform::ValueQuery::Status::ok) << name;
    EXPECT_EQ(value.type, platform::ValueType::sz) << name;
    // An even size means that size / 2 units hold exactly the bytes copied below. "Dock" with its
    // NUL is 5 units, 10 bytes.
    ASSERT_EQ(value.size % 2, 0u) << name;
    std::u16string text(value.size / 2, u'\0');
    std::memcpy(text.data(), buffer.data(), value.size);
    // back() and pop_back() are undefined on an empty string, so this check has to end the test.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\0') << "terminated";
    // One terminator is taken off; a second NUL would stay in the text and fail the comparison.
    text.pop_back();
    EXPECT_EQ(utf8(text), name);
  }
}

TEST_P(AudioStackContract, OutputsAddedAndRemovedShowInTheNextListing) {
  ASSERT_TRUE(rig->add_output("Dock"));
  const auto added = list_outputs(rig->backend());
  ASSERT_EQ(added.failure, "");
  EXPECT_EQ(added.count_named("Dock"), 1);
  // Stricter than the first clause: the rig's outputs and the new one must be the whole list, so
  // an output from elsewhere on the machine fails this.
  EXPECT_EQ(added.ids.size(), kRigOutputs.size() + 1);

  ASSERT_TRUE(rig->remove_output("Dock"));
  const auto removed = list_outputs(rig->backend());
  // A failed listing also counts zero, but the size check below then catches it.
  EXPECT_EQ(removed.count_named("Dock"), 0);
  EXPECT_EQ(removed.ids.size(), kRigOutputs.size());
}

TEST_P(AudioStackContract, TheDefaultMovedFromOutsideIsListed) {
  ASSERT_TRUE(rig->set_default_from_outside("USB Headset"));
  const auto listing = list_outputs(rig->backend());
  ASSERT_EQ(listing.failure, "");
  EXPECT_EQ(listing.default_id, listing.id_named("USB Headset"));
}

// The switch as the program makes it: every role, and the output is then the default that
// the stack lists and that its own tools show.
TEST_P(AudioStackContract, ASwitchMakesTheOutputTheDefaultForEveryRole) {
  const auto id = list_outputs(rig->backend()).id_named("HDMI Monitor");
  ASSERT_TRUE(id);
  {
    // The block closes before the next listing: the policy object, declared later, is released
    // first, then the apartment is left.
    auto apartment = vexolin_lib::ApartmentScope::enter(*rig->backend().stack);
    ASSERT_TRUE(apartment) << apartment.error();
    auto policy = vexolin_lib::require_object(rig->backend().stack->create_policy_config());
    ASSERT_TRUE(policy) << policy.error().message;
    for (auto role :
         {platform::Role::console, platform::Role::multimedia, platform::Role::communications}) {
      // Checked without stopping, so one refused role does not hide the others. The text after the
      // check is built only on failure, so error() is not read from a result that succeeded.
      auto set = policy.value()->set_default_endpoint(vexolin_lib::utf8_to_utf16(*id), role);
      EXPECT_TRUE(set) << "role " << static_cast<int>(role) << ": " << set.error().message;
    }
  }
  EXPECT_EQ(list_outputs(rig->backend()).default_id, id);
  EXPECT_EQ(rig->default_from_outside(), "HDMI Monitor");
}

// A switch to an output that does not exist fails with the stack's error and moves nothing.
TEST_P(AudioStackContract, ASwitchToAnUnknownIdFailsAndChangesNothing) {
  const auto before = list_outputs(rig->backend());
  ASSERT_EQ(before.failure, "");
  // The default is noted from both sides, the stack's listing and the rig's outside view, since a
  // failed switch could disturb either.
  const auto outside_before = rig->default_from_outside();
  const auto failure = vexolin_lib::switch_default_output(rig->backend(), utf8(rig->unknown_id()));
  ASSERT_FALSE(failure);
  EXPECT_FALSE(failure.error().empty());
  std::printf("[ contract ] %s: a switch to an unknown id answers \"%s\"\n",
              rig->stack_name().c_str(), failure.error().c_str());
  EXPECT_EQ(list_outputs(rig->backend()).default_id, before.default_id);
  EXPECT_EQ(rig->default_from_outside(), outside_before);
}

TEST_P(AudioStackContract, AToneOnTheDefaultOutputGivesAudiblePackets) {
  // The tone goes to the rig's first output while the capture opens the default one, so this
  // relies on the rig starting with that output as its default.
  ASSERT_TRUE(rig->play_tone(kRigOutputs[0]));
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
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
  // A failed call gives nothing, which value_or turns into 0, so failure and silence both end the
  // test here.
  ASSERT_GE(capture.peak_within(10s, 0.1f).value_or(0), 0.1f);
  if (!capture.capture->set_read_period(vexolin_lib::kSilencePacketPeriod))
    GTEST_SKIP() << "the stream keeps its own rhythm";
  // What was asked before the change is read away first.
  ASSERT_TRUE(capture.peak_within(500ms, 2.0f));
  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 2s) {
    auto waited = capture.capture->wait_for_packet(100ms);
    ASSERT_TRUE(waited) << waited.error().message;
    for (int packets = 0; packets < 64; ++packets) {
      auto packet = capture.capture->get_buffer();
      ASSERT_TRUE(packet) << packet.error().message;
      frames += packet.value().frames;
      // Released with exactly the number of frames the packet reported, empty packets included.
      ASSERT_TRUE(capture.capture->release_buffer(packet.value().frames));
      if (packet.value().frames == 0) break;
    }
  }
  // At 48000 frames a second, 96000 frames are 2 seconds of sound. Elapsed time is taken after the
  // loop, because the last wait may run past the 2 seconds; 2 seconds elapsed ask for at least 1
  // second read.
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
  // Real sound must have been read first, so that there is an earlier packet which a wrong read
  // could repeat.
  ASSERT_GE(capture.peak_within(10s, 0.1f).value_or(0), 0.1f);
  rig->stop_tone();
  ASSERT_TRUE(rig->suspend_output(kRigOutputs[0]));
  // What was on its way is read first.
  bool drained = false;
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       !drained && std::chrono::steady_clock::now() < end;) {
    auto packet = capture.capture->get_buffer();
    ASSERT_TRUE(packet) << packet.error().message;
    ASSERT_TRUE(capture.capture->release_buffer(packet.value().frames));
    // One empty read does not prove the stream dry. It counts as drained when nothing is pending
    // after the pause either; otherwise reading goes on until the 5 seconds are over.
    if (packet.value().frames == 0) {
      std::this_thread::sleep_for(300ms);  // longer than any fragment still under way
      auto size = capture.capture->next_packet_size();
      ASSERT_TRUE(size);
      drained = size.value() == 0;
    }
  }
  ASSERT_TRUE(drained) << "packets kept coming from a suspended output";
  for (int read = 0; read < 20; ++read) {
    auto packet = capture.capture->get_buffer();
    ASSERT_TRUE(packet) << packet.error().message;
    EXPECT_EQ(packet.value().frames, 0u) << "read " << read;
    ASSERT_TRUE(capture.capture->release_buffer(packet.value().frames));
    std::this_thread::sleep_for(10ms);
  }
}

TEST_P(AudioStackContract, AVanishedOutputFailsTheNextCaptureCall) {
  Capture capture(rig->capture_backend());
  ASSERT_EQ(capture.failure, "");
  ASSERT_TRUE(rig->remove_output(kRigOutputs[0]));
  // Which call notices the loss is left to the stack: one failure among the four is enough. Each
  // poll that gets a buffer also releases it, so the polling itself does not break the pairing.
  EXPECT_TRUE(eventually(
      [&] {
        auto waited = capture.capture->wait_for_packet(20ms);
        if (!waited) return true;
        auto size = capture.capture->next_packet_size();
        if (!size) return true;
        auto packet = capture.capture->get_buffer();
        if (!packet) return true;
        return !capture.capture->release_buffer(packet.value().frames);
      },
      5s))
      << "every call still succeeds on a stream whose output is gone";
}

TEST_P(AudioStackContract, TheWatchReportsOutputsAndANewDefault) {
  std::atomic<int> changes{0};
  // The handler writes to changes by reference and may run on another thread, hence the atomic.
  // The watch is declared after the counter, so it is destroyed first even when an assertion
  // returns early.
  auto watch = rig->backend().stack->watch_endpoints([&](platform::EndpointChange change) {
    if (change == platform::EndpointChange::changed) ++changes;
  });
  ASSERT_TRUE(watch) << watch.error().message;
  std::this_thread::sleep_for(200ms);  // a watch may report once when it starts
  struct Step {
    const char* what;
    std::function<bool()> change;
  };
  // The order matters: "Dock" has to be added before it can be removed.
  const Step steps[] = {
      {"an added output", [&] { return rig->add_output("Dock"); }},
      {"a removed output", [&] { return rig->remove_output("Dock"); }},
      {"a new default", [&] { return rig->set_default_from_outside("HDMI Monitor"); }},
  };
  for (const auto& step : steps) {
    // Read before the change is made, so a report that arrives while the change is still running
    // counts. Several reports for one change are fine.
    const int before = changes.load();
    ASSERT_TRUE(step.change()) << step.what;
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }, 5s)) << step.what;
  }
  watch.value().reset();
}

// The program's own uses of the stack: listing, switching and capturing each release every
// object before the apartment they were made in is left.
TEST_P(AudioStackContract, EveryObjectIsReleasedBeforeItsApartmentIsLeft) {
  auto ledger = std::make_shared<LedgerStack>(rig->backend().stack);
  // A copy of the backend with its stack exchanged: names are still read through the rig's own
  // properties, while calls to the stack pass through the ledger.
  platform::AudioBackend backend = rig->backend();
  backend.stack = ledger;
  ASSERT_TRUE(vexolin_lib::enumerate_outputs(backend));
  const auto id = list_outputs(backend).id_named("HDMI Monitor");
  ASSERT_TRUE(id);
  (void)vexolin_lib::switch_default_output(backend, *id);  // fails where switching is refused

  auto capture_ledger = std::make_shared<LedgerStack>(rig->capture_backend().stack);
  platform::AudioBackend capture_backend = rig->capture_backend();
  capture_backend.stack = capture_ledger;
  auto shell = std::make_shared<FakeShell>();
  vexolin_lib::platform::App app(shell);
  register_states(shell->states());
  std::stop_source stop;
  // capture_attempt runs on the test's own thread, so another thread has to ask it to stop. It
  // holds stop by reference and is joined before stop goes out of scope.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  (void)vexolin_lib::capture_attempt(app, capture_backend, 10ms, stop.get_token());
  stopper.join();
  shell->release_handlers();

  // Listing by the program, listing by the test and the switch make three apartments. The lower
  // bounds keep the last check from passing merely because nothing went through the ledgers.
  EXPECT_GE(ledger->apartments_left.load(), 3);
  EXPECT_GE(capture_ledger->apartments_left.load(), 1);
  EXPECT_EQ(ledger->left_with_objects.load() + capture_ledger->left_with_objects.load(), 0);
}

}  // namespace vexolin_test
