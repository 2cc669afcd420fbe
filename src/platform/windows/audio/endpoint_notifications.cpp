// Change notifications of the render endpoints: the stack's notification client, registered
// from a thread of its own in a multithreaded apartment, so that the caller needs none.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_error.hpp"
#include "platform/windows/audio/com_ref.hpp"

namespace vexolin_lib::platform::windows_backend {

// What the Windows audio algorithms run over, given here over COM.
using namespace windows_audio;
namespace {

// The property keys a display name is made of: {a45c254e-…},14 (the friendly name) and ,2 (the
// endpoint's description), {b3f8fa53-…},6 (the adapter's); other property changes are not ours.
constexpr GUID kEndpointNameGroup = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kDeviceDescriptionGroup = {
    0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}};

// Shared by the client and the watch: a call that comes in after the watch has gone is dropped.
struct Delivery {
  std::mutex mutex;
  OutputChangeHandler handler;

  void deliver() {
    std::lock_guard lock(mutex);
    if (handler) handler(OutputChange::changed);
  }
};

class NotificationClient : public IMMNotificationClient {
 public:
  explicit NotificationClient(std::shared_ptr<Delivery> delivery)
      : delivery_(std::move(delivery)) {}
  virtual ~NotificationClient() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *object = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return notify(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return notify(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return notify(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR) override {
    return flow == eRender ? notify() : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) override {
    return names_an_endpoint(key) ? notify() : S_OK;
  }

 private:
  HRESULT notify() {
    delivery_->deliver();
    return S_OK;
  }

  LONG references_ = 1;
  std::shared_ptr<Delivery> delivery_;
};

class RenderEndpointWatch : public OutputWatch {
 public:
  explicit RenderEndpointWatch(std::shared_ptr<Delivery> delivery)
      : delivery_(std::move(delivery)) {}

  // Registers on the watch's own thread; the registration's outcome.
  HRESULT start() {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    started_.wait(lock, [this] { return registered_.has_value(); });
    return *registered_;
  }

  ~RenderEndpointWatch() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
    // A notification already under way when the client was unregistered finds no handler.
    std::lock_guard lock(delivery_->mutex);
    delivery_->handler = nullptr;
  }

 private:
  void run() {
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT outcome = entered;
    ComRef<IMMDeviceEnumerator> enumerator;
    ComRef<NotificationClient> client(new NotificationClient(delivery_));
    if (SUCCEEDED(entered)) {
      outcome = CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_ALL,
                                 kDeviceEnumeratorInterface, enumerator.put_void());
      if (SUCCEEDED(outcome) && !enumerator) outcome = E_POINTER;
      if (SUCCEEDED(outcome))
        outcome = enumerator->RegisterEndpointNotificationCallback(client.get());
    }
    {
      std::unique_lock lock(mutex_);
      registered_ = outcome;
      started_.notify_all();
      if (SUCCEEDED(outcome)) stop_.wait(lock, [this] { return stopping_; });
    }
    if (SUCCEEDED(outcome)) enumerator->UnregisterEndpointNotificationCallback(client.get());
    enumerator.reset();
    client.reset();
    if (SUCCEEDED(entered)) CoUninitialize();
  }

  std::shared_ptr<Delivery> delivery_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable stop_;
  std::optional<HRESULT> registered_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

bool names_an_endpoint(const PROPERTYKEY& key) {
  return (IsEqualGUID(key.fmtid, kEndpointNameGroup) && (key.pid == 14 || key.pid == 2)) ||
         (IsEqualGUID(key.fmtid, kDeviceDescriptionGroup) && key.pid == 6);
}

AudioResult<std::unique_ptr<OutputWatch>> watch_render_endpoints(OutputChangeHandler handler) {
  auto delivery = std::make_shared<Delivery>();
  delivery->handler = std::move(handler);
  auto watch = std::make_unique<RenderEndpointWatch>(delivery);
  if (const HRESULT registered = watch->start(); FAILED(registered))
    return err(com_error(registered));
  return std::unique_ptr<OutputWatch>(std::move(watch));
}

}  // namespace vexolin_lib::platform::windows_backend
