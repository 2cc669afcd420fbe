#pragma once
// The system's default output as a tool outside the program sees and sets it: through the
// device enumerator and the policy-configuration class (under Wine, the policy double's), by
// the endpoints' friendly names. Each call enters and leaves an apartment of its own.
#include <optional>
#include <string>

namespace vexolin_test {

// The friendly name of an endpoint, by its id; nothing when it is not there.
std::optional<std::wstring> endpoint_friendly_name(const std::wstring& id);
// The friendly name of the default render endpoint for multimedia.
std::optional<std::wstring> default_output_name();
// Makes the active render endpoint of that name the default for every role; false when there
// is none or the class refused.
bool make_default_output(const std::wstring& name);

}  // namespace vexolin_test
