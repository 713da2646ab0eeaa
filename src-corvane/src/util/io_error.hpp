#pragma once
// An input/output failure: a kind the caller can branch on and the text a
// user sees. Errors of the operating system carry its own description.

#include <string>

namespace corvane {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidData,
  TimedOut,
  Other,
};

class IoError {
 public:
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // The system's error for `error_number`: "No such file or directory (os error 2)".
  static IoError from_errno(int error_number);
  static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
  static IoError timed_out(std::string message) { return {IoErrorKind::TimedOut, std::move(message)}; }

  IoErrorKind kind() const { return kind_; }
  // The system error number, or 0 for an error of our own.
  int os_error() const { return os_error_; }
  // The display text.
  const std::string& to_string() const { return message_; }

 private:
  IoErrorKind kind_;
  std::string message_;
  int os_error_ = 0;
};

// "Address already in use (os error 98)": the operating system's text for an
// error number, in the form every I/O error shows.
std::string os_error_text(int error_number);

}  // namespace corvane
