#pragma once
// The routes of the backend's HTTP API: the router over the database pools,
// and the handlers of the routes this module answers itself (health, tokens,
// the identity-provider relay).

#include <memory>
#include <string>

#include "auth/relay.hpp"
#include "auth/token_store.hpp"
#include "http/api/api_types.hpp"
#include "http/router.hpp"

namespace corvane::db {
struct DbPools;
}

namespace corvane::http_server {

// The router of the whole API over the shared database pools.
Router http_router(std::shared_ptr<db::DbPools> pools, RouterSettings settings = {});

// Handlers of the routes that this module answers itself.
Response health_handler();
Response store_access_token_handler(const auth::TokenStore& store, const std::string& token);
Response get_access_token_handler(const auth::TokenStore& store);
Response delete_access_token_handler(const auth::TokenStore& store);
Response store_refresh_token_handler(const auth::TokenStore& store, const std::string& token);
Response get_refresh_token_handler(const auth::TokenStore& store);
Response delete_refresh_token_handler(const auth::TokenStore& store);
// Starts the relay call; `reply` gets its answer.
std::unique_ptr<PendingAnswer> keycloak_proxy_handler(auth::Relay& relay, const std::string& url,
                                                      const nlohmann::json& params, Reply reply);
// A handler answer of the /api routes as an HTTP answer.
Response from_api_response(api::ApiResponse answer);

}  // namespace corvane::http_server
