#pragma once
// A pacer that keeps a short period on Windows, where a plain sleep ends on the system's
// 15.6 ms tick: a high-resolution waitable timer (Windows 10 1803 and later), else a plain
// waitable timer. It never raises the whole system's timer resolution.

#include <chrono>
#include <memory>

#include "platform/audio_system.hpp"

namespace vexolin_lib::platform::windows_backend {

std::unique_ptr<Pacer> make_precise_pacer(std::chrono::nanoseconds period);

}  // namespace vexolin_lib::platform::windows_backend
