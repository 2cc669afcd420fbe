// A double of the Edge web view runtime, which Wine cannot run: an EmbeddedBrowserWebView.dll of
// our own that a test installs where the program's runtime search finds a runtime, exporting the
// entry point the program calls and implementing the interfaces the program declares. It plays
// the browser and the page: it serves the page through the program's resource handler, sends
// the page's first requests, answers each device list with the page's resize, and asks for the
// list again on every show. Never shipped.
//
// What it sees goes, one line a call, to the file VEXOLIN_PAGE_LOG names (the same lines as the
// program tests' page double: "in <message>" for the program's messages, "out <message>" for the
// page's), plus "environment", "controller", "visible 0|1", "bounds <w> <h>", "focus", "moved",
// "close", "navigate <uri>", "served <status>", "reload", "escape handled 0|1". The file
// VEXOLIN_WEBVIEW_SCRIPT names, read at each environment, scripts failures:
//   fail-environments <n>   the next n environments fail
//   fail-controllers <n>    the next n controllers fail
//   refuse-controllers <n>  the next n controllers fail with ERROR_INVALID_STATE, as when a
//                           web view of the same profile runs with other options
//   silent-page             the page loads but never speaks (as one still loading)
//   slow-page <ms>          each document loads that long after it was served
//   slow-controllers <ms>   each controller is made that long after it was asked for
//                           ("controller made" once it is)
//   fail-scripts <n>        the next n scripts added fail to add (E_ABORT, then
//                           HRESULT_FROM_WIN32(ERROR_INVALID_STATE), in turn)
//   old-runtime             the controller and the settings have no newer interfaces
//                           (ICoreWebView2Controller2, ICoreWebView2Settings3), as an older
//                           runtime's
//   broken-runtime <version>  every environment of the copy installed in a folder of that
//                           version fails, as a damaged runtime's
// Every call on an object of the browser must come from the thread that made the environment;
// one from another thread is noted "wrong thread".
//
// As the runtime does: a script added to run on documents completes later, and only a
// document whose navigation starts after that runs it (a page without its bridge script never
// speaks, "page without its bridge"); a message posted while no document is loaded, or while
// a navigation is under way, is lost ("dropped <message>"); a reload is a navigation. After a
// render process's exit (process-failed 1) the document is gone: nothing reaches it and it
// says nothing until a reload.
// A test drives it at run time through WM_COPYDATA to its message-only window
// "Vexolin.WebViewDouble": "message <text>" (the page sends it), "process-failed <kind>",
// "escape" (Escape pressed in the web view).
//
// With VEXOLIN_PAGE_RUNNER set (tests/page/webview-runner.mjs), the page is no longer played:
// the double is the runtime's side of a real browser beside Wine, which loads the document the
// program's resource handler serves, runs the scripts the program adds, and carries the
// messages both ways. Its lines: "loaded 0|1", "clicked <selector>", "cards <json>",
// "runner failed <what>"; the test's commands "click <selector>" and "cards" go to the page.
// Before windows.h, which would bring the older sockets header otherwise.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/shell/webview2_interfaces.hpp"

