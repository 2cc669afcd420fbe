#include "change_watchers.hpp"

#include <algorithm>

namespace vexolin_test {

using namespace vexolin_lib::platform;

namespace {

class Watch : public EndpointWatch {
 public:
  Watch(std::shared_ptr<ChangeWatchers> watchers, std::shared_ptr<EndpointChangeHandler> handler)
      : watchers_(std::move(watchers)), handler_(std::move(handler)) {}
  ~Watch() override { watchers_->end(handler_); }

 private:
  std::shared_ptr<ChangeWatchers> watchers_;
  std::shared_ptr<EndpointChangeHandler> handler_;
};

}  // namespace

std::shared_ptr<ChangeWatchers> ChangeWatchers::create() {
  return std::shared_ptr<ChangeWatchers>(new ChangeWatchers());
}

std::unique_ptr<EndpointWatch> ChangeWatchers::watch(EndpointChangeHandler handler) {
  auto shared = std::make_shared<EndpointChangeHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> held(mutex_);
    handlers_.push_back(shared);
  }
  return std::make_unique<Watch>(shared_from_this(), shared);
}

void ChangeWatchers::end(const std::shared_ptr<EndpointChangeHandler>& handler) {
  std::lock_guard<std::mutex> held(mutex_);
  std::erase(handlers_, handler);
}

void ChangeWatchers::announce(EndpointChange change) {
  std::vector<std::shared_ptr<EndpointChangeHandler>> handlers;
  {
    std::lock_guard<std::mutex> held(mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) (*handler)(change);
}

int ChangeWatchers::live() {
  std::lock_guard<std::mutex> held(mutex_);
  return static_cast<int>(handlers_.size());
}

}  // namespace vexolin_test
