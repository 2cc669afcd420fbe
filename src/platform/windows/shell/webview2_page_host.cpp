#include "platform/windows/shell/webview2_page_host.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows/shell/webview2_interfaces.hpp"
#include "platform/windows/shell/webview2_runtime.hpp"
#include "platform/windows/system/windows_system.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

namespace wv = webview2;

// One of our handler objects: IUnknown and Invoke, reference-counted, calling a function.
template <class First, class Second>
class Handler {
 public:
  using Call = std::function<HRESULT(First, Second)>;

  static wv::Unknown* make(const GUID& iid, Call call) {
    auto* handler = new Handler(iid, std::move(call));
    return reinterpret_cast<wv::Unknown*>(handler);
  }

 private:
  Handler(const GUID& iid, Call call) : table_(&kTable), iid_(iid), call_(std::move(call)) {}

  static Handler* self(void* object) { return static_cast<Handler*>(object); }

  static HRESULT STDMETHODCALLTYPE query(void* object, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, self(object)->iid_)) {
      *out = object;
      add_ref(object);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* object) { return ++self(object)->references_; }
  static ULONG STDMETHODCALLTYPE release(void* object) {
    const ULONG left = --self(object)->references_;
    if (left == 0) delete self(object);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(void* object, First first, Second second) {
    return self(object)->call_(first, second);
  }

  static constexpr wv::HandlerTable<First, Second> kTable{{query, add_ref, release}, invoke};

  // The table pointer comes first: this object is what the web view sees as the interface.
  const wv::HandlerTable<First, Second>* table_;
  GUID iid_;
  Call call_;
  std::atomic<ULONG> references_{1};
};

// Every interface's table starts with IUnknown's three slots.
template <class Interface>
void release(Interface* object) {
  if (object) reinterpret_cast<wv::Unknown*>(object)->table->Release(object);
}

// The window property through which a retry timer finds its host.
constexpr wchar_t kHostProperty[] = L"Vexolin.PageHost";
constexpr UINT_PTR kRetryTimer = 0x5601;

class WebView2PageHost : public PageHost {
 public:
  explicit WebView2PageHost(WebViewRuntime runtime) : runtime_(std::move(runtime)) {}

  ~WebView2PageHost() override {
    if (window_) {
      KillTimer(window_, kRetryTimer);
      RemovePropW(window_, kHostProperty);
    }
    close_view();
  }

