#pragma once

#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace vexolin_lib {

// Starts `body` on a new thread and lets it go; the error describes a thread that could not
// be created.
Status start_detached(std::function<void()> body);

}  // namespace vexolin_lib