namespace {

namespace wv = vexolin_lib::platform::windows_backend::webview2;

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

void note(const std::string& line) {
  const std::wstring path = variable(L"VEXOLIN_PAGE_LOG");
  if (!path.empty()) std::ofstream(path.c_str(), std::ios::app) << line << "\n";
}

LPWSTR task_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// Every object of the double: its table first, as COM wants, then what its kind needs.
struct Object {
  explicit Object(const void* kind) : table(kind) {}
  const void* table;
  std::atomic<ULONG> references{1};
  std::wstring text;           // a URI, a message
  int number = 0;              // a kind, a key, a status
  BOOL flag = FALSE;           // cancelled, handled; a message that is not a string
  int browser = 0;             // the browser process a view or a controller belongs to
  IStream* content = nullptr;  // a response's body
  std::wstring headers;        // a response's
  ~Object() {
    if (content) content->Release();
  }
};

void check_thread();
bool refused_by_an_old_runtime(REFIID iid);

HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  check_thread();
  if (refused_by_an_old_runtime(iid)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One object, every interface of its kind: the program asks only for what the kind has.
  *out = self;
  ++static_cast<Object*>(self)->references;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) {
  check_thread();
  return ++static_cast<Object*>(self)->references;
}
ULONG STDMETHODCALLTYPE release(void* self) {
  const ULONG left = --static_cast<Object*>(self)->references;
  if (left == 0) delete static_cast<Object*>(self);
  return left;
}
HRESULT STDMETHODCALLTYPE not_used() {
  return E_NOTIMPL;
}

// A table whose every slot answers E_NOTIMPL, but IUnknown's.
template <class Table>
Table table_of_stubs() {
  Table table;
  void** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&not_used);
  wv::UnknownSlots* unknown = reinterpret_cast<wv::UnknownSlots*>(&table);
  unknown->QueryInterface = query;
  unknown->AddRef = add_ref;
  unknown->Release = release;
  return table;
}

void invoke(wv::Unknown* handler, void* first, void* second) {
  if (!handler) return;
  reinterpret_cast<const wv::AnyHandlerTable*>(handler->table)->Invoke(handler, first, second);
}

// A completion handler's Invoke: the result, then the object made.
void complete(wv::Unknown* handler, HRESULT result, void* made) {
  using Table = wv::HandlerTable<HRESULT, void*>;
  reinterpret_cast<const Table*>(handler->table)->Invoke(handler, result, made);
}

void hold(wv::Unknown*& slot, wv::Unknown* handler) {
  if (slot) slot->table->Release(slot);
  slot = handler;
  if (slot) slot->table->AddRef(slot);
}

// What the browser and the page of the one web view hold.
struct Browser {
  wv::Unknown* web_messages = nullptr;
  wv::Unknown* navigation_starting = nullptr;
  wv::Unknown* resource_requested = nullptr;
  wv::Unknown* process_failed = nullptr;
  wv::Unknown* accelerator_keys = nullptr;
  Object* view = nullptr;
  Object* environment = nullptr;
  int failing_environments = 0;
  int failing_controllers = 0;
  int refusing_controllers = 0;
  bool silent_page = false;
  int page_load_ms = 0;
  int controller_ms = 0;
  int failing_scripts = 0;
  int browser = 1;  // the browser process now: a view or controller of an earlier one is dead
  int failed_scripts = 0;
  wv::Unknown* controller_waiting = nullptr;  // the completion of the controller being made
  bool old_runtime = false;
  DWORD browser_thread = 0;
  bool scripted = false;
  int scripts_in_place = 0;  // added, and their adding completed
  std::vector<wv::Unknown*> scripts_completing;
  bool document_bridged = false;  // the document being loaded runs the bridge script
  bool document_loaded = false;
  int navigations = 0;
  std::wstring uri;
  SOCKET runner = INVALID_SOCKET;  // the real browser's connection, when there is one
  int next_script = 1;
  std::map<int, wv::Unknown*> scripts_waiting;  // completions of scripts the browser adds
  int next_request = 1;
  int devices_request = 0;
  HWND window = nullptr;  // the double's own: work for later, and the test's commands
  std::deque<std::function<void()>> later;
} g;

// After its browser process exited, every call on a view or controller of it fails.
constexpr HRESULT kBrowserExited = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
bool exited(void* self) {
  if (static_cast<Object*>(self)->browser == g.browser) return false;
  note("call on an exited browser");
  return true;
}

void check_thread() {
  if (g.browser_thread != 0 && GetCurrentThreadId() != g.browser_thread) note("wrong thread");
}

bool refused_by_an_old_runtime(REFIID iid) {
  return g.old_runtime && (IsEqualIID(iid, wv::kController2) || IsEqualIID(iid, wv::kSettings3));
}

