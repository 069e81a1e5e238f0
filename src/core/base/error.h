#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vexal {

// The conditions that callers must tell apart; everything else is `generic`.
enum class ErrorKind {
  generic,
  canceled,          // the context was cancelled
  deadlineExceeded,  // the context's deadline passed
  notFound,          // a program was not found on the executable search path
  exitStatus,        // a process ended with a failure status; `detail` holds its standard error
};

// An error value: its text, an optional cause that stays attached when the error is
// wrapped, a kind, and an optional detail (the captured standard error of a process).
class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::generic, std::string detail = {});

  // "prefix: cause", keeping `cause` attached so that callers can still find it.
  static Error wrap(std::string_view prefix, Error cause);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const Error* cause() const { return cause_.get(); }

  // This error or the nearest of its causes that has `kind`, or null.
  const Error* find(ErrorKind kind) const;
  bool is(ErrorKind kind) const { return find(kind) != nullptr; }

 private:
  std::string text_;
  ErrorKind kind_;
  std::string detail_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::generic) {
  return std::unexpected(Error(std::move(text), kind));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace vexal
