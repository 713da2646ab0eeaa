// The /api routes over loopback HTTP on a real global database: the router
// hands the shared pools, headers and decoded body to the project and team
// handlers and sends their answers as they built them.

#include <gtest/gtest.h>

#include "db/global_database.hpp"
#include "db/pool.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "support/db_support.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/test_support.hpp"

namespace corvane::http_server {
namespace {

using testing::send_request;
using Fields = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<db::DbPools> prepared_pools(const testing::TempDir& dir) {
  testing::use_app_data(dir.path());
  EXPECT_TRUE(db::run_global_migrations());
  auto connection = testing::open_db(dir.path() / "databases" / "velmora_studio.db");
  testing::exec(connection, R"sql(
    INSERT INTO project (id, name, description, original_data_filename, tags, created_at, updated_at, team_id,
                         created_by)
      VALUES ('p1', 'Sales', 'q1', NULL, '["a"]', '2026-01-01 08:00:00', '2026-01-02 10:00:00', NULL, NULL);
    INSERT INTO team (id, external_id, name, description, created_at) VALUES ('t1', 'T1', 'Alpha', NULL, '2026-01-02');
    INSERT INTO "user" (id, external_id, auth_method, selected_team_id) VALUES ('u1', 'ext-1', 'VELMORA_CLOUD', NULL);
    INSERT INTO user_team (user_id, team_id, role) VALUES ('u1', 't1', 'owner');
  )sql");
  auto pools = db::create_global_pool();
  EXPECT_TRUE(pools);
  return std::make_shared<db::DbPools>(std::move(pools).value());
}

class ApiRoutesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TestHttpServer server{http_router(prepared_pools(dir))};
};

TEST_F(ApiRoutesTest, AnswersByTable) {
  const Fields cloud = {{"X-Auth-Method", "VELMORA_CLOUD"}, {"X-User-Id", "ext-1"}, {"Origin", "app://localhost"}};
  const Fields cloud_json = {{"X-Auth-Method", "VELMORA_CLOUD"}, {"Content-Type", "application/json"}};
  const std::string project =
      R"([{"project_id":"p1","name":"Sales","description":"q1","created":"2026-01-01 08:00:00",)"
      R"("updated":"2026-01-02 10:00:00","original_data_filename":null,"data_views":[],"draft":false,)"
      R"("tags":["a"],"team_id":null,"created_by":null}])";
  const std::string kShape = "Failed to deserialize the JSON body into the target type: ";
  const struct {
    std::string method, target;
    Fields headers;
    std::string body;
    int status;
    std::optional<std::string> content_type;
    std::string expected_body;
  } cases[] = {
      {"GET", "/api/projects", cloud, "", 200, "application/json", project},
      {"HEAD", "/api/projects", {}, "", 200, "application/json", ""},
      {"POST", "/api/projects", {}, "", 405, std::nullopt, ""},
      {"GET", "/api/teams", {}, "", 200, "application/json", R"({"teams":[],"selected_team_id":null,"user_id":null})"},
      {"GET", "/api/teams", cloud, "", 200, "application/json",
       R"({"teams":[{"id":"t1","external_id":"T1","name":"Alpha","description":null,"role":"owner"}],)"
       R"("selected_team_id":null,"user_id":"u1"})"},
      {"GET", "/api/teams/select", {}, "", 405, std::nullopt, ""},
      {"POST", "/api/teams/select", {{"Content-Type", "application/json"}}, R"({"user_id":"ext-1"})", 403,
       "application/json", R"({"error":"Teams are only available for Velmora Cloud users"})"},
      {"POST", "/api/teams/select", cloud_json, R"({"user_id":"nobody"})", 404, "application/json",
       R"({"error":"User not found: nobody"})"},
      {"POST", "/api/teams/select", cloud_json, R"({"user_id":"ext-1","team_id":"t9"})", 403, "application/json",
       R"({"error":"User does not belong to team: t9"})"},
      {"POST", "/api/teams/select", cloud_json, R"({"team_id":"t1"})", 422, "text/plain; charset=utf-8",
       kShape + "missing field `user_id`"},
      {"POST", "/api/teams/select", cloud_json, R"({"user_id":"ext-1","team_id":5})", 422, "text/plain; charset=utf-8",
       kShape + "team_id: invalid type: integer `5`, expected a string"},
      {"POST", "/api/teams/select", {{"X-Auth-Method", "VELMORA_CLOUD"}}, R"({"user_id":"ext-1"})", 415,
       "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/teams/select", cloud_json, R"({"user_id":"ext-1","team_id":"t1","extra":1})", 204, std::nullopt,
       ""},
      {"GET", "/api/teams", cloud, "", 200, "application/json",
       R"({"teams":[{"id":"t1","external_id":"T1","name":"Alpha","description":null,"role":"owner"}],)"
       R"("selected_team_id":"t1","user_id":"u1"})"},
      {"POST", "/api/teams/select", cloud_json, R"(["ext-1",null])", 204, std::nullopt, ""},
      {"GET", "/api/teams", cloud, "", 200, "application/json",
       R"({"teams":[{"id":"t1","external_id":"T1","name":"Alpha","description":null,"role":"owner"}],)"
       R"("selected_team_id":null,"user_id":"u1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    const auto answer = send_request(server.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-type"), c.content_type);
    EXPECT_EQ(answer.body, c.expected_body);
    EXPECT_EQ(answer.header("access-control-allow-credentials"), "true");
  }
}

}  // namespace
}  // namespace corvane::http_server