constexpr UINT kRunLater = WM_APP + 7;
constexpr UINT kRunnerLine = WM_APP + 8;  // lParam: a std::string the reader made

bool to_runner(const nlohmann::json& message) {
  if (g.runner == INVALID_SOCKET) return false;
  const std::string line = message.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const int done = send(g.runner, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t at) {
      return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
    };
    const unsigned value = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += digits[value >> 18 & 63];
    out += digits[value >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[value >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[value & 63] : '=';
  }
  return out;
}

std::string read_all(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char chunk[4096];
  for (ULONG got = 0; SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0;)
    bytes.append(chunk, got);
  return bytes;
}

// The browser answers asynchronously, on the thread that asked.
void run_later(std::function<void()> work) {
  g.later.push_back(std::move(work));
  PostMessageW(g.window, kRunLater, 0, 0);
}

// The page sends a message, as its bridge does.
void page_sends(const std::string& text, bool string = true) {
  note("out " + text);
  if (!g.web_messages || !g.view) return;
  static const wv::WebMessageArgsTable table = [] {
    auto t = table_of_stubs<wv::WebMessageArgsTable>();
    t.TryGetWebMessageAsString = [](wv::WebMessageArgs* self, LPWSTR* message) -> HRESULT {
      check_thread();
      // As the runtime: a message that is no string has no text.
      if (reinterpret_cast<Object*>(self)->flag) {
        *message = nullptr;
        return E_INVALIDARG;
      }
      *message = task_copy(reinterpret_cast<Object*>(self)->text);
      return S_OK;
    };
    return t;
  }();
  auto* args = new Object(&table);
  args->text = wide(text);
  args->flag = string ? FALSE : TRUE;
  invoke(g.web_messages, g.view, args);
  release(args);
}

int page_requests(const std::string& command, nlohmann::json arguments) {
  const int id = g.next_request++;
  page_sends(
      nlohmann::json{{"id", id}, {"command", command}, {"args", std::move(arguments)}}.dump());
  return id;
}

// What the page does with a message of the program's.
void page_receives(const std::string& text) {
  note("in " + text);
  if (g.silent_page) return;
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (message.value("event", std::string()) == "audio-show")
    g.devices_request = page_requests("get_audio_devices", nlohmann::json::object());
  if (message.contains("id") && message["id"] == g.devices_request && message.contains("ok") &&
      message["ok"].is_array())
    page_requests("resize_selector", {{"rows", message["ok"].size()}});
}

// The page is loaded: its script asks for the outputs, and for a command that is not there.
void page_loads() {
  g.document_loaded = true;
  if (!g.document_bridged) {
    note("page without its bridge");
    return;
  }
  if (g.silent_page) return;
  g.devices_request = page_requests("get_audio_devices", nlohmann::json::object());
  page_requests("nope", nlohmann::json::object());
}

// A request of the page's origin, asked of the program's resource handler: the response's
// status (0: none), headers and body.
struct Served {
  int status = 0;
  std::string headers;
  std::string body;
};
Served serve(const std::wstring& uri) {
  static const wv::ResourceRequestTable request_table = [] {
    auto t = table_of_stubs<wv::ResourceRequestTable>();
    t.get_Uri = [](wv::ResourceRequest* self, LPWSTR* out) -> HRESULT {
      check_thread();
      *out = task_copy(reinterpret_cast<Object*>(self)->text);
      return S_OK;
    };
    return t;
  }();
  static const wv::ResourceRequestedArgsTable requested = [] {
    auto t = table_of_stubs<wv::ResourceRequestedArgsTable>();
    t.get_Request = [](wv::ResourceRequestedArgs* self, wv::ResourceRequest** out) -> HRESULT {
      check_thread();
      auto* request = new Object(&request_table);
      request->text = reinterpret_cast<Object*>(self)->text;
      *out = reinterpret_cast<wv::ResourceRequest*>(request);
      return S_OK;
    };
    t.put_Response = [](wv::ResourceRequestedArgs* self, wv::Unknown* response) -> HRESULT {
      check_thread();
      auto* made = reinterpret_cast<Object*>(response);
      auto* args = reinterpret_cast<Object*>(self);
      args->number = made->number;
      args->headers = made->headers;
      if (made->content) made->content->AddRef();
      if (args->content) args->content->Release();
      args->content = made->content;
      return S_OK;
    };
    return t;
  }();
  auto* resource = new Object(&requested);
  resource->text = uri;
  invoke(g.resource_requested, g.view, resource);
  Served served{resource->number, narrow(resource->headers.c_str()), read_all(resource->content)};
  release(resource);
  note("served " + std::to_string(served.status));
  return served;
}

void navigate(const std::wstring& uri) {
  note("navigate " + narrow(uri.c_str()));
  g.uri = uri;
  g.document_loaded = false;
  g.document_bridged = g.scripts_in_place > 0;
  const int navigation = ++g.navigations;
  static const wv::NavigationStartingArgsTable starting = [] {
    auto t = table_of_stubs<wv::NavigationStartingArgsTable>();
    t.get_Uri = [](wv::NavigationStartingArgs* self, LPWSTR* out) -> HRESULT {
      check_thread();
      *out = task_copy(reinterpret_cast<Object*>(self)->text);
      return S_OK;
    };
    t.put_Cancel = [](wv::NavigationStartingArgs* self, BOOL cancel) -> HRESULT {
      check_thread();
      reinterpret_cast<Object*>(self)->flag = cancel;
      return S_OK;
    };
    return t;
  }();
  auto* args = new Object(&starting);
  args->text = uri;
  invoke(g.navigation_starting, g.view, args);
  const bool cancelled = args->flag;
  release(args);
  if (cancelled) {
    note("navigation cancelled");
    return;
  }
  // The real browser asks for the document (and whatever it needs) itself.
  if (to_runner({{"op", "navigate"}, {"uri", narrow(uri.c_str())}})) return;
  if (serve(uri).status != 200) return;
  if (g.page_load_ms <= 0) {
    page_loads();
    return;
  }
  // The document loads a while later, unless another navigation came meanwhile.
  static int waiting_navigation = 0;
  waiting_navigation = navigation;
  SetTimer(g.window, 1, g.page_load_ms, [](HWND window, UINT, UINT_PTR timer, DWORD) {
    KillTimer(window, timer);
    if (waiting_navigation == g.navigations) page_loads();
  });
}

// A line from the real browser.
void from_runner(const std::string& line) {
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  const std::string op = message.value("op", "");
  if (op == "script-added") {
    const auto waiting = g.scripts_waiting.find(message.value("id", 0));
    if (waiting == g.scripts_waiting.end()) return;
    wv::Unknown* done = waiting->second;
    g.scripts_waiting.erase(waiting);
    ++g.scripts_in_place;
    if (!done) return;
    using Table = wv::HandlerTable<HRESULT, LPCWSTR>;
    reinterpret_cast<const Table*>(done->table)->Invoke(done, S_OK, L"1");
    done->table->Release(done);
  } else if (op == "request") {
    const Served served = g.resource_requested ? serve(wide(message.value("uri", ""))) : Served{};
    to_runner({{"op", "response"},
               {"id", message.value("id", 0)},
               {"status", served.status},
               {"headers", served.headers},
               {"body", base64(served.body)}});
  } else if (op == "committed") {
    g.document_loaded = true;
  } else if (op == "loaded") {
    note(std::string("loaded ") + (message.value("ok", false) ? "1" : "0"));
  } else if (op == "message") {
    page_sends(message.value("text", ""), message.value("string", true));
  } else if (op == "clicked") {
    note("clicked " + message.value("selector", ""));
  } else if (op == "cards") {
    note("cards " + message["cards"].dump());
  } else if (op == "failed") {
    note("runner failed " + message.value("what", ""));
  }
}

// Connects to the real browser when a test runs one: lines come in on a thread of their own
// and are handled on the double's window, where everything of the browser runs.
void connect_runner() {
  const std::wstring port = variable(L"VEXOLIN_PAGE_RUNNER");
  if (port.empty() || g.runner != INVALID_SOCKET) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connection == INVALID_SOCKET ||
      connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    note("runner failed connect");
    return;
  }
  g.runner = connection;
  CreateThread(
      nullptr, 0,
      [](void* window) -> DWORD {
        std::string buffered;
        char chunk[4096];
        for (int got; (got = recv(g.runner, chunk, sizeof chunk, 0)) > 0;) {
          buffered.append(chunk, got);
          for (std::size_t end; (end = buffered.find('\n')) != std::string::npos;) {
            PostMessageW(static_cast<HWND>(window), kRunnerLine, 0,
                         reinterpret_cast<LPARAM>(new std::string(buffered.substr(0, end))));
            buffered.erase(0, end + 1);
          }
        }
        return 0;
      },
      g.window, 0, nullptr);
}

