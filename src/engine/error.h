#pragma once

#include <string>
#include <utility>
#include <variant>

namespace engine {

struct Error {
    std::string message;
};

// A value or the reason there is none. Callers test `ok()` (or the bool
// conversion) before taking the value.
template <typename T>
class [[nodiscard]] ErrorOr {
  public:
    ErrorOr(T value) : _state(std::move(value)) {}
    ErrorOr(Error error) : _state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(_state); }
    const T& value() const& { return std::get<T>(_state); }
    T&& value() && { return std::get<T>(std::move(_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<Error>(_state); }

  private:
    std::variant<T, Error> _state;
};

template <>
class [[nodiscard]] ErrorOr<void> {
  public:
    ErrorOr() = default;
    ErrorOr(Error error) : _error(std::move(error)), _failed(true) {}

    bool ok() const { return !_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return _error; }

  private:
    Error _error;
    bool _failed = false;
};

}  // namespace engine
