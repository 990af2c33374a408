#pragma once

#include <string>
#include <utility>
#include <variant>

namespace engine {

// Why an operation gave no result. `code` is the source's own number when it
// has one (an errno, an SQLite result code, an HTTP status, a service's
// "ret"); 0 means the failure has only its message.
struct Error {
    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(int errorCode, std::string text) : code(errorCode), message(std::move(text)) {}

    bool operator==(const Error&) const = default;

    int code = 0;
    std::string message;
};

// A value or the reason there is none. Callers test `ok()` (or the bool
// conversion) before taking the value, or hand the failure up with TRY.
template <typename T>
class [[nodiscard]] ErrorOr {
  public:
    ErrorOr(T value) : _state(std::move(value)) {}
    ErrorOr(Error error) : _state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(_state); }
    bool is_error() const { return !ok(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(_state); }
    const T& value() const& { return std::get<T>(_state); }
    T&& value() && { return std::get<T>(std::move(_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<Error>(_state); }

    // Move the value or the error out; TRY uses these.
    T release_value() { return std::get<T>(std::move(_state)); }
    Error release_error() { return std::get<Error>(std::move(_state)); }

  private:
    std::variant<T, Error> _state;
};

template <>
class [[nodiscard]] ErrorOr<void> {
  public:
    ErrorOr() = default;
    ErrorOr(Error error) : _error(std::move(error)), _failed(true) {}

    bool ok() const { return !_failed; }
    bool is_error() const { return _failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return _error; }

    void release_value() {}
    Error release_error() { return std::move(_error); }

  private:
    Error _error;
    bool _failed = false;
};

}  // namespace engine

// Evaluates `expression`, an ErrorOr; on failure returns its Error from the
// enclosing function (which returns an ErrorOr of any kind), otherwise
// yields the value (nothing for ErrorOr<void>):
//
//   ErrorOr<Config> Load(const std::string& path) {
//       std::string text = TRY(ReadFile(path));
//       TRY(CheckHeader(text));
//       return Parse(text);
//   }
//
// A GNU statement expression, which gcc and clang both take; __extension__
// keeps -Wpedantic quiet about it.
#define TRY(expression)                        \
    __extension__({                            \
        auto _tryResult = (expression);        \
        if (_tryResult.is_error()) {           \
            return _tryResult.release_error(); \
        }                                      \
        _tryResult.release_value();            \
    })