wv::Unknown* make_view() {
  static const wv::Settings3Table settings = [] {
    auto t = table_of_stubs<wv::Settings3Table>();
    const auto accept = [](wv::Settings*, BOOL) -> HRESULT {
      check_thread();
      return S_OK;
    };
    t.settings.put_AreDefaultScriptDialogsEnabled = accept;
    t.settings.put_IsStatusBarEnabled = accept;
    t.settings.put_AreDevToolsEnabled = accept;
    t.settings.put_AreDefaultContextMenusEnabled = accept;
    t.settings.put_IsZoomControlEnabled = accept;
    t.put_AreBrowserAcceleratorKeysEnabled = [](wv::Settings3*, BOOL) -> HRESULT {
      check_thread();
      return S_OK;
    };
    return t;
  }();
  static const wv::CoreWebView2Table table = [] {
    auto t = table_of_stubs<wv::CoreWebView2Table>();
    t.get_Settings = [](wv::CoreWebView2* self_, wv::Settings** out) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      *out = reinterpret_cast<wv::Settings*>(new Object(&settings));
      return S_OK;
    };
    t.Navigate = [](wv::CoreWebView2* self_, LPCWSTR uri) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      const std::wstring address = uri ? uri : L"";
      run_later([address] { navigate(address); });
      return S_OK;
    };
    t.add_NavigationStarting = [](wv::CoreWebView2* self_, wv::Unknown* handler,
                                  wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      hold(g.navigation_starting, handler);
      return S_OK;
    };
    t.add_ProcessFailed = [](wv::CoreWebView2* self_, wv::Unknown* handler,
                             wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      hold(g.process_failed, handler);
      return S_OK;
    };
    t.AddScriptToExecuteOnDocumentCreated = [](wv::CoreWebView2* self_, LPCWSTR script,
                                               wv::Unknown* completed) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      if (completed) completed->table->AddRef(completed);
      if (g.runner != INVALID_SOCKET) {
        const int id = g.next_script++;
        g.scripts_waiting[id] = completed;
        to_runner({{"op", "script"}, {"id", id}, {"text", narrow(script)}});
        return S_OK;
      }
      // Later than a navigation asked for right after it starts: the browser's own order.
      g.scripts_completing.push_back(completed);
      SetTimer(g.window, 2, 30, [](HWND window, UINT, UINT_PTR timer, DWORD) {
        KillTimer(window, timer);
        for (wv::Unknown* done : std::exchange(g.scripts_completing, {})) {
          HRESULT result = S_OK;
          if (g.failing_scripts > 0) {
            --g.failing_scripts;
            result =
                g.failed_scripts++ % 2 == 0 ? E_ABORT : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            note("script failed");
          } else {
            ++g.scripts_in_place;
          }
          if (!done) continue;
          using Table = wv::HandlerTable<HRESULT, LPCWSTR>;
          reinterpret_cast<const Table*>(done->table)->Invoke(done, result, nullptr);
          done->table->Release(done);
        }
      });
      return S_OK;
    };
    t.ExecuteScript = [](wv::CoreWebView2* self_, LPCWSTR script, wv::Unknown*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note("eval " + narrow(script));
      to_runner({{"op", "exec"}, {"text", narrow(script)}});
      return S_OK;
    };
    t.Reload = [](wv::CoreWebView2* self_) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note("reload");
      g.document_loaded = false;
      if (g.runner != INVALID_SOCKET) {
        ++g.navigations;
        to_runner({{"op", "reload"}});
        return S_OK;
      }
      run_later([] { navigate(g.uri); });
      return S_OK;
    };
    t.PostWebMessageAsString = [](wv::CoreWebView2* self_, LPCWSTR message) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      const std::string text = narrow(message);
      // Delivered to the document loaded now; the next navigation ends it unread.
      if (!g.document_loaded) {
        note("dropped " + text);
        return S_OK;
      }
      if (g.runner != INVALID_SOCKET) {
        note("in " + text);
        to_runner({{"op", "post"}, {"text", text}});
        return S_OK;
      }
      run_later([text, navigation = g.navigations] {
        if (navigation == g.navigations && g.document_loaded)
          page_receives(text);
        else
          note("dropped " + text);
      });
      return S_OK;
    };
    t.add_WebMessageReceived = [](wv::CoreWebView2* self_, wv::Unknown* handler,
                                  wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      hold(g.web_messages, handler);
      return S_OK;
    };
    t.add_NewWindowRequested = [](wv::CoreWebView2* self_, wv::Unknown*,
                                  wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      return S_OK;
    };
    t.add_WebResourceRequested = [](wv::CoreWebView2* self_, wv::Unknown* handler,
                                    wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      hold(g.resource_requested, handler);
      return S_OK;
    };
    t.AddWebResourceRequestedFilter = [](wv::CoreWebView2* self_, LPCWSTR, int) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      return S_OK;
    };
    return t;
  }();
  auto* view = new Object(&table);
  view->browser = g.browser;
  return reinterpret_cast<wv::Unknown*>(view);
}

