#pragma once
// Window, tray and page calls may come from any thread; GTK must only be touched from the
// thread that runs the main loop. `on_ui` runs the call there and waits for its result.

#include <glib.h>

#include <functional>
#include <future>
#include <memory>

namespace vexolin_lib::platform::linux_backend {

bool is_ui_thread();

// Queues `work` on the main loop without waiting.
void post_to_ui(std::function<void()> work);

template <class T>
T on_ui(std::function<T()> work) {
  if (is_ui_thread()) return work();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  auto result = task->get_future();
  post_to_ui([task] { (*task)(); });
  return result.get();
}

}  // namespace vexolin_lib::platform::linux_backend
