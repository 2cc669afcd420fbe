#pragma once
// Decoding of the page's named arguments, done before any command body runs.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace vexolin_lib {

// An integer from 0 to 4294967295, written without fraction or exponent.
Result<std::uint32_t> decode_u32_argument(const nlohmann::ordered_json& arguments,
                                          std::string_view name, std::string_view command);
Result<std::string> decode_string_argument(const nlohmann::ordered_json& arguments,
                                           std::string_view name, std::string_view command);

}  // namespace vexolin_lib
