#pragma once
// For Windows test programs under Wine, whose audio driver has no loopback recording: the
// Windows audio stack as it is, except that what the default output plays is recorded from the
// monitor of its PulseAudio sink, a capture endpoint ("Monitor of <output>"; for Wine's own
// endpoint "PulseAudio", which stands for the server's default, the monitor given). The default
// output keeps its own id; the capture client, its packets and everything after them run for
// real.

#include <atomic>
#include <memory>
#include <string>

#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_test {

class MonitorCaptureStack : public vexolin_lib::platform::windows_audio::AudioStack {
 public:
  MonitorCaptureStack(std::shared_ptr<vexolin_lib::platform::windows_audio::AudioStack> stack,
                      std::wstring monitor);

  // Enumerators made so far: one per capture attempt where nothing else enumerates.
  std::atomic<int> enumerators{0};
  // What the capture asked of its stream: reads of the next packet's size (those that found
  // none apart), packets taken, and waits for a packet.
  struct StreamCalls {
    std::atomic<int> sizes{0};
    std::atomic<int> empty_sizes{0};
    std::atomic<int> packets{0};
    std::atomic<int> waits{0};
  };
  std::shared_ptr<StreamCalls> calls = std::make_shared<StreamCalls>();

  vexolin_lib::platform::windows_audio::AudioResult<std::uint32_t> enter_apartment() override;
  void leave_apartment() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::windows_audio::DeviceEnumerator>>
  create_enumerator() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::windows_audio::PolicyConfig>>
  create_policy_config() override;
  vexolin_lib::platform::windows_audio::AudioResult<
      std::unique_ptr<vexolin_lib::platform::OutputWatch>>
  watch_endpoints(vexolin_lib::platform::OutputChangeHandler handler) override;

 private:
  std::shared_ptr<vexolin_lib::platform::windows_audio::AudioStack> stack_;
  std::wstring monitor_;
};

}  // namespace vexolin_test