wv::Unknown* make_controller() {
  static const wv::Controller2Table table = [] {
    auto t = table_of_stubs<wv::Controller2Table>();
    auto& c = t.controller;
    c.put_IsVisible = [](wv::Controller* self_, BOOL visible) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note(std::string("visible ") + (visible ? "1" : "0"));
      return S_OK;
    };
    c.put_Bounds = [](wv::Controller* self_, RECT bounds) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note("bounds " + std::to_string(bounds.right - bounds.left) + " " +
           std::to_string(bounds.bottom - bounds.top));
      return S_OK;
    };
    c.MoveFocus = [](wv::Controller* self_, int) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note("focus");
      return S_OK;
    };
    c.add_AcceleratorKeyPressed = [](wv::Controller* self_, wv::Unknown* handler,
                                     wv::EventToken*) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      hold(g.accelerator_keys, handler);
      return S_OK;
    };
    c.NotifyParentWindowPositionChanged = [](wv::Controller* self_) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      note("moved");
      return S_OK;
    };
    c.Close = [](wv::Controller* self_) -> HRESULT {
      check_thread();
      note("close");
      // A dead browser's controller fails this too; the host may still try.
      if (reinterpret_cast<Object*>(self_)->browser != g.browser) return kBrowserExited;
      to_runner({{"op", "close"}});
      for (wv::Unknown** slot : {&g.web_messages, &g.navigation_starting, &g.resource_requested,
                                 &g.process_failed, &g.accelerator_keys})
        hold(*slot, nullptr);
      if (g.view) release(std::exchange(g.view, nullptr));
      return S_OK;
    };
    c.get_CoreWebView2 = [](wv::Controller* self_, wv::CoreWebView2** out) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      if (!g.view) {
        // A new view: no script of the old one runs in it, and it has no document yet.
        g.view = reinterpret_cast<Object*>(make_view());
        to_runner({{"op", "view"}});
        g.scripts_in_place = 0;
        g.document_loaded = false;
      }
      ++g.view->references;
      *out = reinterpret_cast<wv::CoreWebView2*>(g.view);
      return S_OK;
    };
    t.put_DefaultBackgroundColor = [](wv::Controller2* self_, wv::Color) -> HRESULT {
      check_thread();
      if (exited(self_)) return kBrowserExited;
      return S_OK;
    };
    return t;
  }();
  auto* controller = new Object(&table);
  controller->browser = g.browser;
  return reinterpret_cast<wv::Unknown*>(controller);
}

