#pragma once
// GET /api/projects: every project of the global database, the most recently
// changed first, as one JSON array. Reads nothing of the request.

#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "http/api/api_types.hpp"

namespace corvane::http_server::api::projects {

// 200 with [{"project_id", "name", "description", "created", "updated",
// "original_data_filename", "data_views": [], "draft": false, "tags",
// "team_id", "created_by"}, ...] ordered by updated_at descending; a pool or
// query failure answers its DbError (500). A row whose tags are not a JSON
// array of strings gets [] and an error log line; NULL tags (a column added
// by the former backend's pass) read as [] without one.
ApiResponse list_projects(db::DbPools& pools);

// A stored timestamp in the listed form "YYYY-MM-DD HH:MM:SS": date, " " or
// "T", HH:MM[:SS[.fraction]], optional "Z" or ±HH:MM (dropped, not
// applied), or else a Julian day number. nullopt when it is none of these.
std::optional<std::string> format_stored_timestamp(std::string_view stored);

}  // namespace corvane::http_server::api::projects
