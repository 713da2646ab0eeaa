#pragma once
// HTTP(S) GETs of the updater over libcurl: the manifest into memory, the
// release streamed to a file. Both end on their time limits, and a release
// transfer that stops moving ends early, so a stalled host cannot hold the
// caller for long.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

struct TransferLimits {
  // The whole transfer, connection included.
  std::chrono::milliseconds overall = std::chrono::minutes(5);
  // How long the transfer may go without receiving a byte.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
};

// The body of a 2xx answer of at most `max_bytes`; otherwise the error text
// (transport failure, time limit, stall, a longer body, or the status of
// another answer). With `https_only` neither the URL nor a redirect may
// leave HTTPS, except that the URL itself may be plain HTTP to a loopback
// address.
corvane::Result<std::string, std::string> fetch_text(const std::string& url, const TransferLimits& limits,
                                                     uint64_t max_bytes, bool https_only);

// Streams the body of a 2xx answer into `destination` (created or
// truncated), ending the transfer past `max_bytes`. On an error the file
// may hold a part and is the caller's to remove.
corvane::Result<void, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination,
                                                 const TransferLimits& limits, uint64_t max_bytes);

// "https://..." or "http://" to 127.0.0.1, localhost or [::1]: what the
// updater takes a manifest from. A plain connection to a loopback address
// never leaves the machine, so nobody in between can change it.
bool is_secure_endpoint(const std::string& url);

}  // namespace velmora_studio_lib::shell::plugins::updater