wv::Unknown* make_environment() {
  static const wv::EnvironmentTable table = [] {
    auto t = table_of_stubs<wv::EnvironmentTable>();
    t.CreateCoreWebView2Controller = [](wv::Environment*, HWND, wv::Unknown* completed) -> HRESULT {
      check_thread();
      note("controller");
      completed->table->AddRef(completed);
      g.controller_waiting = completed;
      const auto make = [] {
        wv::Unknown* completed = std::exchange(g.controller_waiting, nullptr);
        if (!completed) return;
        if (g.failing_controllers > 0) {
          --g.failing_controllers;
          complete(completed, E_FAIL, nullptr);
        } else if (g.refusing_controllers > 0) {
          --g.refusing_controllers;
          note("controller refused");
          complete(completed, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        } else {
          wv::Unknown* controller = make_controller();
          note("controller made");
          complete(completed, S_OK, controller);
          controller->table->Release(controller);
        }
        completed->table->Release(completed);
      };
      if (g.controller_ms <= 0) {
        run_later(make);
      } else {
        static void (*made_later)() = nullptr;
        made_later = make;
        SetTimer(g.window, 3, g.controller_ms, [](HWND window, UINT, UINT_PTR timer, DWORD) {
          KillTimer(window, timer);
          made_later();
        });
      }
      return S_OK;
    };
    t.CreateWebResourceResponse = [](wv::Environment*, IStream* content, int status, LPCWSTR,
                                     LPCWSTR headers, wv::Unknown** response) -> HRESULT {
      check_thread();
      static const wv::UnknownSlots plain = table_of_stubs<wv::UnknownSlots>();
      auto* made = new Object(&plain);
      made->number = status;
      made->headers = headers ? headers : L"";
      made->content = content;
      if (content) content->AddRef();
      *response = reinterpret_cast<wv::Unknown*>(made);
      return S_OK;
    };
    return t;
  }();
  return reinterpret_cast<wv::Unknown*>(new Object(&table));
}

// This copy of the double: a program may load two, from two installed channels.
HMODULE own_module() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&own_module), &self);
  return self;
}

