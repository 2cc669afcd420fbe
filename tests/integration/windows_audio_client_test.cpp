// How the Windows audio stack opens and reads a loopback stream, against an endpoint, client and
// capture client of our own that stand where the system's stand and do as each test scripts:
// the arguments of every Initialize, a failed one followed by a fresh client, and the packets
// that a stream's event announces or fails to announce.
#include <windows.h>

#include <audioclient.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "com_counted.hpp"
#include "platform/windows/audio/algorithms/packet_waiter.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using namespace vexolin_lib::platform::windows_backend;
using vexolin_lib::platform::windows_audio::kMissedPacketsBeforeLooking;
using vexolin_lib::platform::windows_audio::PacketWaiter;

using vexolin_test::Counted;

struct InitializeCall {
  int client;  // which activation of the endpoint made the client, from 1
  DWORD flags;
  REFERENCE_TIME buffer_duration;
  REFERENCE_TIME periodicity;
};

// What the doubles saw, and what they are to answer.
struct Script {
  std::vector<InitializeCall> initialize_calls;
  HRESULT event_initialize_result = S_OK;   // for an Initialize that asks for the event
  HRESULT second_initialize_result = S_OK;  // for any Initialize on a client that had one
  int activations = 0;
  HANDLE packet_event = nullptr;
  std::deque<UINT32> packet_sizes;  // GetNextPacketSize's answers in turn; then 0
  int size_calls = 0;
};

class ScriptedCaptureClient : public Counted<IAudioCaptureClient> {
 public:
  explicit ScriptedCaptureClient(Script& script) : script_(script) {}
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE**, UINT32*, DWORD*, UINT64*, UINT64*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    ++script_.size_calls;
    *frames = 0;
    if (!script_.packet_sizes.empty()) {
      *frames = script_.packet_sizes.front();
      script_.packet_sizes.pop_front();
    }
    return S_OK;
  }

 private:
  Script& script_;
};

class ScriptedAudioClient : public Counted<IAudioClient> {
 public:
  ScriptedAudioClient(Script& script, int number) : script_(script), number_(number) {}
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX*,
                                       LPCGUID) override {
    script_.initialize_calls.push_back({number_, flags, duration, periodicity});
    if (initialized_once_) return script_.second_initialize_result;
    initialized_once_ = true;
    if (flags & kEventStreamFlag) return script_.event_initialize_result;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                              WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    auto* mix = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    *mix = WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
    *format = mix;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    script_.packet_event = event;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
    if (iid != __uuidof(IAudioCaptureClient)) return E_NOINTERFACE;
    *service = static_cast<IAudioCaptureClient*>(new ScriptedCaptureClient(script_));
    return S_OK;
  }

 private:
  Script& script_;
  int number_;
  bool initialized_once_ = false;
};

class ScriptedEndpoint : public Counted<IMMDevice> {
 public:
  explicit ScriptedEndpoint(Script& script) : script_(script) {}
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (iid != __uuidof(IAudioClient)) return E_NOINTERFACE;
    *object = static_cast<IAudioClient*>(new ScriptedAudioClient(script_, ++script_.activations));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }

 private:
  Script& script_;
};

constexpr HRESULT kInvalidArgument = E_INVALIDARG;
constexpr HRESULT kAlreadyInitialized =
    static_cast<HRESULT>(0x88890002);  // AUDCLNT_E_ALREADY_INITIALIZED

class WindowsLoopback : public ::testing::Test {
 protected:
  std::unique_ptr<vexolin_lib::platform::windows_audio::AudioClient> client() {
    auto device = adopt_endpoint(new ScriptedEndpoint(script), EndpointFlow::render);
    auto made = device->activate_audio_client();
    EXPECT_TRUE(made);
    return made ? std::move(made.value()) : nullptr;
  }
  Script script;
};

