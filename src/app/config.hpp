#pragma once
// Configuration compiled into the program.

#include <string_view>

namespace vexolin_lib::config {

inline constexpr std::string_view kProductName = "Vexolin";
// The project's version, given by the build (CMake's project version).
inline constexpr std::string_view kVersion = VEXOLIN_VERSION;
inline constexpr std::string_view kApplicationId = "com.quorlane.Vexolin";
inline constexpr std::string_view kWebPageAddress = "https://vexolin.quorlane.com";
// The `Local\` prefix places the event in the Windows session's own namespace.
inline constexpr std::string_view kExitEventName = "Local\\QUORLANE.Vexolin.Exit";
inline constexpr double kWindowWidth = 400;
inline constexpr double kWindowHeight = 282;

}  // namespace vexolin_lib::config