  Status attach(HWND window, const PageContent& page, PageHostEvents events) override {
    page_ = page;
    window_ = window;
    events_ = std::move(events);
    // The web view needs a single-threaded apartment on the UI thread, for the whole run.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The browser's profile lives with the user's local application data, never beside us.
    auto data = known_folder(FOLDERID_LocalAppData);
    if (!data) return err("the local application data folder is unknown");
    profile_ = *data + L"\\Vexolin\\WebView2";
    // A user data folder the machine's owner chose for web views, as the loader honours it.
    wchar_t chosen[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", chosen, MAX_PATH);
    if (length > 0 && length < MAX_PATH) profile_.assign(chosen, length);
    SetPropW(window_, kHostProperty, this);
    // A web view that cannot be made now is made again later: the program runs meanwhile.
    build();
    return {};
  }

  // A show while the web view is still being made (or made again) comes once it is there:
  // until then the window would be an empty rectangle.
  void shown() override {
    show_on_creation_ = controller_ == nullptr;
    if (missing_) {
      build();
      return;
    }
    if (controller_) controller_->table->put_IsVisible(controller_, TRUE);
  }

  // Hidden, the runtime lowers the page's CPU and memory use, and its timers slow down.
  void hidden() override {
    show_on_creation_ = false;
    if (controller_) controller_->table->put_IsVisible(controller_, FALSE);
  }

  // The browser draws its own menus and tooltips where it believes the window is.
  void moved() override {
    if (controller_) controller_->table->NotifyParentWindowPositionChanged(controller_);
  }

  bool has_page() const override { return controller_ != nullptr; }

  void focus() override {
    if (controller_)
      controller_->table->MoveFocus(controller_, wv::kMoveFocusProgrammatic);
    else
      focus_on_creation_ = true;
  }

  // A message reaches only a document that is loaded: until the page has spoken (a web view
  // still being made, a navigation under way) it waits, the latest few kept, since a page that
  // never comes must not hold every spectrum sent meanwhile. An answer belongs to the document
  // that asked, which is gone while a new one has not spoken yet: it is dropped.
  void post(const std::string& message) override {
    if (!page_ready_ && answers_a_request(message)) return;
    if (!view_ || !page_ready_) {
      pending_.push_back(message);
      if (pending_.size() > kMostPendingMessages) pending_.pop_front();
      return;
    }
    view_->table->PostWebMessageAsString(view_, to_wide(message).c_str());
  }

  void evaluate(const std::string& script) override {
    if (view_) view_->table->ExecuteScript(view_, to_wide(script).c_str(), nullptr);
  }

  void resize(const RECT& client) override {
    client_ = client;
    if (controller_) controller_->table->put_Bounds(controller_, client);
    place_notice();
  }

 private:
  static constexpr std::size_t kMostPendingMessages = 64;

  static bool answers_a_request(const std::string& message) {
    const auto parsed = nlohmann::json::parse(message, nullptr, false);
    return parsed.is_object() && parsed.contains("id");
  }

  // The published loader tries to make the environment twice before it gives up.
  static constexpr int kEnvironmentAttempts = 2;

  // Makes the web view anew: the runtimes as the search finds them now (a newer runtime needs
  // a new environment), an environment of the first that gives one, then a controller. What
  // was made before goes first.
  void build() {
    KillTimer(window_, kRetryTimer);
    close_view();
    ++generation_;
    missing_ = false;
    candidates_ = find_webview_runtimes(system_runtime_probe());
    if (candidates_.empty()) candidates_.push_back(runtime_);  // as found at the start
    candidate_ = 0;
    start_candidate(E_FAIL);
  }

  // An environment of the current candidate, else of the next installed one (another channel,
  // another level) when this one cannot give any; `last` is the failure so far.
  void start_candidate(HRESULT last) {
    for (; candidate_ < candidates_.size(); ++candidate_)
      if (load_runtime(candidates_[candidate_]) &&
          SUCCEEDED(last = start_environment(kEnvironmentAttempts)))
        return;
    creation_failed(last);
  }

  bool load_runtime(const WebViewRuntime& candidate) {
    if (create_ && candidate.dll == loaded_dll_) return true;
    // A runtime loaded before stays loaded: objects of it may still be on their way out.
    HMODULE runtime = LoadLibraryExW(candidate.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!runtime) return false;
    auto entry = reinterpret_cast<wv::CreateEnvironmentEntry>(reinterpret_cast<void*>(
        GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!entry) return false;
    create_ = entry;
    loaded_dll_ = candidate.dll;
    return true;
  }

  // Any failure to make the web view: nothing is left of the attempt, the window is not shown
  // while the page is missing, and the next attempt comes by the retry schedule, or with the
  // next show for a failure that would only come again. A show that is still waiting when no
  // attempt is left before the next show is told why, in plain text where the panel would be.
  void creation_failed(HRESULT failure = E_FAIL) {
    close_view();
    missing_ = true;
    ++generation_;  // what the failed attempt still has on its way is not taken
    if (creation_worth_retrying(failure)) {
      if (auto delay = retry_.failed()) {
        SetTimer(window_, kRetryTimer, *delay, &retry_now);
        return;
      }
    }
    if (show_on_creation_) say_there_is_no_page(failure);
  }

  // The popup shown with the notice alone, once for the show that waited.
  void say_there_is_no_page(HRESULT failure) {
    show_on_creation_ = false;
    if (!notice_)
      notice_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER, 0, 0, 0, 0, window_,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!notice_) return;
    SetWindowTextW(notice_, no_page_message(failure).c_str());
    place_notice();
    ShowWindow(notice_, SW_SHOW);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(window_);
  }

  void place_notice() {
    if (!notice_) return;
    constexpr int kMargin = 16;
    MoveWindow(notice_, client_.left + kMargin, client_.top + kMargin,
               std::max(0L, client_.right - client_.left - 2 * kMargin),
               std::max(0L, client_.bottom - client_.top - 2 * kMargin), TRUE);
  }

  void remove_notice() {
    if (notice_) DestroyWindow(notice_);
    notice_ = nullptr;
  }

  static void CALLBACK retry_now(HWND window, UINT, UINT_PTR, DWORD) {
    KillTimer(window, kRetryTimer);
    if (auto* host = static_cast<WebView2PageHost*>(GetPropW(window, kHostProperty)))
      if (host->missing_) host->build();
  }

  // Starts making the environment, and through it the controller; `attempts` counts this one.
  HRESULT start_environment(int attempts) {
    auto* completed = Handler<HRESULT, wv::Environment*>::make(
        wv::kEnvironmentCompletedHandler,
        [this, attempts, generation = generation_](HRESULT result, wv::Environment* environment) {
          if (generation != generation_) return S_OK;
          if (FAILED(result) || !environment) {
            if (attempts <= 1 || FAILED(start_environment(attempts - 1))) {
              ++candidate_;
              start_candidate(FAILED(result) ? result : E_FAIL);
            }
            return S_OK;
          }
          reinterpret_cast<wv::Unknown*>(environment)->table->AddRef(environment);
          environment_ = environment;
          create_controller();
          return S_OK;
        });
    HRESULT started = create_(true, 0, profile_.c_str(), nullptr, completed);
    completed->table->Release(completed);
    if (FAILED(started) && attempts > 1) started = start_environment(attempts - 1);
    return started;
  }

  void close_view() {
    if (controller_) controller_->table->Close(controller_);
    release(view_);
    release(controller_);
    release(environment_);
    view_ = nullptr;
    controller_ = nullptr;
    environment_ = nullptr;
    page_ready_ = false;
  }

  static std::string com_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
  }

