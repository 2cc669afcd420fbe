#include "audio/device_kind.hpp"

#include <array>
#include <utility>

#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vexolin_lib {
namespace {

struct KeywordGroup {
  std::array<std::string_view, 4> keywords;
  std::string_view kind;
};

// Consulted in order: the first group with a match decides.
constexpr std::array<KeywordGroup, 3> kGroups{{
    {{"hdmi", "displayport", "display port", ""}, "hdmi"},
    {{"headphone", "headset", "earphone", "earbuds"}, "headphone"},
    {{"airpods", "", "", ""}, "headphone"},
}};

// Full Unicode lower-case mapping (a character may become several, e.g. U+0130).
std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace

std::string classify_device_kind(std::string_view name) {
  const std::string lowered = lower_case(name);
  for (const auto& group : kGroups)
    for (std::string_view keyword : group.keywords)
      if (!keyword.empty() && lowered.find(keyword) != std::string::npos)
        return std::string(group.kind);
  return "speaker";
}

}  // namespace vexolin_lib
