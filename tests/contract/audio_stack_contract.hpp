#pragma once
// One contract for every audio stack the program runs on: each clause is written once against
// the product's audio interface and a rig that changes the stack from outside, as a user or the
// system would; the stacks of COM's shape (the simulated one, Windows under Wine) also meet the
// clauses of that shape. Each stack's test program instantiates the suite with its own rig:
//   INSTANTIATE_TEST_SUITE_P(Pulse, AudioStackContract, ::testing::Values(StackUnderTest{...}));
// A clause that a stack cannot meet is skipped there with its reason, from the table of known
// deviations in audio_stack_contract.cpp, which every run prints.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_system.hpp"
#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_test {

// The outputs every rig starts with, by display name; the first is the default.
inline const std::vector<std::string> kRigOutputs{"Speakers", "HDMI Monitor", "USB Headset"};

class AudioStackRig {
 public:
  virtual ~AudioStackRig() = default;
  // The stack's name in the table of deviations: "simulated", "pulseaudio", "pipewire", "wine".
  virtual std::string stack_name() const = 0;
  virtual vexolin_lib::platform::AudioBackend backend() = 0;
  // What the default output plays, as a capture of the default output records it. A stack
  // without loopback records the output's own monitor instead.
  virtual vexolin_lib::platform::AudioBackend capture_backend() { return backend(); }
  // The stack of COM's shape under the backends, where there is one.
  virtual std::optional<vexolin_lib::platform::windows_audio::StackParts> com_parts() {
    return std::nullopt;
  }
  virtual std::optional<vexolin_lib::platform::windows_audio::StackParts> com_capture_parts() {
    return com_parts();
  }

  // Changes from outside; each returns once the stack has made it, false when it could not.
  virtual bool add_output(const std::string& name) = 0;
  virtual bool remove_output(const std::string& name) = 0;
  virtual bool set_default_from_outside(const std::string& name) = 0;
  // Asks for a new default, as a program that stays connected would, and returns before it is
  // made, for a test that must not look at the stack meanwhile (on PipeWire a client that is
  // still binding hides the change from the others); false when it could not be asked.
  virtual bool ask_default_from_outside(const std::string& name) {
    return set_default_from_outside(name);
  }
  // Plays a 1 kHz tone on the output until stop_tone().
  virtual bool play_tone(const std::string& name) = 0;
  virtual void stop_tone() = 0;
  // Makes the output deliver nothing at all, as a server does with an output it suspends.
  virtual bool suspend_output(const std::string& name) = 0;
  // The output the stack names the default, as its own tools say; nothing when none.
  virtual std::optional<std::string> default_from_outside() = 0;
  // An output identifier in the stack's own form that names no output.
  virtual std::string unknown_id() const = 0;
};

// What the simulated rigs queue while a tone plays: 10 ms packets of a 1 kHz sine at half
// scale, 48 kHz stereo, interleaved.
inline constexpr std::uint32_t kTonePacketFrames = 480;
std::vector<float> tone_packet_samples();

struct StackUnderTest {
  std::string name;
  std::function<std::unique_ptr<AudioStackRig>()> make;
};

inline void PrintTo(const StackUnderTest& stack, std::ostream* out) {
  *out << stack.name;
}

class AudioStackContract : public ::testing::TestWithParam<StackUnderTest> {
 protected:
  // Makes the rig, and skips the clause, saying why, where the stack is known to deviate.
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<AudioStackRig> rig;
};

}  // namespace vexolin_test
