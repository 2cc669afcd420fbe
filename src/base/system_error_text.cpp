/*
 * Formats system errors as text and supplies the error for a call that succeeded without giving an
 * object.
 */
#include "base/system_error_text.hpp"

#include <cstdio>

#include "base/unicode_text.hpp"

namespace vexolin_lib {

std::string system_error_text(const platform::SystemError& error) {
  // Ten characters, as in 0x80004003, plus the terminating zero.
  char code[11];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error.code));
  const std::string message = trim_trailing_white_space(error.message);
  if (message.empty()) return code;
  return message + " (" + code + ")";
}

platform::SystemError missing_object_error() {
  return {platform::codes::pointer, "Invalid pointer"};
}

}  // namespace vexolin_lib
