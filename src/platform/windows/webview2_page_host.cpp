/*
 * Shows the panel page in a WebView2 control, calling the runtime's interfaces through plain
 * function tables. attach loads the runtime and starts a chain of completions: the environment
 * arrives, then the controller, and configure then sets up the view and navigates. Until the view
 * exists, messages wait in pending_, and the latest bounds wait in client_ for the controller.
 * Requests of the page are answered from memory by serve, and its messages leave through
 * on_message_.
 */
#include "platform/windows/webview2_page_host.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/page_bridge.hpp"
#include "platform/windows/webview2_interfaces.hpp"
#include "platform/windows/windows_text.hpp"
#include "popup/panel_page.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

namespace wv = webview2;

// The web view runtime's client id in the updater's registry keys.
constexpr wchar_t kRuntimeClient[] =
    L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// One of our handler objects: IUnknown and Invoke, reference-counted, calling a function.
template <class First, class Second>
class Handler {
 public:
  using Call = std::function<HRESULT(First, Second)>;

  // The new handler starts with one reference, which belongs to the caller. Each caller passes the
  // handler to the web view, which takes a reference of its own, and then releases the first one,
  // so the handler lives as long as the web view keeps it.
  static wv::Unknown* make(const GUID& iid, Call call) {
    auto* handler = new Handler(iid, std::move(call));
    // This cast relies on table_ being the first field of a class without virtual functions. A
    // virtual method or a field placed before it would put something else where the web view reads
    // the table pointer.
    return reinterpret_cast<wv::Unknown*>(handler);
  }

 private:
  Handler(const GUID& iid, Call call) : table_(&kTable), iid_(iid), call_(std::move(call)) {}

  static Handler* self(void* object) { return static_cast<Handler*>(object); }

  static HRESULT STDMETHODCALLTYPE query(void* object, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // The handler answers to IUnknown and to the one interface id given to make. The pointer
    // handed out counts as a new reference, which the asker must release.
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
    // The decision rests on the value the atomic decrement returned. When two threads release
    // together, just one of them gets 0 and deletes the object, and the count is not read again
    // afterwards.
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

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& path,
                                          const wchar_t* name) {
  wchar_t value[256] = {};
  // One wchar_t is held back, so 255 of the 256 characters can be filled and the last stays zero
  // as a terminator. A longer value makes RegGetValueW fail and counts as absent.
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path)) || !path) return std::nullopt;
  // The path is copied first, because the shell allocated it and leaves it to the caller to free
  // with CoTaskMemFree.
  std::wstring folder(path);
  CoTaskMemFree(path);
  return folder;
}

// The installed runtime's folder: per user first, then per machine; its version is the
// updater's "pv" value, "0.0.0.0" meaning not installed.
std::optional<std::wstring> runtime_folder() {
  struct Place {
    HKEY root;
    const wchar_t* key_prefix;
    const KNOWNFOLDERID* base;
  };
  const Place places[] = {
      {HKEY_CURRENT_USER, L"Software", &FOLDERID_LocalAppData},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node", &FOLDERID_ProgramFilesX86},
  };
  for (const auto& place : places) {
    auto version =
        registry_text(place.root, std::wstring(place.key_prefix) + kRuntimeClient, L"pv");
    if (!version || version->empty() || *version == L"0.0.0.0") continue;
    auto base = known_folder(*place.base);
    if (!base) continue;
    return *base + L"\\Microsoft\\EdgeWebView\\Application\\" + *version;
  }
  return std::nullopt;
}

// Holds one reference each to the environment, the controller and the view. They are filled in
// that order, and a null pointer means that its step has not completed, which the other methods
// test before they use it.
class WebView2PageHost : public PageHost {
 public:
  ~WebView2PageHost() override {
    // Close shuts the web view down while the references are still held. They are then dropped in
    // the reverse of the order in which they were obtained.
    if (controller_) controller_->table->Close(controller_);
    release(view_);
    release(controller_);
    release(environment_);
  }

