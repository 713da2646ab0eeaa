#pragma once
// One blocking HTTP POST over libcurl, shared by the OTLP exporter and the
// analytics sender. Proxies and TLS come from libcurl's defaults.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace velmora_studio_lib::http_client {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Total time for the whole request; none waits as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  long status = 0;
  std::string body;
};

// The answer of any status, or the transport error's text (no connection,
// TLS failure, timeout).
corvane::Result<Response, std::string> post(const Request& request);

// "400 Bad Request": the number and its standard reason phrase.
std::string status_text(long status);

}  // namespace velmora_studio_lib::http_client
