#include "http/api/teams.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "util/debug.hpp"
#include "http/api/api_json.hpp"
#include "http/api/db_error_response.hpp"
#include "util/logging.hpp"

namespace corvane::http_server::api::teams {
namespace {

constexpr const char* kTarget = "corvane::handlers::teams";

constexpr std::string_view kUserLookup =
    "SELECT id, selected_team_id FROM \"user\" WHERE external_id = ?1 AND auth_method = ?2 LIMIT 1";
constexpr std::string_view kTeamsOfUser =
    "SELECT team.id, team.external_id, team.name, team.description, user_team.role"
    " FROM team INNER JOIN user_team ON team.id = user_team.team_id"
    " WHERE user_team.user_id = ?1 ORDER BY team.created_at ASC";
constexpr std::string_view kMembership = "SELECT 1 FROM user_team WHERE user_id = ?1 AND team_id = ?2 LIMIT 1";
constexpr std::string_view kSelectionUpdate = "UPDATE \"user\" SET selected_team_id = ?1, updated_at = ?2 WHERE id = ?3";

struct User {
  std::string id;
  std::optional<std::string> selected_team_id;
};

ApiResponse teams_answer(nlohmann::ordered_json teams, const std::optional<std::string>& selected,
                         const std::optional<std::string>& user_id) {
  nlohmann::ordered_json body;
  body["teams"] = std::move(teams);
  body["selected_team_id"] = text_or_null(selected);
  body["user_id"] = text_or_null(user_id);
  return ApiResponse{200, std::move(body)};
}

ApiResponse empty_answer() { return teams_answer(nlohmann::ordered_json::array(), std::nullopt, std::nullopt); }

ApiResponse error_answer(int status, std::string message) {
  return ApiResponse{status, nlohmann::ordered_json{{"error", std::move(message)}}};
}

bool is_velmora_cloud(const Headers& headers) { return header_text(headers, kAuthMethodHeader) == kVelmoraCloud; }

db::SqlResult<std::optional<User>> find_user(db::Connection& connection, std::string_view external_id) {
  auto statement = connection.prepare(kUserLookup);
  if (!statement) return err(std::move(statement).error());
  if (auto b = statement->bind(1, external_id); !b) return err(std::move(b).error());
  if (auto b = statement->bind(2, kVelmoraCloud); !b) return err(std::move(b).error());
  auto row = statement->step();
  if (!row) return err(std::move(row).error());
  if (!*row) return std::optional<User>{};
  auto id = statement->required_text(0);
  if (!id) return err(std::move(id).error());
  return std::optional<User>{User{std::move(*id), statement->text(1)}};
}

db::SqlResult<nlohmann::ordered_json> teams_of(db::Connection& connection, const std::string& user_id) {
  auto statement = connection.prepare(kTeamsOfUser);
  if (!statement) return err(std::move(statement).error());
  if (auto b = statement->bind(1, user_id); !b) return err(std::move(b).error());
  nlohmann::ordered_json teams = nlohmann::ordered_json::array();
  while (true) {
    auto row = statement->step();
    if (!row) return err(std::move(row).error());
    if (!*row) return teams;
    auto id = statement->required_text(0);
    auto external_id = statement->required_text(1);
    auto name = statement->required_text(2);
    auto role = statement->required_text(4);
    for (auto* field : {&id, &external_id, &name, &role}) {
      if (!*field) return err(field->error());
    }
    nlohmann::ordered_json item;
    item["id"] = std::move(*id);
    item["external_id"] = std::move(*external_id);
    item["name"] = std::move(*name);
    item["description"] = text_or_null(statement->text(3));
    item["role"] = std::move(*role);
    teams.push_back(std::move(item));
  }
}

db::SqlResult<bool> is_member(db::Connection& connection, const std::string& user_id, const std::string& team_id) {
  auto statement = connection.prepare(kMembership);
  if (!statement) return err(std::move(statement).error());
  if (auto b = statement->bind(1, user_id); !b) return err(std::move(b).error());
  if (auto b = statement->bind(2, team_id); !b) return err(std::move(b).error());
  return statement->step();
}

db::SqlResult<void> store_selection(db::Connection& connection, const std::string& user_id,
                                    const std::optional<std::string>& team_id) {
  auto statement = connection.prepare(kSelectionUpdate);
  if (!statement) return err(std::move(statement).error());
  auto bound = team_id ? statement->bind(1, *team_id) : statement->bind_null(1);
  if (!bound) return bound;
  if (auto b = statement->bind(2, local_timestamp_now()); !b) return b;
  if (auto b = statement->bind(3, user_id); !b) return b;
  return statement->run();
}

}  // namespace

Result<SelectTeamRequest, std::string> SelectTeamRequest::from_json(const nlohmann::json& body) {
  if (!body.is_object()) return err(std::string("invalid type: expected an object"));
  const auto user = body.find("user_id");
  if (user == body.end()) return err(std::string("missing field `user_id`"));
  if (!user->is_string()) return err(std::string("invalid type for `user_id`: expected a string"));
  SelectTeamRequest request{user->get<std::string>(), std::nullopt};
  if (const auto team = body.find("team_id"); team != body.end() && !team->is_null()) {
    if (!team->is_string()) return err(std::string("invalid type for `team_id`: expected a string or null"));
    request.team_id = team->get<std::string>();
  }
  return request;
}

std::optional<std::string> header_text(const Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return value;
}

std::string local_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&whole, &local);
  char text[48];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(nanos));
    }
  }
  return std::string(text, length);
}

