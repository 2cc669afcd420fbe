#pragma once
// The ids of the outputs are the server's sink names, which are bytes: a name that is UTF-8 is
// its own id, so that ids read as the names they are; any other (and any that begins with the
// prefix below) is carried as "bytes:" and its bytes in hexadecimal, which survives JSON and
// the page and comes back to the very same name.

#include <optional>
#include <string>

namespace vexolin_lib::platform::linux_backend {

std::string id_of_sink(const std::string& name);
// The sink name an id stands for; nothing for an id no sink name gives.
std::optional<std::string> sink_of_id(const std::string& id);

}  // namespace vexolin_lib::platform::linux_backend
