// The product's simulated audio under the contract: the double the core's tests stand on must
// behave as the real stacks do.

#include "audio_stack_contract.hpp"
#include "simulated_audio_system.hpp"

namespace vexolin_test {
namespace {

class SimulatedSystemRig : public AudioStackRig {
 public:
  SimulatedSystemRig() : audio_(SimulatedAudioSystem::create()) {
    for (const auto& name : kRigOutputs) add_output(name);
    audio_->set_default(id_of(kRigOutputs[0]));
  }
  std::string stack_name() const override { return "simulated"; }
  vexolin_lib::platform::AudioBackend backend() override { return audio_->backend(); }

  bool add_output(const std::string& name) override {
    audio_->add_output({id_of(name), name});
    return true;
  }
  bool remove_output(const std::string& name) override {
    audio_->remove_output(id_of(name));
    return true;
  }
  bool set_default_from_outside(const std::string& name) override {
    audio_->set_default(id_of(name));
    return true;
  }
  // Three seconds of the tone.
  bool play_tone(const std::string&) override {
    const std::vector<float> tone = tone_packet_samples();
    for (int packet = 0; packet < 300; ++packet) audio_->queue_packet({tone, kTonePacketFrames});
    return true;
  }
  void stop_tone() override {}
  // Nothing more is queued: the packets already queued are what was on its way.
  bool suspend_output(const std::string&) override { return true; }
  std::optional<std::string> default_from_outside() override {
    const auto id = audio_->default_output();
    if (!id || id->rfind(kPrefix, 0) != 0) return std::nullopt;
    return id->substr(kPrefix.size());
  }
  std::string unknown_id() const override { return "output nothing"; }

 private:
  static constexpr std::string_view kPrefix = "output ";
  static std::string id_of(const std::string& name) { return std::string(kPrefix) + name; }
  std::shared_ptr<SimulatedAudioSystem> audio_;
};

INSTANTIATE_TEST_SUITE_P(Simulated, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "simulated", [] { return std::make_unique<SimulatedSystemRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
