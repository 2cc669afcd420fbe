#pragma once
// Text conversions of the endpoint layer: strict and lenient UTF-16 decoding, UTF-8 made valid,
// White_Space trimming, cutting on a character boundary.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexolin_lib {

// Strict: an unpaired surrogate is "invalid utf-16: lone surrogate found".
Result<std::string> utf16_to_utf8(std::u16string_view text);
// Lenient: every invalid unit becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
// Valid UTF-8: every ill-formed sequence of the text (its maximal part) becomes U+FFFD.
std::string utf8_lossy(std::string_view text);
// Whether the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The first `most` characters (code points) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t most);

// Removes every character with the Unicode White_Space property from the ends.
std::string trim_white_space(std::string_view text);
std::string trim_trailing_white_space(std::string_view text);

}  // namespace vexolin_lib
