#pragma once
// Owns one reference to a COM object: released when the owner goes; never copied, shared only
// by taking another reference.

#include <unknwn.h>

#include <utility>

namespace vexolin_lib::platform::windows_backend {

template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(Interface* object) : object_(object) {}
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  void reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }
  // Another owner of the same object: a reference of its own.
  ComRef share() const {
    if (object_) object_->AddRef();
    return ComRef(object_);
  }
  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For a call that hands back a new reference; whatever was held is released first.
  Interface** put() {
    reset();
    return &object_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  Interface* object_ = nullptr;
};

}  // namespace vexolin_lib::platform::windows_backend
