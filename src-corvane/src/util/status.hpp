#pragma once
// The gRPC status with which an operation fails instead of answering: a code
// and a plain message, no details.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane {

enum class StatusCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "InvalidArgument" and so on; "Unknown" for a number outside 0..16.
std::string_view status_code_name(StatusCode code);
// "Internal error" and so on: the human description of a code.
std::string_view status_code_description(StatusCode code);

class Status {
 public:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status invalid_argument(std::string message) { return {StatusCode::InvalidArgument, std::move(message)}; }
  static Status not_found(std::string message) { return {StatusCode::NotFound, std::move(message)}; }
  static Status permission_denied(std::string message) { return {StatusCode::PermissionDenied, std::move(message)}; }
  static Status internal(std::string message) { return {StatusCode::Internal, std::move(message)}; }

  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

  // "code: '<description>'" and, with a message, ", message: <quoted message>".
  std::string to_string() const;
  // "Status { code: <Name>, message: <quoted>, source: None }"; the message
  // part is left out when the message is empty.
  std::string debug_text() const;

  bool operator==(const Status&) const = default;

 private:
  StatusCode code_;
  std::string message_;
};

// The answer of an operation that fails with a Status.
template <class T>
using StatusOr = Result<T, Status>;

}  // namespace corvane