// Where this copy was loaded from.
std::string own_path() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(own_module(), path, MAX_PATH);
  char bytes[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), bytes, sizeof bytes - 1, nullptr,
                      nullptr);
  return bytes;
}

void read_script() {
  if (g.scripted) return;
  g.scripted = true;
  const std::wstring path = variable(L"VEXOLIN_WEBVIEW_SCRIPT");
  if (path.empty()) return;
  std::ifstream in(path.c_str());
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string verb;
    int count = 0;
    words >> verb >> count;
    if (verb == "fail-environments") g.failing_environments = count;
    if (verb == "fail-controllers") g.failing_controllers = count;
    if (verb == "refuse-controllers") g.refusing_controllers = count;
    if (verb == "silent-page") g.silent_page = true;
    if (verb == "slow-page") g.page_load_ms = count;
    if (verb == "slow-controllers") g.controller_ms = count;
    if (verb == "fail-scripts") g.failing_scripts = count;
    if (verb == "old-runtime") g.old_runtime = true;
    if (verb == "broken-runtime") {
      std::istringstream again(line);
      std::string version;
      again >> verb >> version;
      if (!version.empty() && own_path().find("\\" + version + "\\") != std::string::npos)
        g.failing_environments = std::numeric_limits<int>::max();
    }
  }
}

