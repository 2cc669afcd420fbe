#pragma once
// The product's audio over the Windows audio stack, as the Windows program does it call for
// call: a session is the thread's apartment; a listing takes the default endpoint and then the
// active render endpoints in the stack's index order, each named from the endpoint store; a
// switch sets the endpoint for the console, multimedia and communications roles in that order
// and stops at the first failure; the loopback is the default endpoint's shared-mode stream in
// its mix format. Failures read as the system error text, and an apartment that cannot be
// entered as "COM: " and that text. Built for Windows over COM and, for the tests, natively
// over a simulated stack.

#include <cstdint>
#include <memory>

#include "platform/audio_system.hpp"
#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_audio {

// The loopback stream's buffer: 10 ms.
inline constexpr std::int64_t kLoopbackBufferDuration100ns = 100000;

std::shared_ptr<AudioSystem> make_stack_audio_system(StackParts parts);

// 32-bit IEEE float, plainly or through the extensible format (its sub-format is not examined).
bool is_float_mix_format(const MixFormat& format);

}  // namespace vexolin_lib::platform::windows_audio
