/*
 * Keeps the handlers that want to hear of output changes and calls them when a change is
 * announced. A Watch owns one registration: its destructor removes the handler, found by its
 * shared pointer, and it keeps the ChangeWatchers alive until then.
 */
#include "change_watchers.hpp"

#include <algorithm>

namespace vexolin_test {

using namespace vexolin_lib::platform;

namespace {

class Watch : public OutputWatch {
 public:
  Watch(std::shared_ptr<ChangeWatchers> watchers, std::shared_ptr<OutputChangeHandler> handler)
      : watchers_(std::move(watchers)), handler_(std::move(handler)) {}
  ~Watch() override { watchers_->end(handler_); }

 private:
  std::shared_ptr<ChangeWatchers> watchers_;
  std::shared_ptr<OutputChangeHandler> handler_;
};

}  // namespace

std::shared_ptr<ChangeWatchers> ChangeWatchers::create() {
  return std::shared_ptr<ChangeWatchers>(new ChangeWatchers());
}

std::unique_ptr<OutputWatch> ChangeWatchers::watch(OutputChangeHandler handler) {
  auto shared = std::make_shared<OutputChangeHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> held(mutex_);
    handlers_.push_back(shared);
  }
  return std::make_unique<Watch>(shared_from_this(), shared);
}

void ChangeWatchers::end(const std::shared_ptr<OutputChangeHandler>& handler) {
  std::lock_guard<std::mutex> held(mutex_);
  std::erase(handlers_, handler);
}

void ChangeWatchers::announce(OutputChange change) {
  std::vector<std::shared_ptr<OutputChangeHandler>> handlers;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Handlers run from a copy, outside the lock, so one may start or end a watch without
    // deadlock. The copy also keeps a handler alive if its watch ends meanwhile; it may then still
    // be called.
    handlers = handlers_;
  }
  for (const auto& handler : handlers) (*handler)(change);
}

int ChangeWatchers::live() {
  std::lock_guard<std::mutex> held(mutex_);
  return static_cast<int>(handlers_.size());
}

}  // namespace vexolin_test
