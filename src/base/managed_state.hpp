#pragma once
// Shared state of the application: one object per type, registered once and looked up by type.
// Each mutex-guarded value can become poisoned: a holder that leaves its critical section by an
// exception marks it for good, and every later user sees the value as unavailable.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace vexolin_lib {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  // No lock is handed out once the value is poisoned.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  bool poisoned() {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

class ManagedStates {
 public:
  // Registers a new object of type T; false when T is registered already.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    std::lock_guard<std::mutex> held(mutex_);
    for (const auto& entry : entries_)
      if (entry.first == std::type_index(typeid(T))) return false;
    entries_.emplace_back(std::type_index(typeid(T)),
                          std::make_shared<T>(std::forward<Args>(args)...));
    return true;
  }

  // The registered object of type T, or nullptr when T was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> held(mutex_);
    for (const auto& entry : entries_)
      if (entry.first == std::type_index(typeid(T)))
        return std::static_pointer_cast<T>(entry.second);
    return nullptr;
  }

  std::vector<std::type_index> registration_order() const {
    std::lock_guard<std::mutex> held(mutex_);
    std::vector<std::type_index> order;
    for (const auto& entry : entries_) order.push_back(entry.first);
    return order;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace vexolin_lib
