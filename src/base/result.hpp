/*
 * Carries either a value or an error in a variant whose index tells which. A function returns its
 * value directly or wraps an error with err, and the wrapper converts to the Result being
 * returned. Callers test before reading, since accessing the absent side throws
 * std::bad_variant_access.
 */
#pragma once
// Errors are values: every fallible call returns a Result holding either its value or its error.

#include <string>
#include <utility>
#include <variant>

namespace vexolin_lib {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

// Chosen over the template for string literals, so the error owns its text.
inline Err<std::string> err(const char* text) {
  return Err<std::string>{text};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // The side is selected by position, which stays unambiguous when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// With no value to hold, std::monostate takes index 0, so a default-constructed result means
// success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }

 private:
  std::variant<std::monostate, E> v_;
};

using Status = Result<void, std::string>;

}  // namespace vexolin_lib
