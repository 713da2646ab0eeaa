/*
 * Turns system error numbers into IoError values, each with a kind and the system's text.
 */
#include "util/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// EACCES and EPERM both map to PermissionDenied. Any number not listed, zero included, becomes
// Other.
IoErrorKind kind_of(int error_number) {
  switch (error_number) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    default:
      return IoErrorKind::Other;
  }
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

IoError IoError::from_errno(int error_number) {
  IoError error(kind_of(error_number), os_error_text(error_number));
  // Only this path records an error number, so errors built by the constructor or the other
  // factories report 0.
  error.os_error_ = error_number;
  return error;
}

}  // namespace corvane
