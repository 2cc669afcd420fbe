#pragma once
// Text conversions of the endpoint layer: strict and lenient UTF-16 decoding, White_Space
// trimming.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexolin_lib {

// Strict: an unpaired surrogate is "invalid utf-16: lone surrogate found".
Result<std::string> utf16_to_utf8(std::u16string_view text);
// Lenient: every invalid unit becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// Removes every character with the Unicode White_Space property from the ends.
std::string trim_white_space(std::string_view text);
std::string trim_trailing_white_space(std::string_view text);

}  // namespace vexolin_lib
