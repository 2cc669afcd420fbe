#pragma once
// The audio stack over the system's own COM interfaces: MMDevice enumeration, WASAPI loopback
// capture in shared mode, and the policy-configuration class for the default endpoint. Every
// object lives on the thread (and single-threaded apartment) that made it.

#include <mmdeviceapi.h>

#include <memory>

#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_backend {

// CLSID_MMDeviceEnumerator {BCDE0395-E52F-467C-8E3D-C4579291692E}
inline constexpr GUID kDeviceEnumeratorClass = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// IID_IMMDeviceEnumerator {A95664D2-9614-4F35-A746-DE8DB63617E6}
inline constexpr GUID kDeviceEnumeratorInterface = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};

// Loopback buffer duration, stream flag and share mode as WASAPI spells them.
inline constexpr DWORD kLoopbackStreamFlag = 0x00020000;  // AUDCLNT_STREAMFLAGS_LOOPBACK
inline constexpr DWORD kEventStreamFlag = 0x00040000;     // AUDCLNT_STREAMFLAGS_EVENTCALLBACK

std::shared_ptr<windows_audio::AudioStack> make_com_audio_stack();

// What a stream on an endpoint records: a render endpoint is recorded in loopback (what it
// plays), a capture endpoint records its own input.
enum class EndpointFlow { render, capture };

// A device over an endpoint found by other means; takes over the caller's reference.
std::unique_ptr<windows_audio::Device> adopt_endpoint(IMMDevice* endpoint, EndpointFlow flow);

// Calls the handler, on the stack's notification thread, when a render endpoint comes, goes,
// changes state or name, or the default render endpoint changes. Runs in a multithreaded
// apartment of a thread of its own.
windows_audio::AudioResult<std::unique_ptr<OutputWatch>> watch_render_endpoints(
    OutputChangeHandler handler);

// Whether a changed property is one that an endpoint's display name is made of.
bool names_an_endpoint(const PROPERTYKEY& key);

}  // namespace vexolin_lib::platform::windows_backend
