/*
 * Checks how an endpoint's name is read from its stored values, and how system errors and UTF-16
 * text are turned into strings. Each name case fills a new simulated stack with one endpoint and
 * asks for its name by id. The tables fix the order of preference: a usable friendly name first,
 * then a name composed from the description and the adapter, then whichever of those two is
 * usable. Values that are blank or not text are passed over, not reported as errors.
 */
#include <gtest/gtest.h>

#include "base/system_error_text.hpp"
#include "base/unicode_text.hpp"
#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "simulated_audio_stack.hpp"

namespace vexolin_test {
namespace {

using namespace std::string_literals;

using vexolin_lib::platform::windows_audio::endpoint_name;
using vexolin_lib::platform::windows_audio::kDeviceDescriptionValue;
using vexolin_lib::platform::windows_audio::kEndpointDescriptionValue;
using vexolin_lib::platform::windows_audio::kFriendlyNameValue;

// Stores exactly the bytes given, with no terminator added, so that malformed and non-text values
// can be set up.
SimValue raw(ValueType type, std::vector<std::uint8_t> bytes) {
  return {type, std::move(bytes)};
}

// The low byte goes first: 'A' becomes 41 00. A plain literal passed here ends at its first zero
// unit; only one with the s suffix keeps the zeros inside it.
std::vector<std::uint8_t> utf16le(std::u16string units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

struct NameCase {
  const char* what;
  std::map<std::string, SimValue> values;
  std::string expected;  // empty: the endpoint has no name of its own
};

TEST(EndpointNames, RegistryValuesDecodeAndTrim) {
  auto big = std::string(3000, 'x');  // more than the first 2048-byte buffer holds
  // The literal ends at its zero, so this is eight bytes without a terminator, and the byte added
  // next makes nine. The name must still read as "Desk".
  std::vector<std::uint8_t> odd = utf16le(u"Desk\0");
  odd.push_back(0x41);  // a final odd byte is ignored
  // A value of a wrong type or made only of blanks is treated like an absent one, and the next is
  // tried. Trimming covers Unicode blanks such as the no-break and ideographic spaces, not only
  // ASCII. A lone surrogate becomes U+FFFD here, unlike in the strict conversion tested below. Its
  // literal is split in two because B would otherwise be read as another hex digit of the escape.
  const NameCase cases[] = {
      {"friendly name", {{std::string(kFriendlyNameValue), sz_value("Speakers")}}, "Speakers"},
      {"blanks around",
       {{std::string(kFriendlyNameValue), sz_value(" \t Speakers\u00a0\u3000\n")}},
       "Speakers"},
      {"blank first, second used",
       {{std::string(kFriendlyNameValue), sz_value(" \u2003 ")},
        {std::string(kDeviceDescriptionValue), sz_value("  Headset  ")}},
       "Headset"},
      {"dword skipped",
       {{std::string(kFriendlyNameValue), raw(ValueType::dword, {1, 0, 0, 0})},
        {std::string(kDeviceDescriptionValue), sz_value("Second")}},
       "Second"},
      {"multi string joined by line feed",
       {{std::string(kFriendlyNameValue), raw(ValueType::multi_sz, utf16le(u"One\0Two\0\0"s))}},
       "One\nTwo"},
      {"expand string not expanded",
       {{std::string(kFriendlyNameValue), sz_value("%SystemRoot% out", ValueType::expand_sz)}},
       "%SystemRoot% out"},
      {"odd final byte", {{std::string(kFriendlyNameValue), raw(ValueType::sz, odd)}}, "Desk"},
      {"invalid units replaced",
       {{std::string(kFriendlyNameValue), raw(ValueType::sz, utf16le(u"A\xD800"
                                                                     u"B"))}},
       "A\uFFFDB"},
      {"larger than the first buffer", {{std::string(kFriendlyNameValue), sz_value(big)}}, big},
      {"both absent", {}, ""},
      {"both blank",
       {{std::string(kFriendlyNameValue), sz_value("   ")},
        {std::string(kDeviceDescriptionValue), sz_value("")}},
       ""},
      {"binary type",
       {{std::string(kFriendlyNameValue), raw(ValueType::binary, utf16le(u"X"))}},
       ""},
  };
  for (const auto& c : cases) {
    auto stack = SimulatedAudioStack::create();
    stack->add_endpoint({u"{0.0.0.00000000}.{guid}", c.values});
    // An absent name and an empty one both compare as "", so these tables do not tell them apart;
    // the test of unknown ids does.
    EXPECT_EQ(endpoint_name(*stack, "{0.0.0.00000000}.{guid}").value_or(""), c.expected) << c.what;
  }
}

// Machines that store no friendly name keep the endpoint's description and its adapter's
// name; the name is composed from them as Windows composes its friendly name.
TEST(EndpointNames, WithoutAFriendlyNameTheDescriptionAndAdapterMakeTheName) {
  const std::string friendly(kFriendlyNameValue), description(kEndpointDescriptionValue),
      adapter(kDeviceDescriptionValue);
  // Both parts are trimmed before they are joined, so " Headphones " and " USB Audio\t" give
  // "Headphones (USB Audio)". Parentheses appear only when both parts are usable; a single part
  // stands alone, whichever it is.
  const NameCase cases[] = {
      {"description and adapter",
       {{description, sz_value("Speakers")}, {adapter, sz_value("Realtek(R) Audio")}},
       "Speakers (Realtek(R) Audio)"},
      {"the friendly name wins where it is stored",
       {{friendly, sz_value("Lautsprecher (USB)")},
        {description, sz_value("Speakers")},
        {adapter, sz_value("Realtek(R) Audio")}},
       "Lautsprecher (USB)"},
      {"a blank friendly name counts as absent",
       {{friendly, sz_value("  ")},
        {description, sz_value(" Headphones ")},
        {adapter, sz_value(" USB Audio\t")}},
       "Headphones (USB Audio)"},
      {"description alone", {{description, sz_value("LG ULTRAGEAR")}}, "LG ULTRAGEAR"},
      {"description alone when the adapter is blank",
       {{description, sz_value("Speakers")}, {adapter, sz_value(" ")}},
       "Speakers"},
      {"adapter alone", {{adapter, sz_value("Realtek(R) Audio")}}, "Realtek(R) Audio"},
      {"adapter alone when the description is a number",
       {{description, raw(ValueType::dword, {1, 0, 0, 0})}, {adapter, sz_value("NVIDIA HD")}},
       "NVIDIA HD"},
      {"all blank", {{description, sz_value("")}, {adapter, sz_value(" ")}}, ""},
  };
  for (const auto& c : cases) {
    auto stack = SimulatedAudioStack::create();
    stack->add_endpoint({u"{0.0.0.00000000}.{guid}", c.values});
    EXPECT_EQ(endpoint_name(*stack, "{0.0.0.00000000}.{guid}").value_or(""), c.expected) << c.what;
  }
}

TEST(EndpointNames, AnIdWithoutADotOrAnUnknownKeyHasNoName) {
  auto stack = SimulatedAudioStack::create();
  // A good friendly name is stored here, so the missing result comes from the shape of the id, not
  // from an empty store.
  stack->add_endpoint({u"nodot", {{std::string(kFriendlyNameValue), sz_value("Named")}}});
  EXPECT_EQ(endpoint_name(*stack, "nodot"), std::nullopt);
  EXPECT_EQ(endpoint_name(*stack, "{x}.{unknown}"), std::nullopt);
}

TEST(SystemErrorText, MessageBlankAndUpperCaseCode) {
  using vexolin_lib::system_error_text;
  // The line end Windows puts after its messages is trimmed before the code is added. The code has
  // at least eight upper-case hex digits, so 0xABCDEF is padded to 0x00ABCDEF, and it stands
  // without parentheses when the text is blank.
  EXPECT_EQ(system_error_text({0x80070490, "Element not found.\r\n"}),
            "Element not found. (0x80070490)");
  EXPECT_EQ(system_error_text({0x88890003, ""}), "0x88890003");
  EXPECT_EQ(system_error_text({0x1, " \n"}), "0x00000001");
  EXPECT_EQ(system_error_text({0xABCDEF, "x"}), "x (0x00ABCDEF)");
}

TEST(Utf16, StrictConversionRejectsLoneSurrogates) {
  // The last character lies beyond U+FFFF and takes two UTF-16 units, so this also shows that a
  // proper surrogate pair is accepted.
  EXPECT_EQ(vexolin_lib::utf16_to_utf8(u"Caf\u00e9 \U0001F3A7").value(), "Caf\u00e9 \U0001F3A7");
  // Three ways to break a pair: a high surrogate at the end, a low one with nothing before it, and
  // a high one followed by another high one.
  for (std::u16string bad :
       {std::u16string(u"a\xD800"), std::u16string(u"\xDC00z"), std::u16string(u"\xD800\xD800")}) {
    auto converted = vexolin_lib::utf16_to_utf8(bad);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), "invalid utf-16: lone surrogate found");
  }
}

}  // namespace
}  // namespace vexolin_test
