/*
 * Keeps the default endpoint of each flow and role as string values under one registry key of the
 * user, and tells this process's notification clients when a value changes. store_default only
 * writes the key; the write wakes the relay's thread, which reads the whole key again, compares it
 * with its last reading and calls the clients. A change made here and one made by another process
 * therefore take the same path.
 */
#include "audio_policy_state.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/windows/audio/com_audio_stack.hpp"
#include "platform/windows/audio/com_ref.hpp"

namespace vexolin_test::audio_policy {
namespace {

using vexolin_lib::platform::windows_backend::ComRef;

constexpr wchar_t kDefaultsKey[] = L"Software\\Vexolin test doubles\\Audio policy";

// Render and eConsole give "render 0", capture and eCommunications "capture 2". The relay takes
// these names apart again, so both sides must keep the one space and the number.
std::wstring value_name(EDataFlow flow, ERole role) {
  return (flow == eRender ? L"render " : L"capture ") + std::to_wstring(static_cast<int>(role));
}

using Defaults = std::map<std::wstring, std::wstring>;  // value name → endpoint id

Defaults read_defaults(HKEY key) {
  Defaults defaults;
  for (DWORD index = 0;; ++index) {
    wchar_t name[64];
    DWORD name_length = 64;
    wchar_t id[512];
    // One character is held back for the terminator, which registry data may lack: at most 1022
    // bytes are read, so the index below is at most 511.
    DWORD id_bytes = sizeof id - sizeof(wchar_t), type = 0;
    if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(id),
                      &id_bytes) != ERROR_SUCCESS)
      break;
    if (type != REG_SZ) continue;
    id[id_bytes / sizeof(wchar_t)] = L'\0';
    defaults[name] = id;
  }
  return defaults;
}

// The relay of one process: a thread that waits for the defaults' key to change and tells this
// process's clients what changed, as the system's audio service does on a thread of its own.
class Relay {
 public:
  void add(IMMNotificationClient* client) {
    std::call_once(started_, [this] { start(); });
    std::lock_guard lock(clients_mutex_);
    clients_.push_back(client);
  }
  void remove(IMMNotificationClient* client) {
    // The relay holds this mutex through its calls, so none reaches the client once this returns.
    // A client must not call add or remove from its callback, which would lock the mutex again.
    std::lock_guard lock(clients_mutex_);
    std::erase(clients_, client);
  }

 private:
  // Watches from before the first look, so that no change falls between the two.
  void start() {
    ++live_objects();
    std::unique_lock lock(ready_mutex_);
    HANDLE thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
    if (!thread) return;
    CloseHandle(thread);
    ready_.wait(lock, [this] { return ready_flag_; });
  }

  static DWORD WINAPI run(void* self) {
    static_cast<Relay*>(self)->relay();
    return 0;
  }

  void relay() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HKEY key = nullptr;
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool watching =
        RegCreateKeyExW(HKEY_CURRENT_USER, kDefaultsKey, 0, nullptr, 0,
                        KEY_NOTIFY | KEY_QUERY_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS &&
        changed && arm(key, changed);
    Defaults seen = watching ? read_defaults(key) : Defaults{};
    {
      // Set even when the watch failed, or start() would wait for ever.
      std::lock_guard lock(ready_mutex_);
      ready_flag_ = true;
    }
    ready_.notify_all();
    while (watching && WaitForSingleObject(changed, INFINITE) == WAIT_OBJECT_0) {
      // A registration serves for one signal. Renewing it before reading means that a write during
      // the read wakes the loop again.
      if (!arm(key, changed)) break;
      const Defaults now = read_defaults(key);
      std::lock_guard lock(clients_mutex_);
      for (const auto& [name, id] : now) {
        // A name not seen before yields an empty id here, so a first default counts as a change;
        // storing the same id again tells nobody.
        if (seen[name] == id) continue;
        const EDataFlow flow = name.rfind(L"render ", 0) == 0 ? eRender : eCapture;
        const auto role = static_cast<ERole>(std::stoi(name.substr(name.find(L' ') + 1)));
        for (IMMNotificationClient* client : clients_)
          client->OnDefaultDeviceChanged(flow, role, id.c_str());
      }
      seen = now;
    }
  }

  static bool arm(HKEY key, HANDLE changed) {
    return RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE) ==
           ERROR_SUCCESS;
  }

  std::once_flag started_;
  std::mutex ready_mutex_;
  std::condition_variable ready_;
  bool ready_flag_ = false;
  std::mutex clients_mutex_;  // held while a client is told
  std::vector<IMMNotificationClient*> clients_;
};

Relay& relay() {
  static Relay* relay = new Relay;  // lives with the process: its thread may be telling
  return *relay;
}

}  // namespace

std::atomic<long>& live_objects() {
  static std::atomic<long> objects{0};
  return objects;
}

IMMDeviceEnumerator* system_enumerator() {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  static const auto get_class_object = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"mmdevapi.dll"), "DllGetClassObject")));
  if (!get_class_object) return nullptr;
  ComRef<IClassFactory> factory;
  IMMDeviceEnumerator* enumerator = nullptr;
  namespace windows = vexolin_lib::platform::windows_backend;
  if (FAILED(get_class_object(windows::kDeviceEnumeratorClass, IID_IClassFactory,
                              factory.put_void())) ||
      FAILED(factory->CreateInstance(nullptr, windows::kDeviceEnumeratorInterface,
                                     reinterpret_cast<void**>(&enumerator))))
    return nullptr;
  return enumerator;
}

std::optional<std::wstring> stored_default(EDataFlow flow, ERole role) {
  wchar_t id[512];
  DWORD bytes = sizeof id;
  // Unlike the enumeration above, this call guarantees the terminator. A value of another type or
  // too long for the buffer reads as no default.
  if (RegGetValueW(HKEY_CURRENT_USER, kDefaultsKey, value_name(flow, role).c_str(), RRF_RT_REG_SZ,
                   nullptr, id, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(id);
}

HRESULT store_default(EDataFlow flow, ERole role, const std::wstring& endpoint) {
  // Creates the key if it is missing. The size is in bytes with the terminator: 3 characters take
  // 8. Clients may hear of the change only after this returns.
  const LSTATUS stored = RegSetKeyValueW(
      HKEY_CURRENT_USER, kDefaultsKey, value_name(flow, role).c_str(), REG_SZ, endpoint.c_str(),
      static_cast<DWORD>((endpoint.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(stored);
}

void add_client(IMMNotificationClient* client) {
  relay().add(client);
}

void remove_client(IMMNotificationClient* client) {
  relay().remove(client);
}

bool in_a_test() {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VEXOLIN_POLICY_LOG", value, MAX_PATH);
  return length > 0 && length < MAX_PATH;
}

}  // namespace vexolin_test::audio_policy
