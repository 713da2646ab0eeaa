#pragma once
// The bytes of an answer's status line and header block. The server writes
// them and the body in one send; a serializer would copy every field into a
// message first and take several steps per answer.

#include <string>

#include "http/router.hpp"

namespace corvane::http_server {

// Appends the head of `response` to `out`, for a request of HTTP version
// `version` (10 or 11) whose connection stays open when `keep_alive`. The
// framing is the server's own: a Connection or Content-Length field among
// the response's headers is left out, and the head says whether the
// connection stays open and how long the body is (except for statuses that
// never carry a body: 1xx, 204, 304).
void append_response_head(std::string& out, const Response& response, unsigned version, bool keep_alive);

// Whether the body of `response` follows its head: not for HEAD, nor for
// statuses that never carry one (1xx, 204, 304).
bool sends_body(const Response& response);

}  // namespace corvane::http_server
