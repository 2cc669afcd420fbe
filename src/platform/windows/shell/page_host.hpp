#pragma once
// What shows the panel page inside the popup window: the Edge web view in the program; a page
// double in the tests, since Wine has no web view runtime. It carries the page bridge's texts
// both ways (shell_host/page_bridge.hpp) and takes the keyboard when the popup does. Every call
// comes on the UI thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib::platform::windows_backend {

// What the page host reports to its window, on the UI thread.
struct PageHostEvents {
  // One message of the page's.
  std::function<void(std::string)> message;
  // Escape pressed where no page took it (the page not loaded yet, or gone): the window asks
  // for what the page itself asks on Escape.
  std::function<void()> escape_not_taken;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Shows the page in the window's client area.
  virtual Status attach(HWND window, const PageContent& page, PageHostEvents events) = 0;
  // Delivers one message of the program's to the page.
  virtual void post(const std::string& message) = 0;
  virtual void evaluate(const std::string& script) = 0;
  // The window's client area changed size.
  virtual void resize(const RECT& client) = 0;
  // The window was shown: a host whose page was lost makes it again.
  virtual void shown() {}
  // The window was hidden: the page need not be drawn or run at full pace.
  virtual void hidden() {}
  // The window moved on the screen.
  virtual void moved() {}
  // Whether there is a page to show: false while one that failed to be made is made again, when
  // the window would show nothing.
  virtual bool has_page() const { return true; }
  // The window took the focus: the keyboard goes on into the page.
  virtual void focus() {}
};

using PageHostFactory = std::function<Result<std::unique_ptr<PageHost>>()>;

}  // namespace vexolin_lib::platform::windows_backend
