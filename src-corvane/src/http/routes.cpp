// The handlers that the HTTP module answers itself (health, tokens, relay)
// and the route table.

#include "http/routes.hpp"

#include "db/pool.hpp"
#include "http/api/projects.hpp"
#include "http/api/teams.hpp"

namespace corvane::http_server {
namespace {

// Success becomes 200 with the result's own JSON; any failure keeps the status and body that the
// error itself supplies, so each token route reports keychain errors the same way.
Response token_answer(const auth::TokenResult& result) {
  if (result) return Response::json(200, result->to_json());
  return Response::json(result.error().http_status(), result.error().http_body());
}

// Built once on first use and shared by both token POST routes; the router refuses a body whose
// "token" member is missing or not a string before the handler runs.
const RecordShape& token_request_shape() {
  static const RecordShape shape{"struct TokenRequest", {{"token", RecordShape::Type::String}}};
  return shape;
}

// user_id must be a string, while team_id may be absent, in which case the decoded record holds
// null for it.
const RecordShape& select_team_request_shape() {
  static const RecordShape shape{"struct SelectTeamRequest",
                                 {{"user_id", RecordShape::Type::String}, {"team_id", RecordShape::Type::OptionalString}}};
  return shape;
}

// The /api handlers work on the shared pools; a router built without them
// (only in tests of the other routes) answers as a pool failure would.
template <class Call>
Router::Handler with_pools(std::shared_ptr<db::DbPools> pools, Call call) {
  // Each copy of the handler holds its own reference to the pools, so they stay alive as long as
  // any copy of the router does.
  return [pools = std::move(pools), call](const Request& request, const nlohmann::json& body) {
    // A null pool pointer answers 500 without running the call, matching the shape of a real pool
    // failure.
    if (!pools) return Response::json(500, R"({"error":"Pool error: no database"})");
    return from_api_response(call(*pools, request, body));
  };
}

// Type Any lets params be any JSON value; it reaches the relay exactly as the client sent it.
const RecordShape& keycloak_proxy_request_shape() {
  static const RecordShape shape{
      "struct KeycloakProxyRequest", {{"url", RecordShape::Type::String}, {"params", RecordShape::Type::Any}}};
  return shape;
}

}  // namespace

Response health_handler() { return Response::json(200, std::string(kHealthBody)); }

Response store_access_token_handler(const auth::TokenStore& store, const std::string& token) {
  return token_answer(store.store_access_token(token));
}
Response get_access_token_handler(const auth::TokenStore& store) { return token_answer(store.get_access_token()); }
Response delete_access_token_handler(const auth::TokenStore& store) {
  return token_answer(store.delete_access_token());
}
Response store_refresh_token_handler(const auth::TokenStore& store, const std::string& token) {
  return token_answer(store.store_refresh_token(token));
}
Response get_refresh_token_handler(const auth::TokenStore& store) { return token_answer(store.get_refresh_token()); }
Response delete_refresh_token_handler(const auth::TokenStore& store) {
  return token_answer(store.delete_refresh_token());
}

std::unique_ptr<PendingAnswer> keycloak_proxy_handler(auth::Relay& relay, const std::string& url,
                                                      const nlohmann::json& params, Reply reply) {
  // The callback runs when the relay finishes, possibly on the relay's own thread. It replies
  // exactly once: either with the error's status and body, or with 200.
  auto call = relay.start(url, params, [reply = std::move(reply)](auth::RelayResult result) {
    if (!result) return reply(Response::json(result.error().http_status(), result.error().http_body()));
    // A successful result is wrapped as {"data": result}.
    const nlohmann::json answer = {{"data", std::move(*result)}};
    // With the replace handler, invalid UTF-8 in the relay's strings is replaced instead of making
    // dump throw on that thread.
    reply(Response::json(200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
  // The returned object owns the relay call. Destroying it abandons the call, and after that the
  // reply above is not called.
  return std::make_unique<PendingWork<auth::RelayCall>>(std::move(call));
}

Response from_api_response(api::ApiResponse answer) {
  // A prepared JSON body wins. With no body at all, the answer carries the status with an empty
  // body and no headers. Otherwise the structured body is compacted into JSON.
  if (answer.body_json) return Response::json(answer.status, std::move(*answer.body_json));
  if (!answer.body) return Response{answer.status, {}, "", false};
  return Response::json(answer.status, api::compact_json(*answer.body));
}

Router http_router(std::shared_ptr<db::DbPools> pools, RouterSettings settings) {
  Router router(std::move(settings));
  // The lambdas below capture this copy of the store by value, so they do not depend on the
  // router's settings.
  const auth::TokenStore store = router.settings().token_store;
  // Shared by the copies of the router; its thread starts with the first call.
  const auto relay = std::make_shared<auth::Relay>(router.settings().relay);
  // Only called on bodies the router has checked against token_request_shape, so "token" is
  // present and is a string.
  const auto token_of = [](const nlohmann::json& body) { return body.at("token").get<std::string>(); };

  router.add("GET", "/health", [](const Request&, const nlohmann::json&) { return health_handler(); });
  router.add(
      "POST", "/auth/refresh-token",
      [store, token_of](const Request&, const nlohmann::json& body) {
        return store_refresh_token_handler(store, token_of(body));
      },
      token_request_shape());
  router.add("GET", "/auth/refresh-token",
             [store](const Request&, const nlohmann::json&) { return get_refresh_token_handler(store); });
  router.add("DELETE", "/auth/refresh-token",
             [store](const Request&, const nlohmann::json&) { return delete_refresh_token_handler(store); });
  router.add(
      "POST", "/auth/access-token",
      [store, token_of](const Request&, const nlohmann::json& body) {
        return store_access_token_handler(store, token_of(body));
      },
      token_request_shape());
  router.add("GET", "/auth/access-token",
             [store](const Request&, const nlohmann::json&) { return get_access_token_handler(store); });
  router.add("DELETE", "/auth/access-token",
             [store](const Request&, const nlohmann::json&) { return delete_access_token_handler(store); });
  router.add_deferred(
      "POST", "/auth/keycloak-proxy",
      [relay](const Request&, const nlohmann::json& body, Reply reply) {
        // The shape check guarantees "url" is a string and that "params" exists, so these at()
        // calls find their members.
        return keycloak_proxy_handler(*relay, body.at("url").get<std::string>(), body.at("params"), std::move(reply));
      },
      keycloak_proxy_request_shape());
  router.add("GET", "/api/projects", with_pools(pools, [](db::DbPools& p, const Request&, const nlohmann::json&) {
               return api::projects::list_projects(p);
             }));
  router.add("GET", "/api/teams", with_pools(pools, [](db::DbPools& p, const Request& request, const nlohmann::json&) {
               return api::teams::list_teams(p, request.headers);
             }));
  router.add(
      "POST", "/api/teams/select",
      with_pools(pools,
                 [](db::DbPools& p, const Request& request, const nlohmann::json& body) {
                   // The router has checked the shape; the record reads what it checked.
                   auto record = api::teams::SelectTeamRequest::from_json(body);
                   // If the record cannot be read from the checked body, the answer is 422 with
                   // the reason under "error".
                   if (!record) return api::ApiResponse{422, nlohmann::ordered_json{{"error", record.error()}}};
                   return api::teams::select_team(p, request.headers, *record);
                 }),
      select_team_request_shape());
  // The user's own tools send no Origin; the pages that may call these are
  // the trusted ones.
  for (const char* path : {"/auth/refresh-token", "/auth/access-token", "/auth/keycloak-proxy"}) {
    // Called after the routes are added, because it marks paths that are already registered.
    router.refuse_foreign_origins(path);
  }
  // The router is returned by value. Its copies share one relay through the shared_ptr captured by
  // the keycloak-proxy handler.
  return router;
}

}  // namespace corvane::http_server
