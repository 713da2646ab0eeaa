#pragma once
// A value or an error: the return type of every fallible operation. Errors
// are values handed to the caller, never exceptions across module seams.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// are the same type.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : value_(std::in_place_index<0>, value) {}
  Result(T&& value) : value_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : value_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Err<E2> e) : value_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition for the accessors: ok() for value(), !ok() for error().
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(value_); }
  const E& error() const& { return std::get<1>(value_); }
  E&& error() && { return std::get<1>(std::move(value_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> value_;
};

// A fallible operation without a value: success or one error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Err<E2> e) : error_(E(std::move(e.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace corvane
