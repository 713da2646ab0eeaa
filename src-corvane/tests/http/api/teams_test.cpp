/*
 * Tests list_teams, select_team and parsing of SelectTeamRequest against a freshly migrated
 * database. SetUp seeds three teams, four users whose external ids and auth methods overlap, and
 * their memberships, then opens the pool the handlers use. list_teams identifies the caller from
 * the X-User-Id and X-Auth-Method headers, while select_team takes the method from the headers and
 * the external id from the request. Teams are only given to VELMORA_CLOUD users. Refusals must
 * leave the user row untouched, and a database failure must answer 500 with the connection error.
 */
#include "http/api/teams.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "db/global_database.hpp"
#include "support/db_support.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::http_server::api::teams {
namespace {

using namespace std::chrono_literals;

// Returned with status 200 whenever the caller cannot be matched to a cloud user.
constexpr std::string_view kEmpty = R"({"teams":[],"selected_team_id":null,"user_id":null})";

// Entries are added in the order given, and repeated names are kept.
Headers headers_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Headers headers;
  for (const auto& [name, value] : entries) headers.add(name, value);
  return headers;
}

class Teams : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_app_data(dir_.path());
    ASSERT_TRUE(db::run_global_migrations());
    auto connection = testing::open_db(db_path());
    // u1 and u2 share external id ext-1 but differ in auth method, so a lookup must match both
    // fields. u1 owns t1, is a member of t2 and has t2 selected; ext-k exists only under KEYCLOAK.
    testing::exec(connection, R"sql(
      INSERT INTO team (id, external_id, name, description, created_at) VALUES
        ('t1', 'T1', 'Alpha', NULL, '2026-01-02 00:00:00'),
        ('t2', 'T2', 'Beta', 'second', '2026-01-01 00:00:00'),
        ('t3', 'T3', 'Gamma', NULL, '2026-01-03 00:00:00');
      INSERT INTO "user" (id, external_id, auth_method, selected_team_id) VALUES
        ('u1', 'ext-1', 'VELMORA_CLOUD', 't2'),
        ('u2', 'ext-1', 'KEYCLOAK', NULL),
        ('u3', 'ext-3', 'VELMORA_CLOUD', NULL),
        ('u4', 'ext-k', 'KEYCLOAK', NULL);
      INSERT INTO user_team (user_id, team_id, role) VALUES
        ('u1', 't1', 'owner'), ('u1', 't2', 'member'), ('u2', 't3', 'member');
    )sql");
    auto pools = db::create_global_pool(testing::test_pool_settings());
    ASSERT_TRUE(pools);
    pools_.emplace(std::move(pools).value());
    log_ = log::capture();
    log_->clear();
  }

  std::filesystem::path db_path() const { return dir_.path() / "databases" / "velmora_studio.db"; }

  std::string body_of(const ApiResponse& answer) { return answer.body ? answer.body->dump() : "<none>"; }

  // Gives u1's selected team and updated_at, so a test can compare them before and after.
  std::vector<testing::Row> user_row(const char* id) {
    auto connection = testing::open_db(db_path());
    return testing::rows(connection, std::string("SELECT selected_team_id, updated_at FROM \"user\" WHERE id = '") + id + "'");
  }

  testing::TempDir dir_;
  std::optional<db::DbPools> pools_;
  log::CapturingLogger* log_ = nullptr;
};

// Header names match in any case, but the method value must match exactly. Only the first
// X-User-Id counts. Beta comes before Alpha, which follows the teams' creation times rather than
// their names.
TEST_F(Teams, ListRules) {
  const std::string u1_teams =
      R"({"teams":[{"id":"t2","external_id":"T2","name":"Beta","description":"second","role":"member"},)"
      R"({"id":"t1","external_id":"T1","name":"Alpha","description":null,"role":"owner"}],)"
      R"("selected_team_id":"t2","user_id":"u1"})";
  struct Case {
    const char* what;
    Headers headers;
    std::string body;
  };
  const Case cases[] = {
      {"no headers", headers_of({}), std::string(kEmpty)},
      {"no method", headers_of({{"X-User-Id", "ext-1"}}), std::string(kEmpty)},
      {"method in other case", headers_of({{"X-User-Id", "ext-1"}, {"X-Auth-Method", "velmora_cloud"}}), std::string(kEmpty)},
      {"other method", headers_of({{"X-User-Id", "ext-1"}, {"X-Auth-Method", "KEYCLOAK"}}), std::string(kEmpty)},
      {"method with a control byte", headers_of({{"X-User-Id", "ext-1"}, {"X-Auth-Method", "VELMORA_CLOUD\x01"}}),
       std::string(kEmpty)},
      {"no user id", headers_of({{"X-Auth-Method", "VELMORA_CLOUD"}}), std::string(kEmpty)},
      {"empty user id", headers_of({{"X-User-Id", ""}, {"X-Auth-Method", "VELMORA_CLOUD"}}), std::string(kEmpty)},
      {"unknown user", headers_of({{"X-User-Id", "nobody"}, {"X-Auth-Method", "VELMORA_CLOUD"}}), std::string(kEmpty)},
      {"user id with a non-ASCII byte", headers_of({{"X-User-Id", "ext-1\xc3\xa9"}, {"X-Auth-Method", "VELMORA_CLOUD"}}),
       std::string(kEmpty)},
      {"member of two teams", headers_of({{"x-user-id", "ext-1"}, {"X-AUTH-METHOD", "VELMORA_CLOUD"}}), u1_teams},
      {"first of repeated headers counts",
       headers_of({{"X-User-Id", "ext-1"}, {"X-User-Id", "ext-3"}, {"X-Auth-Method", "VELMORA_CLOUD"}}), u1_teams},
      {"no memberships", headers_of({{"X-User-Id", "ext-3"}, {"X-Auth-Method", "VELMORA_CLOUD"}}),
       R"({"teams":[],"selected_team_id":null,"user_id":"u3"})"},
  };
  for (const auto& c : cases) {
    auto answer = list_teams(*pools_, c.headers);
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(body_of(answer), c.body) << c.what;
  }
}

