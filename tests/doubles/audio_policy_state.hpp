#pragma once
// What the audio policy doubles share: the default endpoint of each flow and role, kept for
// the whole Wine prefix in the user's registry (as the system keeps it for every process), the
// system's own enumerator behind them, and the notification clients of this process, told of
// every change of a default whichever process made it.
#include <windows.h>
// After windows.h, which it needs.
#include <mmdeviceapi.h>

#include <atomic>
#include <optional>
#include <string>

namespace vexolin_test::audio_policy {

// The objects of the doubles alive in this process, and the relay's thread once started: the
// module can be unloaded only without any.
std::atomic<long>& live_objects();

// Wine's own device enumerator, made from its module directly (the class's registration names
// the double), with a reference for the caller; null when it cannot be made.
IMMDeviceEnumerator* system_enumerator();

// The default the double holds for the flow and role, if one was made.
std::optional<std::wstring> stored_default(EDataFlow flow, ERole role);
// Makes `endpoint` the default for the flow and role.
HRESULT store_default(EDataFlow flow, ERole role, const std::wstring& endpoint);

// The notification clients of this process: told OnDefaultDeviceChanged on a thread of the
// relay's own after any process changed a default. Removing a client waits for a call to it
// that is under way, as the system's unregistration does.
void add_client(IMMNotificationClient* client);
void remove_client(IMMNotificationClient* client);

// Whether the doubles act here: only in a test's processes (the test names the log).
bool in_a_test();

}  // namespace vexolin_test::audio_policy
