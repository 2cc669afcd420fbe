#pragma once
// What shows the panel page inside the popup window: the Edge web view in the program; a page
// double in the tests, since Wine has no web view runtime. It only carries the page bridge's
// texts both ways (app/page_bridge.hpp). Every call comes on the UI thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace vexolin_lib::platform::windows_backend {

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Shows the page in the window's client area. The page's messages arrive through
  // `on_message`, on the UI thread.
  virtual Status attach(HWND window, std::function<void(std::string)> on_message) = 0;
  // Delivers one message of the program's to the page.
  virtual void post(const std::string& message) = 0;
  virtual void evaluate(const std::string& script) = 0;
  // The window's client area changed size.
  virtual void resize(const RECT& client) = 0;
};

using PageHostFactory = std::function<Result<std::unique_ptr<PageHost>>()>;

}  // namespace vexolin_lib::platform::windows_backend