  void create_controller() {
    auto* completed = Handler<HRESULT, wv::Controller*>::make(
        wv::kControllerCompletedHandler,
        [this, generation = generation_](HRESULT result, wv::Controller* controller) {
          if (generation != generation_) return S_OK;
          if (FAILED(result) || !controller) {
            creation_failed(FAILED(result) ? result : E_FAIL);
            return S_OK;
          }
          reinterpret_cast<wv::Unknown*>(controller)->table->AddRef(controller);
          controller_ = controller;
          configure();
          return S_OK;
        });
    const HRESULT started =
        environment_->table->CreateCoreWebView2Controller(environment_, window_, completed);
    completed->table->Release(completed);
    if (FAILED(started)) creation_failed();
  }

  void configure() {
    controller_->table->put_Bounds(controller_, client_);
    wv::EventToken token{};
    auto* keys = Handler<wv::Controller*, wv::AcceleratorKeyArgs*>::make(
        wv::kAcceleratorKeyPressedHandler, [this](wv::Controller*, wv::AcceleratorKeyArgs* args) {
          int kind = -1;
          UINT key = 0;
          if (SUCCEEDED(args->table->get_KeyEventKind(args, &kind)) &&
              SUCCEEDED(args->table->get_VirtualKey(args, &key)) &&
              escape_goes_to_window(kind, key, page_ready_)) {
            // The browser waits while this runs: the key is taken here and acted on after.
            args->table->put_Handled(args, TRUE);
            PostMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
          }
          return S_OK;
        });
    controller_->table->add_AcceleratorKeyPressed(controller_, keys, &token);
    keys->table->Release(keys);
    // Transparent where the page is.
    wv::Controller2* controller2 = nullptr;
    if (SUCCEEDED(controller_->table->unknown.QueryInterface(
            controller_, wv::kController2, reinterpret_cast<void**>(&controller2))) &&
        controller2) {
      controller2->table->put_DefaultBackgroundColor(controller2, wv::Color{0, 0, 0, 0});
      release(controller2);
    }
    if (FAILED(controller_->table->get_CoreWebView2(controller_, &view_)) || !view_) {
      view_ = nullptr;
      creation_failed();
      return;
    }

    auto* failures = Handler<wv::CoreWebView2*, wv::ProcessFailedArgs*>::make(
        wv::kProcessFailedHandler, [this](wv::CoreWebView2*, wv::ProcessFailedArgs* args) {
          int kind = -1;
          if (FAILED(args->table->get_ProcessFailedKind(args, &kind))) return S_OK;
          switch (respond_to_process_failure(kind)) {
            case ProcessFailureResponse::reload:
              page_ready_ = false;
              if (view_) view_->table->Reload(view_);
              break;
            case ProcessFailureResponse::recreate:
              // Made again from its own timer, not inside the dead view's own event.
              page_ready_ = false;
              missing_ = true;
              SetTimer(window_, kRetryTimer, 0, &retry_now);
              break;
            case ProcessFailureResponse::none:
              break;
          }
          return S_OK;
        });
    view_->table->add_ProcessFailed(view_, failures, &token);
    failures->table->Release(failures);

    wv::Settings* settings = nullptr;
    if (SUCCEEDED(view_->table->get_Settings(view_, &settings)) && settings) {
      settings->table->put_AreDevToolsEnabled(settings, FALSE);
      settings->table->put_AreDefaultContextMenusEnabled(settings, FALSE);
      settings->table->put_AreDefaultScriptDialogsEnabled(settings, FALSE);
      settings->table->put_IsStatusBarEnabled(settings, FALSE);
      settings->table->put_IsZoomControlEnabled(settings, FALSE);
      wv::Settings3* settings3 = nullptr;
      if (SUCCEEDED(settings->table->unknown.QueryInterface(
              settings, wv::kSettings3, reinterpret_cast<void**>(&settings3))) &&
          settings3) {
        settings3->table->put_AreBrowserAcceleratorKeysEnabled(settings3, FALSE);
        release(settings3);
      }
      release(settings);
    }

    auto* messages = Handler<wv::CoreWebView2*, wv::WebMessageArgs*>::make(
        wv::kWebMessageReceivedHandler, [this](wv::CoreWebView2*, wv::WebMessageArgs* args) {
          LPWSTR text = nullptr;
          if (SUCCEEDED(args->table->TryGetWebMessageAsString(args, &text)) && text) {
            const std::string message = from_wide(text);
            CoTaskMemFree(text);
            // A page that speaks has loaded, takes its keys itself, and hears what waited.
            if (!page_ready_) {
              page_ready_ = true;
              for (const auto& waiting : std::exchange(pending_, {})) post(waiting);
            }
            if (events_.message) events_.message(message);
          }
          return S_OK;
        });
    view_->table->add_WebMessageReceived(view_, messages, &token);
    messages->table->Release(messages);

    // Only the page itself is ever shown, and no window ever opens.
    auto* navigation = Handler<wv::CoreWebView2*, wv::NavigationStartingArgs*>::make(
        wv::kNavigationStartingHandler,
        [this](wv::CoreWebView2*, wv::NavigationStartingArgs* args) {
          LPWSTR uri = nullptr;
          const bool ours = SUCCEEDED(args->table->get_Uri(args, &uri)) && uri &&
                            std::wstring_view(uri) == kWebViewPageUri;
          if (uri) CoTaskMemFree(uri);
          if (!ours) args->table->put_Cancel(args, TRUE);
          // A new document of ours (a reload too): what is posted waits until it speaks.
          else
            page_ready_ = false;
          return S_OK;
        });
    view_->table->add_NavigationStarting(view_, navigation, &token);
    navigation->table->Release(navigation);
    auto* windows = Handler<wv::CoreWebView2*, wv::NewWindowArgs*>::make(
        wv::kNewWindowRequestedHandler, [](wv::CoreWebView2*, wv::NewWindowArgs* args) {
          args->table->put_Handled(args, TRUE);
          return S_OK;
        });
    view_->table->add_NewWindowRequested(view_, windows, &token);
    windows->table->Release(windows);

    // The page from memory, with its content policy; anything else on the origin is missing.
    view_->table->AddWebResourceRequestedFilter(view_, L"https://panel.vexolin.invalid/*",
                                                wv::kResourceContextAll);
    auto* resources = Handler<wv::CoreWebView2*, wv::ResourceRequestedArgs*>::make(
        wv::kWebResourceRequestedHandler,
        [this](wv::CoreWebView2*, wv::ResourceRequestedArgs* args) { return serve(args); });
    view_->table->add_WebResourceRequested(view_, resources, &token);
    resources->table->Release(resources);

    remove_notice();
    if (show_on_creation_) {
      show_on_creation_ = false;
      ShowWindow(window_, SW_SHOW);
      SetForegroundWindow(window_);
      SetFocus(window_);
    }
    controller_->table->put_IsVisible(controller_, IsWindowVisible(window_) ? TRUE : FALSE);
    retry_.succeeded();
    if (focus_on_creation_ && GetFocus() == window_)
      controller_->table->MoveFocus(controller_, wv::kMoveFocusProgrammatic);
    focus_on_creation_ = false;
    // The bridge runs only in documents created after its adding completed: the page is asked
    // for once it has.
    const auto script_bytes = page_.bridge_script;
    auto* added = Handler<HRESULT, LPCWSTR>::make(
        wv::kAddScriptCompletedHandler, [this, generation = generation_](HRESULT result, LPCWSTR) {
          if (generation != generation_ || !view_) return S_OK;
          if (FAILED(result)) {
            creation_failed();
            return S_OK;
          }
          view_->table->Navigate(view_, kWebViewPageUri);
          return S_OK;
        });
    const HRESULT adding = view_->table->AddScriptToExecuteOnDocumentCreated(
        view_, to_wide(std::string(script_bytes.begin(), script_bytes.end())).c_str(), added);
    added->table->Release(added);
    if (FAILED(adding)) creation_failed();
  }