TEST_F(Teams, SelectionRefusalsChangeNothing) {
  const auto cloud = headers_of({{"X-Auth-Method", "VELMORA_CLOUD"}});
  struct Case {
    const char* what;
    Headers headers;
    SelectTeamRequest request;
    int status;
    std::string body;
  };
  // "no method" with an unknown user still gets 403, not 404, so the method is checked before the
  // user is looked up. A team that does not exist is refused the same way as a team the user does
  // not belong to.
  const Case cases[] = {
      {"no method", headers_of({}), {"nobody", "t1"}, 403,
       R"({"error":"Teams are only available for Velmora Cloud users"})"},
      {"other method", headers_of({{"X-Auth-Method", "KEYCLOAK"}}), {"ext-1", "t1"}, 403,
       R"({"error":"Teams are only available for Velmora Cloud users"})"},
      {"unknown user", cloud, {"nobody", "t1"}, 404, R"({"error":"User not found: nobody"})"},
      {"user of another method only", cloud, {"ext-k", std::nullopt}, 404, R"({"error":"User not found: ext-k"})"},
      {"not a member", cloud, {"ext-1", "t3"}, 403, R"({"error":"User does not belong to team: t3"})"},
      {"no such team", cloud, {"ext-1", "zzz"}, 403, R"({"error":"User does not belong to team: zzz"})"},
  };
  const auto before = user_row("u1");
  for (const auto& c : cases) {
    auto answer = select_team(*pools_, c.headers, c.request);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.body) << c.what;
  }
  // Neither the selection nor updated_at may change, and nothing may be logged as selected.
  EXPECT_EQ(user_row("u1"), before);
  EXPECT_FALSE(log_->contains("selected team"));
}

TEST_F(Teams, SelectionIsStoredAndReported) {
  const auto cloud = headers_of({{"X-Auth-Method", "VELMORA_CLOUD"}, {"X-User-Id", "ext-1"}});
  // Success is a 204 with no body, and the log names the internal user id and wraps the team in
  // Some(...).
  auto chosen = select_team(*pools_, cloud, {"ext-1", "t1"});
  EXPECT_EQ(chosen.status, 204);
  EXPECT_FALSE(chosen.body.has_value());
  EXPECT_TRUE(log_->contains("User u1 selected team Some(\"t1\")"));
  EXPECT_NE(body_of(list_teams(*pools_, cloud)).find(R"("selected_team_id":"t1")"), std::string::npos);

  // A null team_id clears the selection: the column becomes NULL and updated_at gets a timestamp
  // with 0, 3, 6 or 9 fractional digits.
  auto cleared = select_team(*pools_, cloud, {"ext-1", std::nullopt});
  EXPECT_EQ(cleared.status, 204);
  EXPECT_TRUE(log_->contains("User u1 selected team None"));
  const auto row = user_row("u1");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], std::nullopt);
  EXPECT_TRUE(std::regex_match(*row[0][1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?)")))
      << *row[0][1];
}

TEST_F(Teams, QueryFailureAnswersTheConnectionError) {
  {
    auto connection = testing::open_db(db_path());
    // Foreign keys are switched off so the drop succeeds, and the connection closes at the end of
    // the block before the handler runs.
    testing::exec(connection, "PRAGMA foreign_keys = OFF; DROP TABLE user_team;");
  }
  auto answer = list_teams(*pools_, headers_of({{"X-User-Id", "ext-1"}, {"X-Auth-Method", "VELMORA_CLOUD"}}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(body_of(answer).rfind(R"({"error":"Connection error: )", 0), 0u) << body_of(answer);
  // The log names u1, so the user was found before the team query failed.
  EXPECT_TRUE(log_->contains("Failed to query teams for user u1: "));
}

// team_id may be absent or null, and extra keys are ignored; a missing user_id, wrongly typed
// fields and bodies that are not objects are all rejected.
TEST(SelectTeamRequest, FromJsonBody) {
  auto full = SelectTeamRequest::from_json(nlohmann::json::parse(R"({"user_id":"e","team_id":"t","x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->user_id, "e");
  EXPECT_EQ(full->team_id, "t");
  for (const char* cleared : {R"({"user_id":"e"})", R"({"user_id":"e","team_id":null})"}) {
    auto request = SelectTeamRequest::from_json(nlohmann::json::parse(cleared));
    ASSERT_TRUE(request) << cleared;
    EXPECT_EQ(request->team_id, std::nullopt);
  }
  for (const char* bad : {R"({"team_id":"t"})", R"({"user_id":1})", R"({"user_id":"e","team_id":2})", "[]", "\"e\""}) {
    EXPECT_FALSE(SelectTeamRequest::from_json(nlohmann::json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace corvane::http_server::api::teams