  // An empty Status means that creation was started, not that the view exists. The remaining steps
  // run in completion callbacks, so callers may use post and resize right away.
  Status attach(HWND window, std::function<void(std::string)> on_message) override {
    window_ = window;
    on_message_ = std::move(on_message);
    // The web view needs a single-threaded apartment on the UI thread, for the whole run.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto folder = runtime_folder();
    if (!folder) return err("the WebView2 runtime is not installed");
    // The altered search path makes Windows look for the library's own dependencies in its folder
    // instead of the program's. The library stays loaded, since the web view's objects run code
    // inside it.
    HMODULE runtime =
        LoadLibraryExW((*folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str(), nullptr,
                       LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!runtime) return err("the WebView2 runtime could not be loaded: " + last_error().message);
    auto create = reinterpret_cast<wv::CreateEnvironmentEntry>(reinterpret_cast<void*>(
        GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) return err("the WebView2 runtime has no entry point");
    // The browser's profile lives with the user's local application data, never beside us.
    auto data = known_folder(FOLDERID_LocalAppData);
    if (!data) return err("the local application data folder is unknown");
    const std::wstring profile = *data + L"\\Vexolin\\WebView2";
    auto* completed = Handler<HRESULT, wv::Environment*>::make(
        wv::kEnvironmentCompletedHandler, [this](HRESULT result, wv::Environment* environment) {
          if (FAILED(result) || !environment) return S_OK;
          // The argument is only lent for the length of the call. AddRef makes the stored pointer
          // a reference of the host's own, which the destructor gives back; the controller is kept
          // in the same way.
          reinterpret_cast<wv::Unknown*>(environment)->table->AddRef(environment);
          environment_ = environment;
          create_controller();
          return S_OK;
        });
    const HRESULT started = create(true, 0, profile.c_str(), nullptr, completed);
    // Gives up the reference from make whether or not the start succeeded. While creation is
    // pending, the web view's own reference keeps the handler alive.
    completed->table->Release(completed);
    if (FAILED(started)) return err("the web view could not be created: " + com_text(started));
    return {};
  }

  void post(const std::string& message) override {
    if (!view_) {
      pending_.push_back(message);
      return;
    }
    view_->table->PostWebMessageAsString(view_, to_wide(message).c_str());
  }

  void evaluate(const std::string& script) override {
    // Unlike a message given to post, a script that comes before the view exists is dropped, not
    // queued.
    if (view_) view_->table->ExecuteScript(view_, to_wide(script).c_str(), nullptr);
  }

  void resize(const RECT& client) override {
    // Stored even without a controller, so that configure can apply the last known size as soon as
    // there is one.
    client_ = client;
    if (controller_) controller_->table->put_Bounds(controller_, client);
  }

 private:
  static std::string com_text(HRESULT result) {
    // "0x", eight digits and the terminator need 11 of the 16 characters; E_FAIL, for example,
    // reads 0x80004005.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
  }

  // Needs environment_, so it is called from the environment's completion once that pointer is
  // stored.
  void create_controller() {
    auto* completed = Handler<HRESULT, wv::Controller*>::make(
        wv::kControllerCompletedHandler, [this](HRESULT result, wv::Controller* controller) {
          if (FAILED(result) || !controller) return S_OK;
          reinterpret_cast<wv::Unknown*>(controller)->table->AddRef(controller);
          controller_ = controller;
          configure();
          return S_OK;
        });
    environment_->table->CreateCoreWebView2Controller(environment_, window_, completed);
    completed->table->Release(completed);
  }

  // Runs once the controller is stored. The settings, the bridge script and the event handlers
  // must all be in place before Navigate, because the first page load would otherwise start
  // without them.
  void configure() {
    controller_->table->put_Bounds(controller_, client_);
    // Transparent where the page is.
    wv::Controller2* controller2 = nullptr;
    // An older runtime may not offer this interface. The query then fails and the background keeps
    // its default colour, while the rest of the setup goes on.
    if (SUCCEEDED(controller_->table->unknown.QueryInterface(
            controller_, wv::kController2, reinterpret_cast<void**>(&controller2))) &&
        controller2) {
      controller2->table->put_DefaultBackgroundColor(controller2, wv::Color{0, 0, 0, 0});
      release(controller2);
    }
    if (FAILED(controller_->table->get_CoreWebView2(controller_, &view_)) || !view_) return;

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
        // These are the browser's own shortcuts, such as F5 or Ctrl+F; keys for editing text, such
        // as Ctrl+C, keep working. The switch sits on a later settings interface, so it is set
        // only where the runtime has that interface.
        settings3->table->put_AreBrowserAcceleratorKeysEnabled(settings3, FALSE);
        release(settings3);
      }
      release(settings);
    }

    const auto script_bytes = page_bridge_js();
    // The script applies only to documents created after this call, hence its place before
    // Navigate. The embedded bytes are UTF-8 and the call takes UTF-16.
    view_->table->AddScriptToExecuteOnDocumentCreated(
        view_, to_wide(std::string(script_bytes.begin(), script_bytes.end())).c_str(), nullptr);

    // The four registrations below share this token and overwrite it. Its value would only matter
    // for removing a handler, which is never done here.
    wv::EventToken token{};
    auto* messages = Handler<wv::CoreWebView2*, wv::WebMessageArgs*>::make(
        wv::kWebMessageReceivedHandler, [this](wv::CoreWebView2*, wv::WebMessageArgs* args) {
          LPWSTR text = nullptr;
          // A message that the page posted as an object rather than a string fails here and is
          // ignored.
          if (SUCCEEDED(args->table->TryGetWebMessageAsString(args, &text)) && text) {
            const std::string message = from_wide(text);
            CoTaskMemFree(text);
            if (on_message_) on_message_(message);
          }
          return S_OK;
        });
    view_->table->add_WebMessageReceived(view_, messages, &token);
    messages->table->Release(messages);

    // Only the page itself is ever shown, and no window ever opens.
    auto* navigation = Handler<wv::CoreWebView2*, wv::NavigationStartingArgs*>::make(
        wv::kNavigationStartingHandler, [](wv::CoreWebView2*, wv::NavigationStartingArgs* args) {
          LPWSTR uri = nullptr;
          // The address has to match in full. An added query or fragment makes it foreign, and so
          // does a failed get_Uri, which leaves nothing to compare; either way the navigation is
          // cancelled.
          const bool ours = SUCCEEDED(args->table->get_Uri(args, &uri)) && uri &&
                            std::wstring_view(uri) == kWebViewPageUri;
          if (uri) CoTaskMemFree(uri);
          if (!ours) args->table->put_Cancel(args, TRUE);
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
    // The event is raised only for addresses that match a filter, so this handler depends on the
    // one added just before.
    auto* resources = Handler<wv::CoreWebView2*, wv::ResourceRequestedArgs*>::make(
        wv::kWebResourceRequestedHandler,
        [this](wv::CoreWebView2*, wv::ResourceRequestedArgs* args) { return serve(args); });
    view_->table->add_WebResourceRequested(view_, resources, &token);
    resources->table->Release(resources);

    controller_->table->put_IsVisible(controller_, TRUE);
    view_->table->Navigate(view_, kWebViewPageUri);
    // view_ is set by now, so post sends each message at once and in order. With a null view_ it
    // would append to pending_ while this loop is walking it.
    for (const auto& message : pending_) post(message);
    pending_.clear();
  }

  // Answers the page's exact address with status 200, the embedded bytes and the policy. For
  // another path, such as favicon.ico, page is false, so the content is null, the headers are
  // empty and the status is 404.
  HRESULT serve(wv::ResourceRequestedArgs* args) {
    wv::ResourceRequest* request = nullptr;
    LPWSTR uri = nullptr;
    if (FAILED(args->table->get_Request(args, &request)) || !request) return S_OK;
    const bool page = SUCCEEDED(request->table->get_Uri(request, &uri)) && uri &&
                      std::wstring_view(uri) == kWebViewPageUri;
    if (uri) CoTaskMemFree(uri);
    release(request);
    const auto bytes = panel_page_html();
    // SHCreateMemStream copies the bytes into the stream. The response takes its own reference to
    // that stream, so the one held here is released after the call.
    IStream* content =
        page ? SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())) : nullptr;
    // As a response header, the policy is in force before the first markup is parsed. Lines are
    // separated by a carriage return and a line feed.
    const std::wstring headers =
        page ? L"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " +
                   to_wide(kPageContentSecurityPolicy)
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

  HWND window_ = nullptr;
  RECT client_{};
  std::function<void(std::string)> on_message_;
  wv::Environment* environment_ = nullptr;
  wv::Controller* controller_ = nullptr;
  wv::CoreWebView2* view_ = nullptr;
  std::deque<std::string> pending_;
};

}  // namespace

std::unique_ptr<PageHost> make_webview2_page_host() {
  return std::make_unique<WebView2PageHost>();
}

}  // namespace vexolin_lib::platform::windows_backend