  HRESULT serve(wv::ResourceRequestedArgs* args) {
    wv::ResourceRequest* request = nullptr;
    LPWSTR uri = nullptr;
    if (FAILED(args->table->get_Request(args, &request)) || !request) return S_OK;
    const bool page = SUCCEEDED(request->table->get_Uri(request, &uri)) && uri &&
                      std::wstring_view(uri) == kWebViewPageUri;
    if (uri) CoTaskMemFree(uri);
    release(request);
    const auto bytes = page_.html;
    IStream* content =
        page ? SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())) : nullptr;
    const std::wstring headers =
        page ? L"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " +
                   to_wide(std::string(page_.content_policy))
             : L"";
    wv::Unknown* response = nullptr;
    environment_->table->CreateWebResourceResponse(environment_, content, page ? 200 : 404,
                                                   page ? L"OK" : L"Not Found", headers.c_str(),
                                                   &response);
    if (content) content->Release();
    if (response) {
      args->table->put_Response(args, response);
      response->table->Release(response);
    }
    return S_OK;
  }

  PageContent page_;
  WebViewRuntime runtime_;  // as found at the start
  std::vector<WebViewRuntime> candidates_;
  std::size_t candidate_ = 0;  // of the attempt under way
  std::wstring loaded_dll_;
  wv::CreateEnvironmentEntry create_ = nullptr;
  std::wstring profile_;
  HWND window_ = nullptr;
  RECT client_{};
  PageHostEvents events_;
  CreationRetry retry_;
  unsigned generation_ = 0;  // of the attempt to make the web view under way
  bool page_ready_ = false;
  bool missing_ = false;  // no web view, and none being made: the next show makes one
  bool focus_on_creation_ = false;
  bool show_on_creation_ = false;  // shown while there was no web view yet
  HWND notice_ = nullptr;          // why there is no panel, while there is none
  wv::Environment* environment_ = nullptr;
  wv::Controller* controller_ = nullptr;
  wv::CoreWebView2* view_ = nullptr;
  std::deque<std::string> pending_;
};

}  // namespace

