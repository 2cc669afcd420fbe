// The simulated stack of COM's shape under the contract, through the Windows algorithms: the
// stack the Windows module's tests stand on must behave as the real ones do.
#include <map>

#include "audio_stack_contract.hpp"
#include "platform/windows/audio/algorithms/endpoint_names.hpp"
#include "simulated_audio_stack.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::platform::windows_audio::Role;

class SimulatedComRig : public AudioStackRig {
 public:
  SimulatedComRig() : stack_(SimulatedAudioStack::create()) {
    for (const auto& name : kRigOutputs) add_output(name);
    stack_->set_default(id_of(kRigOutputs[0]));
  }
  std::string stack_name() const override { return "simulated-com"; }
  vexolin_lib::platform::AudioBackend backend() override { return stack_->backend(); }
  std::optional<vexolin_lib::platform::windows_audio::StackParts> com_parts() override {
    return stack_->parts();
  }

  bool add_output(const std::string& name) override {
    ids_[name] = u"{0.0.0.00000000}.{" + std::u16string(name.begin(), name.end()) + u"}";
    stack_->add_endpoint({ids_[name],
                          {{std::string(vexolin_lib::platform::windows_audio::kFriendlyNameValue),
                            sz_value(name)}}});
    return true;
  }
  bool remove_output(const std::string& name) override {
    stack_->remove_endpoint(id_of(name));
    return true;
  }
  bool set_default_from_outside(const std::string& name) override {
    stack_->set_default(id_of(name));
    return true;
  }
  // Three seconds of the tone.
  bool play_tone(const std::string&) override {
    const std::vector<float> tone = tone_packet_samples();
    for (int packet = 0; packet < 300; ++packet) stack_->queue_packet({tone, kTonePacketFrames});
    return true;
  }
  void stop_tone() override {}
  // Nothing more is queued: the packets already queued are what was on its way.
  bool suspend_output(const std::string&) override { return true; }
  // The output every role names; nothing when the roles differ or name none.
  std::optional<std::string> default_from_outside() override {
    const auto multimedia = stack_->default_for(Role::multimedia);
    if (!multimedia || stack_->default_for(Role::console) != multimedia ||
        stack_->default_for(Role::communications) != multimedia)
      return std::nullopt;
    for (const auto& [name, id] : ids_)
      if (id == *multimedia) return name;
    return std::nullopt;
  }
  std::string unknown_id() const override { return "{0.0.0.00000000}.{nothing}"; }

 private:
  std::u16string id_of(const std::string& name) { return ids_.at(name); }
  std::shared_ptr<SimulatedAudioStack> stack_;
  std::map<std::string, std::u16string> ids_;
};

INSTANTIATE_TEST_SUITE_P(SimulatedCom, AudioStackContract,
                         ::testing::Values(StackUnderTest{
                             "simulated_com", [] { return std::make_unique<SimulatedComRig>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexolin_test
