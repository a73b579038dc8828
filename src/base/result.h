// Errors are values: an operation returns either its value or an Error, which
// says what kind of failure it is and carries its own text, on one line, ready
// to be shown after an error-list label. Callers decide by kind, never by the
// words; only the console turns kinds and facts into screen texts.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quill {

// What a failure is, as far as the caller's next step goes.
enum class FailureKind {
  kFailed,          // refused for a reason of the server's own (a full disk, a name it will not take, ...)
  kNotFound,        // the path asked about is not there
  kAlreadyExists,   // the path to be made is taken
  kDenied,          // no right to do it
  kTransient,       // the server is busy or failed for a moment: worth another try
  kConnectionLost,  // the session can reach the server no more
  kOutOfBounds,     // refused by our own bounds or confinement before or while asking
  kProtocol,        // the server broke the protocol (an unreadable answer, data in clear after PROT P)
  kLocal,           // a local file or resource failed
};

struct Error {
  std::string text;
  FailureKind kind = FailureKind::kFailed;
  // The request was tried again after the connection broke under an earlier
  // try, whose answer never came: that try may have done what was asked.
  bool earlier_try_unanswered = false;
};

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->text; }
  const Error& failure() const { return *error_; }
  Error& failure() { return *error_; }
  FailureKind kind() const { return error_->kind; }
  bool IsNotFound() const { return !ok() && kind() == FailureKind::kNotFound; }

 private:
  std::optional<Error> error_;
};

// A value, or an error: by default an Error; a caller that needs more than
// an Error names its own error type E.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error text, or the error itself when E is not Error.
  decltype(auto) error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return (std::get<1>(state_).text);
    } else {
      return (std::get<1>(state_));
    }
  }
  // The whole error, kind included.
  const E& failure() const { return std::get<1>(state_); }
  E& failure() { return std::get<1>(state_); }
  FailureKind kind() const requires std::is_same_v<E, Error> { return std::get<1>(state_).kind; }
  bool IsNotFound() const requires std::is_same_v<E, Error> { return !ok() && kind() == FailureKind::kNotFound; }

 private:
  std::variant<T, E> state_;
};

}  // namespace quill
