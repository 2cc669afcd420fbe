#pragma once
// Reference counting as COM objects do it, for the objects that tests and doubles make: each
// answers for IUnknown and its one interface, and deletes itself with its last reference.

#include <windows.h>

#include <atomic>

namespace vexolin_test {

template <class Interface>
class Counted : public Interface {
 public:
  // An interface declared without a compiler-known identifier names its own.
  explicit Counted(const IID& interface_id = __uuidof(Interface)) : interface_id_(interface_id) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, interface_id_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  const IID& interface_id_;
  std::atomic<ULONG> references_{1};
};

}  // namespace vexolin_test
