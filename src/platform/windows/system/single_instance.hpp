#pragma once
// One instance per logon session. The first start owns a mutex named after the application
// identifier ("<id>-sim") and a hidden message window (class "<id>-sic", title "<id>-siw"); a
// later start finds them, sends its working directory and arguments to that window
// (WM_COPYDATA, dwData 1542) and is told to end. The window receives on the thread that
// claimed the instance, which must run a message loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr unsigned long kHandOverTag = 1542;

using HandOver =
    std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

class SingleInstance {
 public:
  struct Impl;  // defined where the instance is claimed
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  ~SingleInstance();  // releases the mutex and destroys the window: the next start is first
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

// `first` is empty for a second start, whose command line went to the running instance (when
// its window could be found) and which should now end with status 0.
struct Claim {
  std::unique_ptr<SingleInstance> first;
};

Result<Claim, SystemError> claim_single_instance(const std::string& identifier,
                                                 const std::vector<std::string>& arguments,
                                                 const std::string& working_directory,
                                                 HandOver on_hand_over);

}  // namespace vexolin_lib::platform::windows_backend
