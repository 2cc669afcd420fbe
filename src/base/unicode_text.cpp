/*
 * Converts text between UTF-8 and UTF-16, and checks, trims or cuts UTF-8 one code point at a time
 * with ICU's macros. Both UTF-16 decoders share one loop and differ only in the callback that
 * settles a lone surrogate. Forward walks over UTF-8 step by the length from code_point_at, whose
 * negative code point marks an ill-formed sequence: callers replace it, reject the text, stop
 * trimming or count it as one character. Trimming the end walks backwards instead.
 */
#include "base/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vexolin_lib {
namespace {

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(bytes), length, code_point);
  out.append(bytes, static_cast<std::size_t>(length));
}

// The callback may append a substitute and return true to go on, or return false to abandon the
// decoding; `out` then still holds what came before the surrogate.
template <class OnLoneSurrogate>
bool decode_utf16(std::u16string_view text, std::string& out, OnLoneSurrogate on_lone) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t unit = text[i];
    // The bound check comes before the look at the next unit, so a lead surrogate ending the text
    // counts as lone. A full pair takes two units: D83D DE00 becomes U+1F600.
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
      i += 2;
      continue;
    }
    if (U16_IS_SURROGATE(unit)) {
      if (!on_lone(out)) return false;
    } else {
      append_utf8(out, unit);
    }
    ++i;
  }
  return true;
}

// Decodes the code point that starts at `at`, and its length in bytes.
std::pair<UChar32, int32_t> code_point_at(std::string_view text, int32_t at) {
  int32_t next = at;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), next, static_cast<int32_t>(text.size()),
          c);
  return {c, next - at};
}

std::size_t trailing_white_space_start(std::string_view text) {
  int32_t end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t start = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, start, c);
    // An ill-formed sequence is not white space, so trimming stops there and keeps its bytes.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = start;
  }
  return static_cast<std::size_t>(end);
}

}  // namespace

Result<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  if (!decode_utf16(text, out, [](std::string&) { return false; }))
    return err("invalid utf-16: lone surrogate found");
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  decode_utf16(text, out, [](std::string& o) {
    append_utf8(o, 0xFFFD);
    return true;
  });
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  int32_t at = 0;
  while (at < static_cast<int32_t>(text.size())) {
    auto [c, length] = code_point_at(text, at);
    if (c < 0) c = 0xFFFD;
    // Above U+FFFF one unit is too small: U+1F600 goes out as D83D, then DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    at += length;
  }
  return out;
}

std::string trim_trailing_white_space(std::string_view text) {
  return std::string(text.substr(0, trailing_white_space_start(text)));
}

std::string trim_white_space(std::string_view text) {
  int32_t start = 0;
  while (start < static_cast<int32_t>(text.size())) {
    auto [c, length] = code_point_at(text, start);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start += length;
  }
  return trim_trailing_white_space(text.substr(static_cast<std::size_t>(start)));
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t at = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (at < size) {
    const auto [c, length] = code_point_at(text, at);
    // The bytes E2 82 41 give one U+FFFD for the cut-off E2 82, then "A".
    if (c < 0)
      append_utf8(out, 0xFFFD);
    else
      out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)));
    at += length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  int32_t at = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (at < size) {
    const auto [c, length] = code_point_at(text, at);
    if (c < 0) return false;
    at += length;
  }
  return true;
}

std::string first_characters(std::string_view text, std::size_t most) {
  int32_t at = 0;
  const auto size = static_cast<int32_t>(text.size());
  // Counts code points, not bytes: with `most` 2, "aéb" is cut after three bytes. Shorter text
  // comes back whole.
  for (std::size_t count = 0; at < size && count < most; ++count)
    at += code_point_at(text, at).second;
  return std::string(text.substr(0, static_cast<std::size_t>(at)));
}

}  // namespace vexolin_lib
