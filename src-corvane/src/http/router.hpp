#pragma once
// The router of the backend's loopback HTTP API: route table, HEAD, 404/405
// fallbacks, CORS layer, JSON body rules, the loopback Host guard. The
// server (server.hpp) serves it on 127.0.0.1 with Boost.Beast.
//
// The router is transport-free: the server hands it a request head, asks
// whether the route wants a JSON body (so that a wrong content type is
// refused before any body is read), reads at most the body limit and then
// asks for the answer: at once, on a pool thread for routes that block, or
// later for the relay, whose answer arrives from the relay's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/relay.hpp"
#include "auth/token_store.hpp"
#include "http/api/api_types.hpp"
#include "util/result.hpp"

namespace corvane::http_server {

inline constexpr const char* kLogTarget = "corvane::http_server";
inline constexpr uint16_t kDefaultPort = 8080;
// The one limit on request bodies.
inline constexpr size_t kBodyLimit = 2 * 1024 * 1024;
// The limit on a request's header block and its trailer together. Below
// 64 KiB no single field can reach the largest one the parser stores.
inline constexpr size_t kHeaderLimit = 64 * 1024;
// The most fields a request's header block and its trailer may hold
// together: each one parsed is kept, so the byte limit alone would let a
// block of tiny lines cost megabytes.
inline constexpr size_t kHeaderFieldLimit = 100;
// Comma-separated origins that replace the default allowed list.
inline constexpr const char* kAllowedOriginsVariable = "CORVANE_HTTP_ALLOWED_ORIGINS";
// The desktop app's web view (embedded front end) alone. A development
// server's origin is trusted only where a development build names it: while
// none runs, any local user may listen at its port, and a page of theirs
// opened in the user's own browser would read the user's tokens.
inline constexpr std::string_view kDefaultAllowedOrigins[] = {"app://localhost"};
inline constexpr std::string_view kHealthBody = R"({"service":"corvane-http","status":"ok"})";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  api::Headers headers;
  std::string body;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
  // HEAD: the headers (Content-Length included) describe `body`, which is
  // not sent.
  bool omit_body = false;

  // The first value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  static Response json(int status, std::string body);
  static Response text(int status, std::string body);
};

// The origins allowed by CORS: the variable's comma-separated list when it
// is set and not blank, else the defaults.
std::vector<std::string> allowed_origins_from_environment();

struct RouterSettings {
  std::vector<std::string> allowed_origins = allowed_origins_from_environment();
  auth::TokenStore token_store;  // the user's keychain by default
  auth::RelaySettings relay;
};

// The shape of a route's JSON body record: the members it names.
struct RecordShape {
  enum class Type { String, OptionalString, Any };
  struct Field {
    std::string name;
    Type type;
  };
  std::string name;  // "struct TokenRequest"
  std::vector<Field> fields;
};

// Work whose answer is still to come. Destroying it abandons the work: once
// the destructor has returned, its reply is not called any more.
class PendingAnswer {
 public:
  virtual ~PendingAnswer() = default;
};

template <class Work>
class PendingWork final : public PendingAnswer {
 public:
  explicit PendingWork(Work work) : work_(std::move(work)) {}

 private:
  Work work_;
};

// Takes the answer of deferred work; called once, on any thread.
using Reply = std::function<void(Response)>;

class Router {
 public:
  // The decoded body record as a JSON object holding the shape's fields
  // (null for an absent optional one), or null for routes without a body.
  using Handler = std::function<Response(const Request&, const nlohmann::json& body)>;
  // Starts the work of a route whose answer comes later and returns what
  // abandons it; the work calls `reply` once with the answer.
  using DeferredHandler =
      std::function<std::unique_ptr<PendingAnswer>(const Request&, const nlohmann::json& body, Reply reply)>;
  enum class BodyNeed { None, Json };
  // Where a request's answer is made: on the I/O thread (it never blocks),
  // on a pool thread (it may block), or later (start()).
  enum class Execution { Immediate, Blocking, Deferred };

  explicit Router(RouterSettings settings);

  // Registers a route; a second method on a known path joins its method set.
  void add(std::string method, std::string path, Handler handler, std::optional<RecordShape> body = std::nullopt);
  void add_deferred(std::string method, std::string path, DeferredHandler handler,
                    std::optional<RecordShape> body = std::nullopt);
  // Requests to the registered `path` that carry an Origin outside the
  // allowed list reach none of its handlers: 403 {"error":"Origin not
  // allowed"}, and so do those without an Origin that a browser marks as
  // sent by a page (Sec-Fetch-Site other than "none"). The user's own tools
  // (no Origin, no Sec-Fetch-Site) and preflights are not affected.
  void refuse_foreign_origins(std::string_view path);

  // Json when the request passed every check that precedes reading the
  // body, so the server should read it (at most kBodyLimit bytes).
  BodyNeed body_need(const Request& head) const;
  Execution execution(const Request& head) const;
  // The complete answer to a request (with its body when body_need said
  // Json), for Immediate and Blocking requests.
  Response handle(const Request& request) const;
  // For Deferred requests: the answer when the request is refused before
  // any work starts (Host, body rules), else the work under way, which
  // replies with the complete answer.
  std::variant<Response, std::unique_ptr<PendingAnswer>> start(const Request& request, Reply reply) const;
  // The answer when reading the body failed: 413 for a body over the limit,
  // otherwise 400 with the reason.
  Response body_too_large(const Request& head) const;
  Response body_unreadable(const Request& head, std::string_view reason) const;
  // An answer the server makes itself to a request, with the CORS headers
  // that every answer carries.
  Response with_cors(const Request& request, Response response) const;

  const RouterSettings& settings() const { return settings_; }

 private:
  struct Route {
    std::string method;
    Handler handler;
    DeferredHandler deferred;
    std::optional<RecordShape> body;
    Execution execution;
  };
  struct PathEntry {
    std::vector<Route> routes;
    std::string allow;
    bool refuses_foreign_origins = false;
  };

  // A route that takes the request and its decoded body record.
  struct Accepted {
    const Route* route;
    nlohmann::json record;
  };

  void add_route(std::string path, Route route);
  const PathEntry* find_path(std::string_view target) const;
  const Route* find_route(const PathEntry& entry, std::string_view method) const;
  // The answer for requests refused before any route runs (Host, Origin),
  // if any.
  std::optional<Response> refusal(const Request& request) const;
  bool is_allowed_origin(std::string_view origin) const;
  // The route that takes the request, or the fallback or rejection answer.
  std::variant<Response, Accepted> accept(const Request& request) const;
  Response preflight(const Request& request) const;

  RouterSettings settings_;
  std::map<std::string, PathEntry, std::less<>> paths_;
};

// A target in absolute form, "http://127.0.0.1:8080/health?x" as a client
// that takes the server for a proxy sends it: its authority, which stands
// for the request's Host, and the target in origin form ("/health?x", "/"
// for an empty path). None for other targets, which are matched as sent.
struct AbsoluteTarget {
  std::string authority;
  std::string origin_form;
};
std::optional<AbsoluteTarget> absolute_target(std::string_view target);

// True for Host values naming the loopback interface: 127.0.0.1, localhost
// or [::1], with or without a port.
bool is_loopback_host(std::string_view host);

// Whether the head names one loopback Host, none of it, or more than one
// Host (ambiguous: which one a proxy or the client meant is unknown).
enum class HostCheck { Loopback, Foreign, Ambiguous };
HostCheck check_host(const api::Headers& headers);

}  // namespace corvane::http_server
