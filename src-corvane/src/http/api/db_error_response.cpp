/*
 * Maps every database error to a 500 answer carrying its display text.
 */
#include "http/api/db_error_response.hpp"

namespace corvane::http_server::api {

ApiResponse into_response(const db::DbError& error) {
  return ApiResponse{500, nlohmann::ordered_json{{"error", error.display()}}};
}

}  // namespace corvane::http_server::api
