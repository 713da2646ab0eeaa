#pragma once
// One blocking HTTP POST over libcurl, shared by the OTLP exporter and the
// analytics sender. Proxies and TLS come from libcurl's defaults.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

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

// Only the status of a HEAD request (the body is not read). The error says
// whether the client could not be created or the request failed (no
// connection, TLS failure, timeout), with the text.
struct HeadError {
  enum class Kind { Client, Transport };
  Kind kind;
  std::string text;
};
corvane::Result<long, HeadError> head(const std::string& url, std::chrono::milliseconds timeout);

// The standard reason phrase of a status code; none for a code without one.
std::optional<std::string_view> reason_phrase(long status);

// "400 Bad Request": the number and its standard reason phrase (the number
// alone for a code without one).
std::string status_text(long status);

}  // namespace velmora_studio_lib::http_client
