/*
 * Maps sink names to text ids and back. Valid UTF-8 passes through unchanged, other names become
 * prefixed hexadecimal, and decoding re-encodes its result to accept one spelling only.
 */
#include "platform/linux/audio/sink_ids.hpp"

#include <string_view>

#include "base/unicode_text.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr std::string_view kBytesPrefix = "bytes:";
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

std::string id_of_sink(const std::string& name) {
  if (is_valid_utf8(name) && !name.starts_with(kBytesPrefix)) return name;
  std::string id(kBytesPrefix);
  // Unsigned, so that bytes from 0x80 up index the digit table correctly: 0xE9 gives 'e' and '9'.
  for (const unsigned char byte : name) {
    id += kHexDigits[byte >> 4];
    id += kHexDigits[byte & 0xF];
  }
  return id;
}

// "bytes:ff" gives the byte 0xFF, "bytes:FF" fails on its capitals, and "bytes:61" is refused
// because the name "a" is its own id.
std::optional<std::string> sink_of_id(const std::string& id) {
  if (!id.starts_with(kBytesPrefix)) return id;
  const std::string_view hex = std::string_view(id).substr(kBytesPrefix.size());
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    name += static_cast<char>(high << 4 | low);
  }
  // Only the form id_of_sink gives: one name, one id.
  if (id_of_sink(name) != id) return std::nullopt;
  return name;
}

}  // namespace vexolin_lib::platform::linux_backend
