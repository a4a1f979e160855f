// Errors as values: an Error is either empty (success) or carries a message.
// Result<T> holds a value or an Error. Nothing here throws.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace base {

/// What kind of failure an error is, for the few callers that must tell them apart.
enum class ErrorKind {
  other,
  eof,      ///< the stream ended normally
  timeout,  ///< a deadline passed
  closed,   ///< the stream was closed by this side
  refused,  ///< the peer said no to this one request; the connection it came over stays up
};

class [[nodiscard]] Error {
 public:
  /// No error.
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : message_(std::move(message)), kind_(kind), set_(true) {}

  /// The end of a stream; its text is "EOF".
  static Error eof() { return Error("EOF", ErrorKind::eof); }
  /// A passed deadline; its text is "i/o timeout".
  static Error timeout() { return Error("i/o timeout", ErrorKind::timeout); }
  /// A stream closed by this side.
  static Error closed() { return Error("use of closed connection", ErrorKind::closed); }

  /// True when this is an error.
  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool isEOF() const { return set_ && kind_ == ErrorKind::eof; }
  bool isTimeout() const { return set_ && kind_ == ErrorKind::timeout; }

  /// A new error whose text is prefix + this error's text, keeping the kind.
  Error wrap(const std::string& prefix) const { return Error(prefix + message_, kind_); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::other;
  bool set_ = false;
};

/// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {  // NOLINT: implicit by design
    assert(std::get<Error>(v_) && "a Result needs a real error");
  }

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
