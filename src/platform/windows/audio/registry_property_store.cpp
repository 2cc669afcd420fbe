#include "platform/windows/audio/registry_property_store.hpp"

#include <windows.h>

#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {

// What the Windows audio algorithms run over, given here over COM.
using namespace windows_audio;
namespace {

constexpr std::string_view kRenderEndpoints =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

class RegistryKey : public PropertyKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() override { RegCloseKey(key_); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  ValueQuery query(std::string_view value_name, std::span<std::uint8_t> buffer) override {
    DWORD type = REG_NONE;
    auto size = static_cast<DWORD>(buffer.size());
    const LSTATUS status =
        RegQueryValueExW(key_, to_wide(value_name).c_str(), nullptr, &type, buffer.data(), &size);
    if (status == ERROR_MORE_DATA)
      return {ValueQuery::Status::more_data, static_cast<ValueType>(type), size};
    if (status != ERROR_SUCCESS) return {};
    return {ValueQuery::Status::ok, static_cast<ValueType>(type), size};
  }

 private:
  HKEY key_;
};

class RegistryPropertyStore : public EndpointPropertyStore {
 public:
  std::unique_ptr<PropertyKey> open(std::string_view, std::string_view endpoint_key) override {
    const std::wstring path =
        to_wide(std::string(kRenderEndpoints) + std::string(endpoint_key) + "\\Properties");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return nullptr;
    return std::make_unique<RegistryKey>(key);
  }
};

}  // namespace

std::shared_ptr<EndpointPropertyStore> make_registry_property_store() {
  return std::make_shared<RegistryPropertyStore>();
}

}  // namespace vexolin_lib::platform::windows_backend
