/*
 * Builds an endpoint's display name by opening its property key and trying the stored values in
 * order of preference. Each value goes through one reader that turns raw bytes into UTF-8, then a
 * trim that makes blank text count as absent. A caller gets nothing rather than an error, whatever
 * the cause.
 */
#include "platform/windows/audio/algorithms/endpoint_names.hpp"

#include <vector>

#include "base/unicode_text.hpp"

namespace vexolin_lib::platform::windows_audio {

std::optional<std::string> read_registry_string(PropertyKey& key, std::string_view value_name) {
  std::vector<std::uint8_t> buffer(2048);
  ValueQuery answer = key.query(value_name, buffer);
  while (answer.status == ValueQuery::Status::more_data) {
    // The value may grow between two queries, hence the loop. Adding at least one byte makes each
    // retry larger even if the reported size is not: 2048 becomes 2049.
    buffer.resize(std::max(answer.size, buffer.size() + 1));
    answer = key.query(value_name, buffer);
  }
  if (answer.status != ValueQuery::Status::ok) return std::nullopt;
  if (answer.type != ValueType::sz && answer.type != ValueType::expand_sz &&
      answer.type != ValueType::multi_sz)
    return std::nullopt;

  const std::size_t size = std::min(answer.size, buffer.size());
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)  // a final odd byte is ignored
    units.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
  std::string text = utf16_to_utf8_lossy(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Trailing NULs are already gone, so only separators between strings become line breaks:
  // "a\0b\0\0" gives "a\nb".
  if (answer.type == ValueType::multi_sz)
    for (char& c : text)
      if (c == '\0') c = '\n';
  return text;
}

namespace {

// A value's trimmed text; nothing when it is absent, not a string or blank.
std::optional<std::string> name_part(PropertyKey& key, std::string_view value_name) {
  auto value = read_registry_string(key, value_name);
  if (!value) return std::nullopt;
  std::string text = trim_white_space(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> name_from(PropertyKey& key) {
  if (auto friendly = name_part(key, kFriendlyNameValue)) return friendly;
  auto description = name_part(key, kEndpointDescriptionValue);
  auto adapter = name_part(key, kDeviceDescriptionValue);
  if (description && adapter) return *description + " (" + *adapter + ")";
  if (description) return description;
  return adapter;
}

}  // namespace

std::optional<std::string> endpoint_name(EndpointPropertyStore& store, std::string_view id) {
  const auto dot = id.rfind('.');
  // An id such as "a.b.c" opens key "c"; one without a dot never reaches the store.
  if (dot == std::string_view::npos) return std::nullopt;
  auto key = store.open(id, id.substr(dot + 1));
  if (!key) return std::nullopt;
  return name_from(*key);
}

}  // namespace vexolin_lib::platform::windows_audio
