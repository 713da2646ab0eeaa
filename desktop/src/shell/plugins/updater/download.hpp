#pragma once
// HTTP(S) GETs of the updater over libcurl: the manifest into memory, the
// release streamed to a file. Both end on their time limits, and a release
// transfer that stops moving ends early, so a stalled host cannot hold the
// caller for long.

#include <chrono>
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

// The body of a 2xx answer; otherwise the error text (transport failure,
// time limit, stall, or the status of another answer).
corvane::Result<std::string, std::string> fetch_text(const std::string& url, const TransferLimits& limits);

// Streams the body of a 2xx answer into `destination` (created or
// truncated). On an error the file may hold a part and is the caller's to
// remove.
corvane::Result<void, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination,
                                                 const TransferLimits& limits);

}  // namespace velmora_studio_lib::shell::plugins::updater