// In event mode a shared stream is given neither a buffer duration nor a period; the plain
// stream a refused event asks for gets its duration, on a client that had no Initialize yet.
TEST_F(WindowsLoopback, InitializeAsksAsDocumentedAndRetriesOnAFreshClient) {
  {
    auto audio = client();
    auto format = audio->mix_format();
    ASSERT_TRUE(format);
    ASSERT_TRUE(audio->initialize_loopback(format.value(), 100000));
    ASSERT_EQ(script.initialize_calls.size(), 1u);
    const InitializeCall call = script.initialize_calls[0];
    EXPECT_EQ(call.flags, kLoopbackStreamFlag | kEventStreamFlag);
    EXPECT_EQ(call.buffer_duration, 0);
    EXPECT_EQ(call.periodicity, 0);
    EXPECT_NE(script.packet_event, nullptr) << "the stream's event was handed over";
  }
  script = Script{};
  script.event_initialize_result = kInvalidArgument;
  // A client that failed once would refuse the retry, as the documentation warns.
  script.second_initialize_result = kAlreadyInitialized;
  {
    auto audio = client();
    auto format = audio->mix_format();
    ASSERT_TRUE(format);
    ASSERT_TRUE(audio->initialize_loopback(format.value(), 100000));
    ASSERT_EQ(script.initialize_calls.size(), 2u);
    EXPECT_EQ(script.initialize_calls[0].client, 1);
    const InitializeCall retry = script.initialize_calls[1];
    EXPECT_EQ(retry.client, 2) << "the plain stream is asked of a new client";
    EXPECT_EQ(retry.flags, kLoopbackStreamFlag);
    EXPECT_EQ(retry.buffer_duration, 100000);
    EXPECT_EQ(script.activations, 2);
    EXPECT_EQ(script.packet_event, nullptr);
  }
}

// How many times a 100 ms wait with nothing to read looks at the stream: twice while the stream's
// event is trusted, every few milliseconds once it is not.
int looks_in_an_empty_wait(PacketWaiter& waiter, Script& script) {
  const int before = script.size_calls;
  auto ready = waiter.wait_for_packet(100ms);
  EXPECT_TRUE(ready && !ready.value());
  return script.size_calls - before;
}

// A packet that lands just as a wait on the event runs out is no reason to stop trusting the
// event; only several such waits in a row are.
TEST_F(WindowsLoopback, OnlyMissedPacketsInARowTurnTheReaderToLooking) {
  auto audio = client();
  auto format = audio->mix_format();
  ASSERT_TRUE(format);
  ASSERT_TRUE(audio->initialize_loopback(format.value(), 100000));
  auto capture = audio->capture_client();
  ASSERT_TRUE(capture);
  auto wakeups = audio->stream_wakeups();
  ASSERT_TRUE(wakeups);
  ASSERT_TRUE(wakeups.value()->signals_packets());
  PacketWaiter waiter(*capture.value(), *wakeups.value());
  // One wait that missed its packet.
  const auto miss = [&] {
    script.packet_sizes = {0, 480};  // nothing when the wait begins, a packet when it ends
    auto ready = waiter.wait_for_packet(20ms);
    ASSERT_TRUE(ready && ready.value());
  };
  for (int round = 0; round < 2; ++round) {
    for (int missed = 1; missed < kMissedPacketsBeforeLooking; ++missed) miss();
    EXPECT_EQ(looks_in_an_empty_wait(waiter, script), 2) << "the event is trusted";
    // A packet the event announced.
    script.packet_sizes = {0, 480};
    SetEvent(script.packet_event);
    auto announced = waiter.wait_for_packet(1000ms);
    ASSERT_TRUE(announced && announced.value());
  }
  for (int missed = 0; missed < kMissedPacketsBeforeLooking; ++missed) miss();
  EXPECT_GT(looks_in_an_empty_wait(waiter, script), 5) << "now it looks now and then";
}

}  // namespace
}  // namespace vexolin_test
