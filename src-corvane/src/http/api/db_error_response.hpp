#pragma once
// A database error as the HTTP API's answer.

#include "db/error.hpp"
#include "http/api/api_types.hpp"

namespace corvane::http_server::api {

// Status 500 with {"error": error.display()}.
ApiResponse into_response(const db::DbError& error);

}  // namespace corvane::http_server::api
