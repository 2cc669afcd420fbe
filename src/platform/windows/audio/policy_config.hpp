#pragma once
// The policy-configuration class of the Windows audio stack: undocumented, used here through
// the one method that makes an endpoint the default for a role. Only the identifiers and the
// method's place in the table of virtual methods are facts we rely on; the ten methods before
// it are never called and are declared only to hold their places.

#include <mmdeviceapi.h>

namespace vexolin_lib::platform::windows_backend {

// {870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}
inline constexpr GUID kPolicyConfigClass = {
    0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
// {F8679F50-850A-41CF-9C72-430F290290C8}
inline constexpr GUID kPolicyConfigInterface = {
    0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};

// Counting from 0 with IUnknown's QueryInterface, AddRef and Release.
inline constexpr int kSetDefaultEndpointSlot = 13;

struct PolicyConfigInterface : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE unused_slot_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_8() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_9() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_10() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_11() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_12() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR endpoint_id, ERole role) = 0;
};

}  // namespace vexolin_lib::platform::windows_backend
