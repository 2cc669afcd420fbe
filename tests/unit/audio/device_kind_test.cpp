#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/audio_device.hpp"
#include "audio/device_kind.hpp"

namespace {

using vexolin_lib::classify_device_kind;

TEST(DeviceKind, KeywordGroupsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"JBL EARBUDS PRO", "headphone"},   {"Dell DisplayPort Audio", "hdmi"},
      {"LG dIsPlAyPoRt", "hdmi"},         {"Display Port 2", "hdmi"},
      {"Display-Port 2", "speaker"},      {"HDMI Headset Combo", "hdmi"},
      {"Max's AirPods Pro", "headphone"}, {"Output 3", "speaker"},
      {"Realtek Speakers", "speaker"},    {"HDMI-2", "hdmi"},
      {"USB Headphones", "headphone"},    {"Sony earphone", "headphone"},
      {"Lautsprecher", "speaker"},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(classify_device_kind(name), kind) << name;
}

TEST(DeviceKind, LowerCasingIsFullUnicodeNotAscii) {
  // U+0130 (capital I with dot) lower-cases to "i" followed by U+0307: an ASCII-only mapping
  // would leave it alone and miss "hdmi"; the full mapping finds it.
  EXPECT_EQ(classify_device_kind("Samsung HDM\u0130"), "hdmi");
  // ... and since one character becomes two, the combining dot splits "airpods".
  EXPECT_EQ(classify_device_kind("A\u0130RPODS"), "speaker");
  // Non-ASCII capitals around a keyword do not disturb it.
  EXPECT_EQ(classify_device_kind("\u00C9COUTEURS HEADSET \u0416"), "headphone");
  // Fullwidth letters lower-case to fullwidth letters, which are not the keyword.
  EXPECT_EQ(classify_device_kind("\uFF28\uFF24\uFF2D\uFF29"), "speaker");
}

TEST(DeviceJson, RecordsAreCompactWithMembersInOrder) {
  vexolin_lib::DeviceList devices{{"{0}.{a}", "Speakers <b>", true, "speaker"},
                                  {"{0}.{b}", "Bureau \u00e9", false, "hdmi"}};
  EXPECT_EQ(vexolin_lib::device_list_to_json(devices).dump(),
            "[{\"id\":\"{0}.{a}\",\"name\":\"Speakers <b>\",\"is_default\":true,"
            "\"device_type\":\"speaker\"},{\"id\":\"{0}.{b}\",\"name\":\"Bureau \u00e9\","
            "\"is_default\":false,\"device_type\":\"hdmi\"}]");
  EXPECT_EQ(vexolin_lib::device_list_to_json({}).dump(), "[]");
}

}  // namespace
