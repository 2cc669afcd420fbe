/*
 * Hands callables to GLib's default main context, boxed on the heap to pass through its C
 * callbacks.
 */
#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {

bool is_ui_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void post_to_ui(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Called on the context's owning thread, this runs the work before returning; the last callback
  // frees the box.
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vexolin_lib::platform::linux_backend
