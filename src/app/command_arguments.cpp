/*
 * Turns named members of the page's JSON arguments into typed values, or into an error text that
 * names the argument, the command and the expected form. Both decoders share one lookup that
 * yields null for an absent member, so a missing argument and one of the wrong type give the same
 * error.
 */
#include "app/command_arguments.hpp"

#include <limits>

namespace vexolin_lib {
namespace {

std::string argument_error(std::string_view name, std::string_view command,
                           std::string_view expected) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
         "`: expected " + std::string(expected);
}

const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& arguments,
                                          std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(std::string(name));
  // The pointer leads into `arguments` and is valid only while that object lives unchanged.
  return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

Result<std::uint32_t> decode_u32_argument(const nlohmann::ordered_json& arguments,
                                          std::string_view name, std::string_view command) {
  const auto* value = find_member(arguments, name);
  // Values are compared as 64-bit numbers before narrowing; otherwise 4294967296 would wrap to 0
  // and be accepted.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The JSON reader keeps integers apart from numbers with a fraction or exponent (even 3.0).
  if (value && value->is_number_unsigned() && value->get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  // Parsed non-negative integers are stored as unsigned; this branch takes values built in code
  // from a signed type. A signed 5 passes, while -1 falls through to the error.
  if (value && value->is_number_integer() && !value->is_number_unsigned() &&
      value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= kMax)
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  return err(argument_error(name, command, "an integer from 0 to 4294967295"));
}

Result<std::string> decode_string_argument(const nlohmann::ordered_json& arguments,
                                           std::string_view name, std::string_view command) {
  const auto* value = find_member(arguments, name);
  if (value && value->is_string()) return value->get<std::string>();
  return err(argument_error(name, command, "a string"));
}

}  // namespace vexolin_lib
