// The program's audio backend on Windows: the Windows algorithms over COM and the registry's
// endpoint store, and a pacer that keeps its period.
#include "platform/windows/audio/algorithms/stack_audio_system.hpp"
#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/precise_pacer.hpp"
#include "platform/windows/audio/registry_property_store.hpp"

namespace vexolin_lib::platform {

AudioBackend make_audio_backend() {
  return {windows_audio::make_stack_audio_system({windows_backend::make_com_audio_stack(),
                                                  windows_backend::make_registry_property_store()}),
          windows_backend::make_precise_pacer};
}

}  // namespace vexolin_lib::platform
