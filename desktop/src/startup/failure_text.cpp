#include "startup/failure_text.hpp"

namespace velmora_studio_lib::startup {
namespace {

// Where the backend appends the output of a program run that failed.
constexpr std::string_view kCapturedOutput = ". stdout: ";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string failure_summary(const corvane_client::ClientError& error) {
  if (!error.grpc_status()) return error.display_text();
  std::string_view message = error.grpc_status()->message();
  if (const auto at = message.find(kCapturedOutput); at != std::string_view::npos) message = message.substr(0, at);
  if (const auto at = message.find('\n'); at != std::string_view::npos) message = message.substr(0, at);
  message = trimmed(message);
  return message.empty() ? error.display_text() : std::string(message);
}

std::string failure_payload(std::string_view lead, const corvane_client::ClientError& error) {
  const std::string summary = failure_summary(error);
  std::string payload = std::string(lead) + ": " + summary;
  // The message itself, with its line breaks, rather than the status in its
  // debug form (quoted, its line breaks escaped): that is what a person reads.
  const std::string details(error.grpc_status() ? trimmed(error.grpc_status()->message()) : error.display_text());
  if (!details.empty() && details != summary) payload += std::string(kDetailsSeparator) + details;
  return payload;
}

}  // namespace velmora_studio_lib::startup
