#pragma once
// Small builders of the JSON answers of the /api handlers.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::http_server::api {

// The text as a JSON string, or null when absent.
inline nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace corvane::http_server::api