ProcessFailureResponse respond_to_process_failure(int failed_kind) {
  switch (failed_kind) {
    case wv::kBrowserProcessExited:
      return ProcessFailureResponse::recreate;
    case wv::kRenderProcessExited:
    case wv::kRenderProcessUnresponsive:
      return ProcessFailureResponse::reload;
    default:
      return ProcessFailureResponse::none;
  }
}

bool creation_worth_retrying(HRESULT failure) {
  return failure != HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

bool escape_goes_to_window(int key_event_kind, unsigned virtual_key, bool page_ready) {
  return key_event_kind == wv::kKeyDown && virtual_key == VK_ESCAPE && !page_ready;
}

std::wstring missing_runtime_message() {
  return std::wstring(
             L"Vexolin needs the Microsoft Edge WebView2 Runtime to show its panel, and "
             L"it is not installed on this computer.\n\nWindows 11 comes with it. "
             L"Otherwise get it from Microsoft at ") +
         kRuntimeDownloadAddress + L", then start Vexolin again.";
}

std::wstring no_page_message(HRESULT failure) {
  wchar_t code[16];
  std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(failure));
  return std::wstring(
             L"Vexolin cannot show its panel: the Microsoft Edge WebView2 Runtime "
             L"did not start (") +
         code + L").\n\nInstalling the runtime again from Microsoft at " + kRuntimeDownloadAddress +
         L" may mend it. The panel is tried again at the next click.";
}

Result<std::unique_ptr<PageHost>> make_webview2_page_host() {
  auto runtime = find_webview_runtime(system_runtime_probe());
  // The start fails with the whole explanation, which the user is shown once.
  if (!runtime) return err(from_wide(missing_runtime_message()));
  return std::unique_ptr<PageHost>(std::make_unique<WebView2PageHost>(std::move(*runtime)));
}

}  // namespace vexolin_lib::platform::windows_backend