ApiResponse list_teams(db::DbPools& pools, const Headers& headers) {
  const std::string user_id = header_text(headers, kUserIdHeader).value_or("");
  if (!is_velmora_cloud(headers) || user_id.empty()) return empty_answer();

  auto connection = db::checkout_connection(pools);
  if (!connection) return into_response(connection.error());

  auto user = find_user(**connection, user_id);
  if (!user) {
    CORVANE_ERROR(kTarget, "Failed to query user: ", user.error());
    return into_response(db::DbError::from_query_error(std::move(user).error()));
  }
  if (!user->has_value()) return empty_answer();
  const User& found = **user;

  auto teams = teams_of(**connection, found.id);
  if (!teams) {
    CORVANE_ERROR(kTarget, "Failed to query teams for user ", found.id, ": ", teams.error());
    return into_response(db::DbError::from_query_error(std::move(teams).error()));
  }
  return teams_answer(std::move(teams).value(), found.selected_team_id, found.id);
}

ApiResponse select_team(db::DbPools& pools, const Headers& headers, const SelectTeamRequest& request) {
  if (!is_velmora_cloud(headers)) return error_answer(403, std::string(kOnlyForCloudUsers));

  auto connection = db::checkout_connection(pools);
  if (!connection) return into_response(connection.error());

  auto user = find_user(**connection, request.user_id);
  if (!user) {
    CORVANE_ERROR(kTarget, "Failed to query user: ", user.error());
    return into_response(db::DbError::from_query_error(std::move(user).error()));
  }
  if (!user->has_value()) return error_answer(404, std::string(kUserNotFound) + request.user_id);
  const User& found = **user;

  if (request.team_id) {
    auto member = is_member(**connection, found.id, *request.team_id);
    if (!member) {
      CORVANE_ERROR(kTarget, "Failed to check team membership: ", member.error());
      return into_response(db::DbError::from_query_error(std::move(member).error()));
    }
    if (!*member) return error_answer(403, std::string(kNotAMember) + *request.team_id);
  }

  if (auto stored = store_selection(**connection, found.id, request.team_id); !stored) {
    CORVANE_ERROR(kTarget, "Failed to update selected_team_id for user ", found.id, ": ", stored.error());
    return into_response(db::DbError::from_query_error(std::move(stored).error()));
  }
  CORVANE_INFO(kTarget, "User ", found.id, " selected team ", debug::render(request.team_id));
  return ApiResponse{204, std::nullopt};
}

}  // namespace corvane::http_server::api::teams