// A test's command, through WM_COPYDATA.
void command(const std::string& text) {
  const auto space = text.find(' ');
  const std::string verb = text.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
  if (verb == "message") {
    page_sends(rest);
  } else if (verb == "click") {
    to_runner({{"op", "click"}, {"selector", rest}});
  } else if (verb == "cards") {
    to_runner({{"op", "cards"}});
  } else if (verb == "process-failed" && g.process_failed && g.view) {
    static const wv::ProcessFailedArgsTable table = [] {
      auto t = table_of_stubs<wv::ProcessFailedArgsTable>();
      t.get_ProcessFailedKind = [](wv::ProcessFailedArgs* self, int* kind) -> HRESULT {
        check_thread();
        *kind = reinterpret_cast<Object*>(self)->number;
        return S_OK;
      };
      return t;
    }();
    auto* args = new Object(&table);
    args->number = std::atoi(rest.c_str());
    const int browser_before = g.browser;
    if (args->number == wv::kBrowserProcessExited) ++g.browser;
    // The render process took the document with it.
    if (args->number == wv::kRenderProcessExited) g.document_loaded = false;
    invoke(g.process_failed, g.view, args);
    release(args);
    // What the dead browser held is gone with it.
    if (g.browser != browser_before) {
      for (wv::Unknown** slot : {&g.web_messages, &g.navigation_starting, &g.resource_requested,
                                 &g.process_failed, &g.accelerator_keys})
        hold(*slot, nullptr);
      if (g.view) release(std::exchange(g.view, nullptr));
      g.document_loaded = false;
    }
  } else if (verb == "escape" && g.accelerator_keys) {
    static const wv::AcceleratorKeyArgsTable table = [] {
      auto t = table_of_stubs<wv::AcceleratorKeyArgsTable>();
      t.get_KeyEventKind = [](wv::AcceleratorKeyArgs*, int* kind) -> HRESULT {
        check_thread();
        *kind = wv::kKeyDown;
        return S_OK;
      };
      t.get_VirtualKey = [](wv::AcceleratorKeyArgs*, UINT* key) -> HRESULT {
        check_thread();
        *key = VK_ESCAPE;
        return S_OK;
      };
      t.put_Handled = [](wv::AcceleratorKeyArgs* self, BOOL handled) -> HRESULT {
        check_thread();
        reinterpret_cast<Object*>(self)->flag = handled;
        return S_OK;
      };
      return t;
    }();
    auto* args = new Object(&table);
    invoke(g.accelerator_keys, nullptr, args);
    note(std::string("escape handled ") + (args->flag ? "1" : "0"));
    release(args);
  }
}

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunLater) {
    if (!g.later.empty()) {
      auto work = std::move(g.later.front());
      g.later.pop_front();
      work();
    }
    return 0;
  }
  if (message == kRunnerLine) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
    from_runner(*line);
    return 0;
  }
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    command(std::string(static_cast<const char*>(data->lpData), data->cbData));
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void make_window() {
  if (g.window) return;
  WNDCLASSW kind{};
  kind.lpfnWndProc = receive;
  kind.hInstance = own_module();  // each copy its own class, run by its own code
  kind.lpszClassName = L"Vexolin.WebViewDouble";
  RegisterClassW(&kind);
  g.window = CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             kind.hInstance, nullptr);
  connect_runner();
}

}  // namespace

// The entry point the program's loader calls, as a runtime's own DLL exports it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, int, PCWSTR, wv::Unknown*,
                                                wv::Unknown* completed) {
  if (!completed) return E_POINTER;
  make_window();
  read_script();
  g.browser_thread = GetCurrentThreadId();
  note("environment");
  completed->table->AddRef(completed);
  run_later([completed] {
    if (g.failing_environments > 0) {
      --g.failing_environments;
      complete(completed, E_FAIL, nullptr);
    } else {
      wv::Unknown* environment = make_environment();
      complete(completed, S_OK, environment);
      environment->table->Release(environment);
    }
    completed->table->Release(completed);
  });
  return S_OK;
}
