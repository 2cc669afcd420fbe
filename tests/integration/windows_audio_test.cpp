// The core's enumeration, naming, switching and capture on the Windows audio stack, as a
// Windows program under Wine, whose audio driver talks to a private PulseAudio server with the
// sinks "Speakers", "HDMI Monitor" and "USB Headset" (tests/session/with-pulse).
#include <audioclient.h>
#include <oleauto.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "fake_shell.hpp"
#include "host_command.hpp"
#include "monitor_capture_stack.hpp"
#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_error.hpp"
#include "platform/windows/audio/policy_config.hpp"
#include "platform/windows/audio/precise_pacer.hpp"
#include "platform/windows/audio/registry_property_store.hpp"
#include "platform/windows/system/windows_text.hpp"
#include "policy_double.hpp"
#include "spectrum/capture_worker.hpp"
#include "spectrum/spectrum_analyzer.hpp"
#include "spectrum/spectrum_state.hpp"
#include "test_helpers.hpp"
#include "windows_defaults.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::AudioCache;
using vexolin_lib::CaptureGen;
using vexolin_lib::SpectrumState;
using vexolin_lib::platform::make_audio_backend;
using vexolin_lib::platform::OutputChange;
using vexolin_lib::platform::windows_audio::AudioStack;
using vexolin_lib::platform::windows_audio::Device;
using vexolin_lib::platform::windows_audio::DeviceEnumerator;
using namespace vexolin_lib::platform::windows_backend;

class WindowsAudio : public ::testing::Test {
 protected:
  WindowsAudio() { h.backend = make_audio_backend(); }
  std::vector<float> levels() { return **h.app.state<SpectrumState>()->levels.lock(); }
  // The product's audio over `stack` and the registry's store, as the program makes it.
  vexolin_lib::platform::AudioBackend over(std::shared_ptr<AudioStack> stack) {
    return {vexolin_lib::platform::windows_audio::make_stack_audio_system(
                {std::move(stack), parts.properties}),
            h.backend.pacer};
  }

  Harness h;
  // The stack of COM's shape that the program's backend runs over.
  const vexolin_lib::platform::windows_audio::StackParts parts{make_com_audio_stack(),
                                                               make_registry_property_store()};
};

// Registry values as a user's system may hold them, under an endpoint key of the test's own.
TEST(WindowsEndpointNames, RegistryValuesDecodeAsStored) {
  constexpr wchar_t kFirst[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},14";
  constexpr wchar_t kSecond[] = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
  constexpr wchar_t kDescription[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
  struct Value {
    const wchar_t* name;
    DWORD type;
    std::wstring data;  // for REG_DWORD, the number in the first unit
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::string expected;
  };
  const std::wstring long_name(3000, L'x');  // more than the first 2048-byte buffer holds
  const std::vector<Case> cases = {
      {"blanks around the name", {{kFirst, REG_SZ, L" \tDesk Speakers\u3000 "}}, "Desk Speakers"},
      {"a blank first name, a second one",
       {{kFirst, REG_SZ, L"   "}, {kSecond, REG_SZ, L" Second Name "}},
       "Second Name"},
      {"two strings",
       {{kFirst, REG_MULTI_SZ, std::wstring(L"Line A\0Line B\0\0", 15)}},
       "Line A\nLine B"},
      {"a number under the first name",
       {{kFirst, REG_DWORD, std::wstring(1, L'\x7')}, {kSecond, REG_SZ, L"By Description"}},
       "By Description"},
      {"not expanded", {{kFirst, REG_EXPAND_SZ, L"%SystemRoot%"}}, "%SystemRoot%"},
      {"longer than the first buffer", {{kFirst, REG_SZ, long_name}}, std::string(3000, 'x')},
      {"no name at all", {}, ""},
      // Laid out as Wine lays it out: the whole friendly name beside the adapter's.
      {"Wine's layout",
       {{kFirst, REG_SZ, L"Speakers"}, {kSecond, REG_SZ, L"PulseAudio"}},
       "Speakers"},
      // Laid out as many real machines lay it out: no friendly name, the endpoint's
      // description and its adapter's name.
      {"a real machine's layout",
       {{kDescription, REG_SZ, L"Speakers"}, {kSecond, REG_SZ, L"Realtek(R) Audio"}},
       "Speakers (Realtek(R) Audio)"},
      {"a real machine's display output",
       {{kDescription, REG_SZ, L"LG ULTRAGEAR"},
        {kSecond, REG_SZ, L"NVIDIA High Definition Audio"}},
       "LG ULTRAGEAR (NVIDIA High Definition Audio)"},
      {"the description alone", {{kDescription, REG_SZ, L" Headphones "}}, "Headphones"},
  };
  auto store = make_registry_property_store();
  const std::wstring render =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
  int number = 0;
  for (const auto& c : cases) {
    const std::string key = "{vexolin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(++number) + "}";
    HKEY properties = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (render + to_wide(key) + L"\\Properties").c_str(),
                              0, nullptr, 0, KEY_WRITE, nullptr, &properties, nullptr),
              ERROR_SUCCESS);
    for (const auto& value : c.values) {
      if (value.type == REG_DWORD) {
        const DWORD number_value = value.data[0];
        RegSetValueExW(properties, value.name, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&number_value), sizeof number_value);
      } else {
        const std::wstring data = value.data + L'\0';
        RegSetValueExW(properties, value.name, 0, value.type,
                       reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
      }
    }
    RegCloseKey(properties);
    EXPECT_EQ(vexolin_lib::platform::windows_audio::endpoint_name(*store, "{0.0.0.00000000}." + key)
                  .value_or(""),
              c.expected)
        << c.what;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (render + to_wide(key)).c_str());
  }
  EXPECT_EQ(vexolin_lib::platform::windows_audio::endpoint_name(*store, "no dot here"),
            std::nullopt);
}

