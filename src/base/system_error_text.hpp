#pragma once

#include <string>

#include "base/system_error.hpp"

namespace vexolin_lib {

// "message (0xXXXXXXXX)", or "0xXXXXXXXX" alone when the message is empty; trailing white space
// of the message is removed.
std::string system_error_text(const platform::SystemError& error);

// A call that reported success but handed back no object.
platform::SystemError missing_object_error();

}  // namespace vexolin_lib
