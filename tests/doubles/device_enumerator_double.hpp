#pragma once
#include <windows.h>

namespace vexolin_test::audio_policy {

// A new device enumerator for the interface `iid`, as the class's factory makes one.
HRESULT make_enumerator(REFIID iid, void** object);

}  // namespace vexolin_test::audio_policy