// A change of any value a name is made of reports a change; other properties do not.
TEST(WindowsEndpointNames, ChangesOfTheNamesValuesAreReported) {
  constexpr GUID kEndpoint = {
      0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
  constexpr GUID kAdapter = {
      0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}};
  const std::pair<PROPERTYKEY, bool> cases[] = {
      {{kEndpoint, 14}, true}, {{kEndpoint, 2}, true}, {{kAdapter, 6}, true},
      {{kEndpoint, 3}, false}, {{kAdapter, 2}, false}, {{GUID{}, 14}, false},
  };
  for (const auto& [key, reported] : cases) EXPECT_EQ(names_an_endpoint(key), reported) << key.pid;
}

// The capture poll's pacer keeps its period wait after wait (a plain sleep would end on the
// system's tick), and a stop ends a wait at once.
TEST(WindowsPacer, KeepsThePeriodAndAStopEndsAWait) {
  auto pacer = make_precise_pacer(10ms);
  std::stop_source running;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pacer->wait(running.get_token()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 195ms) << "never shorter than the period";

  auto slow = make_precise_pacer(1h);
  std::stop_source stopping;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stopping.request_stop();
  });
  EXPECT_FALSE(slow->wait(stopping.get_token())) << "woken by the stop, an hour early";
  stopper.join();
  EXPECT_FALSE(slow->wait(stopping.get_token())) << "and returns at once once stopped";
}

// An object of our own behind the declared interface: a call through the thirteenth slot of its
// table of virtual methods (IUnknown's three counted) reaches SetDefaultEndpoint.
// An object of an interface that does or does not vouch for the thread's error information.
class ErrorReporting : public ISupportErrorInfo {
 public:
  explicit ErrorReporting(bool vouches) : vouches_(vouches) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return vouches_ && IsEqualIID(iid, __uuidof(IAudioClient)) ? S_OK : S_FALSE;
  }

 private:
  bool vouches_;
  ULONG references_ = 1;
};

void leave_error_information(const wchar_t* text) {
  ICreateErrorInfo* made = nullptr;
  ASSERT_EQ(CreateErrorInfo(&made), S_OK);
  made->SetDescription(const_cast<LPOLESTR>(text));
  IErrorInfo* info = nullptr;
  made->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  SetErrorInfo(0, info);
  info->Release();
  made->Release();
}

// A failed call's text is the thread's error information only when the failing method's
// object vouches for it on that interface; otherwise the information is another call's, and
// the text is the system's for the code. Either way none is left for the next failure.
TEST(WindowsComError, ErrorInformationIsTheCallsOnlyWhereItsObjectVouchesForIt) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ErrorReporting vouching(true), silent(false);
  const std::string system_text =
      vexolin_lib::platform::windows_backend::system_message(static_cast<std::uint32_t>(E_FAIL));
  const struct {
    const char* what;
    std::function<vexolin_lib::platform::SystemError()> fail;
    std::string text;
  } cases[] = {
      {"a method of an object that vouches",
       [&] {
         return vexolin_lib::platform::windows_backend::com_error(E_FAIL, &vouching,
                                                                  __uuidof(IAudioClient));
       },
       "the failing call's own text"},
      {"the same object, another interface",
       [&] {
         return vexolin_lib::platform::windows_backend::com_error(E_FAIL, &vouching,
                                                                  __uuidof(IMMDevice));
       },
       system_text},
      {"an object that says nothing",
       [&] {
         return vexolin_lib::platform::windows_backend::com_error(E_FAIL, &silent,
                                                                  __uuidof(IAudioClient));
       },
       system_text},
      {"a call without an object",
       [&] { return vexolin_lib::platform::windows_backend::com_error(E_FAIL); }, system_text},
  };
  for (const auto& c : cases) {
    leave_error_information(L"the failing call's own text");
    const auto error = c.fail();
    EXPECT_EQ(error.message, c.text) << c.what;
    EXPECT_EQ(error.code, static_cast<std::uint32_t>(E_FAIL)) << c.what;
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << c.what << ": information left behind";
    if (left) left->Release();
  }
  CoUninitialize();
}

