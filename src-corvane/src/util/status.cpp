/*
 * Maps each status code to a name and a description through one table indexed by the code's
 * numeric value, and formats a Status two ways. to_string shows the description and the quoted
 * message, while debug_text shows the name. Both leave out the message when it is empty.
 */
#include "util/status.hpp"

#include <array>

#include "util/text.hpp"

namespace corvane {
namespace {

struct CodeText {
  std::string_view name;
  std::string_view description;
};

// code_text indexes this table by the code's numeric value, so the entry at position i must
// describe the code whose value is i; moving or dropping one entry shifts every text after it.
constexpr std::array<CodeText, 17> kCodes{{
    {"Ok", "The operation completed successfully"},
    {"Cancelled", "The operation was cancelled"},
    {"Unknown", "Unknown error"},
    {"InvalidArgument", "Client specified an invalid argument"},
    {"DeadlineExceeded", "Deadline expired before operation could complete"},
    {"NotFound", "Some requested entity was not found"},
    {"AlreadyExists", "Some entity that we attempted to create already exists"},
    {"PermissionDenied", "The caller does not have permission to execute the specified operation"},
    {"ResourceExhausted", "Some resource has been exhausted"},
    {"FailedPrecondition", "The system is not in a state required for the operation's execution"},
    {"Aborted", "The operation was aborted"},
    {"OutOfRange", "Operation was attempted past the valid range"},
    {"Unimplemented", "Operation is not implemented or not supported"},
    {"Internal", "Internal error"},
    {"Unavailable", "The service is currently unavailable"},
    {"DataLoss", "Unrecoverable data loss or corruption"},
    {"Unauthenticated", "The request does not have valid authentication credentials"},
}};

const CodeText& code_text(StatusCode code) {
  const auto index = static_cast<int>(code);
  // Any value outside 0..16, such as a cast from an unlisted number, falls back to entry 2, the
  // "Unknown" texts, instead of reading past the array.
  if (index < 0 || index >= static_cast<int>(kCodes.size())) return kCodes[2];
  return kCodes[static_cast<size_t>(index)];
}

}  // namespace

std::string_view status_code_name(StatusCode code) { return code_text(code).name; }

std::string_view status_code_description(StatusCode code) { return code_text(code).description; }

std::string Status::to_string() const {
  std::string out = "code: '";
  // For the NotFound entry the result starts "code: 'Some requested entity was not found'".
  out += status_code_description(code_);
  out += "'";
  if (!message_.empty()) {
    out += ", message: ";
    out += text::quote(message_);
  }
  return out;
}

std::string Status::debug_text() const {
  std::string out = "Status { code: ";
  out += status_code_name(code_);
  if (!message_.empty()) {
    out += ", message: ";
    out += text::quote(message_);
  }
  // Every status ends with this same constant source text.
  out += ", source: None }";
  return out;
}

}  // namespace corvane
