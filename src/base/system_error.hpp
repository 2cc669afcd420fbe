#pragma once
// What a failed system call reports: its result code and the system's message for it, and the
// conventional result codes the core itself produces or recognises.

#include <cstdint>
#include <string>

namespace vexolin_lib::platform {

struct SystemError {
  std::uint32_t code = 0;
  std::string message;  // possibly empty
};

namespace codes {
inline constexpr std::uint32_t ok = 0x00000000;
inline constexpr std::uint32_t already_entered = 0x00000001;  // S_FALSE
inline constexpr std::uint32_t pointer = 0x80004003;          // E_POINTER
}  // namespace codes

}  // namespace vexolin_lib::platform