TEST(WindowsPolicyConfig, SetDefaultEndpointSitsInSlotThirteen) {
  struct Recorder : PolicyConfigInterface {
    std::wstring id;
    ERole role = eCommunications;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE unused_slot_3() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_4() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_5() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_6() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_7() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_8() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_9() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_10() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_11() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE unused_slot_12() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR endpoint, ERole r) override {
      id = endpoint;
      role = r;
      return S_OK;
    }
  } recorder;
  using SlotCall = HRESULT(STDMETHODCALLTYPE*)(void*, PCWSTR, ERole);
  void** table = *reinterpret_cast<void***>(static_cast<PolicyConfigInterface*>(&recorder));
  auto call = reinterpret_cast<SlotCall>(table[kSetDefaultEndpointSlot]);
  EXPECT_EQ(
      call(static_cast<PolicyConfigInterface*>(&recorder), L"{0.0.0.00000000}.{id}", eMultimedia),
      S_OK);
  EXPECT_EQ(recorder.id, L"{0.0.0.00000000}.{id}");
  EXPECT_EQ(recorder.role, eMultimedia);
}

// The policy-configuration class, which Wine lacks, as a double of our own (tests/doubles):
// the core's switch creates it through COM and calls it as it would the system's.
class WindowsSwitch : public WindowsAudio {
 protected:
  void script(const std::string& line) { policy.script(line); }
  std::vector<std::string> calls() { return policy.calls(); }
  PolicyDouble policy{VEXOLIN_POLICY_DOUBLE};
  // The id of the output of that name, as the panel lists it.
  std::string output_id(const std::string& name) {
    auto listed = invoke(h.shell, h.backend, "get_audio_devices")->wait();
    if (!listed.ok()) return {};
    for (const auto& device : listed.value())
      if (device["name"] == name) return device["id"];
    return {};
  }
};

TEST_F(WindowsSwitch, EveryRoleInTurnReachesThePolicyClass) {
  const std::string id = output_id("HDMI Monitor");
  ASSERT_FALSE(id.empty());
  auto answer = invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(calls(), (std::vector<std::string>{id + " 0", id + " 1", id + " 2"}))
      << "console, multimedia, communications";
  EXPECT_TRUE((*h.app.state<AudioCache>()->list.lock())->empty()) << "the list is taken anew";
}

// A default another program makes is told to the program's watch, as the system's audio service
// tells every registered client, and the next listing names it.
TEST_F(WindowsSwitch, ADefaultMadeByAnotherProgramReachesTheWatchAndTheList) {
  std::atomic<int> changes{0};
  auto watch = h.backend.system->watch_outputs([&](OutputChange change) {
    if (change == OutputChange::changed) ++changes;
  });
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(make_default_output(L"USB Headset"));
  EXPECT_TRUE(eventually([&] { return changes.load() > 0; }, 10s)) << "the watch was told";
  auto listed = invoke(h.shell, h.backend, "get_audio_devices")->wait();
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::string listed_default;
  for (const auto& device : listed.value())
    if (device["is_default"] == true) listed_default = device["name"];
  EXPECT_EQ(listed_default, "USB Headset");
  watch.value().reset();
}

TEST_F(WindowsSwitch, AFailedRoleEndsTheSwitchWithTheSystemsText) {
  const std::string id = output_id("USB Headset");
  ASSERT_FALSE(id.empty());
  script("fail 1 80070005");
  auto answer = invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
  ASSERT_FALSE(answer.ok());
  // The system's own words for the result (Wine's differ from Windows'), then the result.
  std::string words = system_message(0x80070005);
  while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.pop_back();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(answer.error(), words + " (0x80070005)");
  EXPECT_EQ(calls(), (std::vector<std::string>{id + " 0", id + " 1"})) << "no role after it";
}

TEST_F(WindowsSwitch, AHungPolicyClassCannotHoldTheSwitchPastItsDeadline) {
  const std::string id = output_id("Speakers");
  ASSERT_FALSE(id.empty());
  script("hang");
  const auto asked = std::chrono::steady_clock::now();
  auto answer = invoke(h.shell, h.backend, "set_default_device", {{"id", id}})->wait();
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "set_default timed out");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 6s) << "the answer comes at the deadline, not when the class answers";
}

