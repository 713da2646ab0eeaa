#pragma once
// GET /api/teams and POST /api/teams/select: the signed-in user's teams and
// the choice of the one to work in. Teams exist only for users signed in
// with Velmora Cloud; requests name a user by its `external_id`.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "http/api/api_types.hpp"
#include "util/result.hpp"

namespace corvane::http_server::api::teams {

inline constexpr std::string_view kVelmoraCloud = "VELMORA_CLOUD";
inline constexpr std::string_view kUserIdHeader = "X-User-Id";
inline constexpr std::string_view kAuthMethodHeader = "X-Auth-Method";
inline constexpr std::string_view kOnlyForCloudUsers = "Teams are only available for Velmora Cloud users";
inline constexpr std::string_view kUserNotFound = "User not found: ";
inline constexpr std::string_view kNotAMember = "User does not belong to team: ";

// The body of POST /api/teams/select.
struct SelectTeamRequest {
  std::string user_id;                 // matched against the user's external_id
  std::optional<std::string> team_id;  // null or absent clears the selection

  // From the decoded JSON body: "user_id" a string (required), "team_id" a
  // string, null or absent; other members ignored. The error says why the
  // body does not fit (the router answers it as a client error).
  static Result<SelectTeamRequest, std::string> from_json(const nlohmann::json& body);
};

// A header's first value, used only when every byte is a tab or visible
// ASCII (32 to 126); otherwise, or when absent, nullopt.
std::optional<std::string> header_text(const Headers& headers, std::string_view name);

// 200 with {"teams": [{"id", "external_id", "name", "description", "role"}],
// "selected_team_id", "user_id"} (the user's own id), ordered by the team's
// created_at; the empty answer when the method is not Velmora Cloud, the user
// id is empty or unknown. A pool or query failure answers its DbError.
ApiResponse list_teams(db::DbPools& pools, const Headers& headers);

// 204 after storing the selection (and the time of the change); 403 when the
// method is not Velmora Cloud or the user is not a member of the team; 404
// for an unknown user; a pool or query failure answers its DbError.
ApiResponse select_team(db::DbPools& pools, const Headers& headers, const SelectTeamRequest& request);

// The current local time as "YYYY-MM-DD HH:MM:SS" followed by "." and 3, 6
// or 9 fraction digits (the fewest that hold it), or nothing when zero.
std::string local_timestamp_now();

}  // namespace corvane::http_server::api::teams