// Loopback on a render endpoint is not implemented by Wine: GetService fails, and the capture
// attempt takes the failure path.
TEST_F(WindowsAudio, LoopbackUnderWineFailsAtTheCaptureService) {
  auto stack = parts.stack;
  ASSERT_TRUE(stack->enter_apartment());
  {
    auto enumerator = stack->create_enumerator();
    ASSERT_TRUE(enumerator);
    auto device = enumerator.value()->default_render_endpoint();
    ASSERT_TRUE(device);
    auto client = device.value()->activate_audio_client();
    ASSERT_TRUE(client);
    auto format = client.value()->mix_format();
    ASSERT_TRUE(format);
    EXPECT_TRUE(vexolin_lib::platform::windows_audio::is_float_mix_format(format.value()));
    ASSERT_TRUE(client.value()->initialize_loopback(format.value(), 100000));
    auto capture = client.value()->capture_client();
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().code, 0x88890003u);  // AUDCLNT_E_WRONG_ENDPOINT_TYPE
  }
  stack->leave_apartment();
  std::stop_source stop;
  EXPECT_EQ(vexolin_lib::capture_attempt(h.app, h.backend, 10ms, stop.get_token()),
            vexolin_lib::AttemptEnd::failure);
}

// The capture reads the stream about once a packet while sound plays, and not at all while
// nothing comes: then it sleeps on the stream's event. Counted through the stream's calls.
TEST_F(WindowsAudio, CaptureReadsOncePerPacketAndWaitsWhileNothingComes) {
  ASSERT_TRUE(play_tone_on_host("vx_speakers"));
  {
    auto stack = std::make_shared<MonitorCaptureStack>(parts.stack, L"Monitor of Speakers");
    const auto backend = over(stack);
    std::jthread capture(
        [&](std::stop_token stop) { vexolin_lib::capture_worker(h.app, backend, {}, stop); });
    ASSERT_TRUE(eventually([&] { return levels()[6] > 0.5f; }, 20s));
    const int packets = stack->calls->packets, empty = stack->calls->empty_sizes;
    std::this_thread::sleep_for(2s);
    const int played = stack->calls->packets - packets;
    const int found_nothing = stack->calls->empty_sizes - empty;
    EXPECT_GT(played, 100) << "the tone's packets, 10 ms each";
    // Every read ends on one look that finds nothing, and the wait that follows looks once
    // before it sleeps; a reader that polled faster than the packets come would look many
    // times for each one.
    EXPECT_LE(found_nothing, 2 * played + played / 4) << played << " packets";
    capture.request_stop();
    capture.join();
  }
  stop_tone_on_host();
  ASSERT_TRUE(run_on_host("pactl suspend-sink vx_hdmi 1"));
  {
    auto stack = std::make_shared<MonitorCaptureStack>(parts.stack, L"Monitor of HDMI Monitor");
    const auto backend = over(stack);
    vexolin_lib::publish_spectrum(h.app, vexolin_lib::BandLevels{});
    std::jthread capture(
        [&](std::stop_token stop) { vexolin_lib::capture_worker(h.app, backend, {}, stop); });
    ASSERT_TRUE(eventually([&] { return stack->calls->waits >= 1; }, 20s)) << "it waits";
    const int packets = stack->calls->packets, waits = stack->calls->waits;
    // Waits that end with nothing to read, enough of them to show the reader sleeping on
    // the stream rather than reading.
    ASSERT_TRUE(eventually([&] { return stack->calls->waits >= waits + 20; }, 20s));
    EXPECT_EQ(stack->calls->packets - packets, 0) << "no reads while the output sleeps";
    capture.request_stop();
    capture.join();
  }
  EXPECT_TRUE(run_on_host("pactl suspend-sink vx_hdmi 0"));
}

// Wine lists the driver's endpoints once per process and reports no changes, so what the
// watch reports cannot be shown here; what can: it registers with the stack from a thread of its
// own, whatever apartment the caller is in, and leaves cleanly.
TEST_F(WindowsAudio, WatchRegistersOnItsOwnThreadAndLeavesTheCallersApartmentAlone) {
  auto stack = parts.stack;
  for (int round = 0; round < 3; ++round) {
    auto watch = stack->watch_endpoints([](OutputChange) {});
    ASSERT_TRUE(watch) << watch.error().message;
    auto entered = stack->enter_apartment();
    ASSERT_TRUE(entered) << "a multithreaded apartment on this thread would refuse this one";
    EXPECT_EQ(entered.value(), vexolin_lib::platform::codes::ok) << "the first entry here";
    watch.value().reset();
    stack->leave_apartment();
  }
}

}  // namespace
}  // namespace vexolin_test
