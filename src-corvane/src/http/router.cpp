// The router: route table, fallbacks, CORS layer, JSON body rules and the
// loopback Host guard.

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "http/router.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace corvane::http_server {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kHostNotAllowedBody = R"({"error":"Host not allowed"})";
constexpr std::string_view kOriginNotAllowedBody = R"({"error":"Origin not allowed"})";
constexpr std::string_view kAmbiguousHost = "Malformed request: more than one Host header";
constexpr std::string_view kUnsupportedMediaType = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kBodyUnreadablePrefix = "Failed to buffer the request body: ";
constexpr std::string_view kSyntaxErrorPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapeErrorPrefix = "Failed to deserialize the JSON body into the target type: ";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_visible_text(std::string_view s) {
  for (const unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// application/json, application/<anything>+json, parameters allowed.
bool is_json_content_type(const std::optional<std::string>& value) {
  if (!value || !is_visible_text(*value)) return false;
  std::string_view media = *value;
  media = trim(media.substr(0, media.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = media.substr(0, slash);
  const auto subtype = media.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  return iequals(type, "application") && (iequals(subtype, "json") || iends_with(subtype, "+json"));
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

void set_header(Response& response, std::string name, std::string value) {
  std::erase_if(response.headers, [&](const auto& h) { return iequals(h.first, name); });
  response.headers.emplace_back(std::move(name), std::move(value));
}

// ---- JSON body records --------------------------------------------------------

// How the JSON reader describes a value it did not expect.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<std::string> field_type_error(const RecordShape::Field& field, const nlohmann::json& value) {
  switch (field.type) {
    case RecordShape::Type::Any: return std::nullopt;
    case RecordShape::Type::OptionalString:
      if (value.is_null()) return std::nullopt;
      [[fallthrough]];
    case RecordShape::Type::String:
      if (value.is_string()) return std::nullopt;
      return "invalid type: " + describe(value) + ", expected a string";
  }
  return std::nullopt;
}

// The record as an object of its fields, or the reason it does not fit
// (path of the offending member, ": ", description).
Result<nlohmann::json, std::string> decode_record(const RecordShape& shape, const nlohmann::json& value,
                                                  const std::vector<std::string>& duplicate_keys) {
  nlohmann::json record = nlohmann::json::object();
  const size_t count = shape.fields.size();
  const std::string expected_length =
      shape.name + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  if (value.is_array()) {
    for (size_t i = 0; i < count; ++i) {
      if (i >= value.size()) return err("invalid length " + std::to_string(value.size()) + ", expected " + expected_length);
      if (auto fault = field_type_error(shape.fields[i], value[i])) return err("[" + std::to_string(i) + "]: " + *fault);
      record[shape.fields[i].name] = value[i];
    }
    if (value.size() > count) {
      return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return record;
  }
  if (!value.is_object()) return err("invalid type: " + describe(value) + ", expected " + shape.name);
  for (const auto& field : shape.fields) {
    for (const auto& key : duplicate_keys) {
      if (key == field.name) return err("duplicate field `" + field.name + "`");
    }
    const auto it = value.find(field.name);
    if (it == value.end()) {
      if (field.type == RecordShape::Type::OptionalString) {
        record[field.name] = nullptr;
        continue;
      }
      return err("missing field `" + field.name + "`");
    }
    if (auto fault = field_type_error(field, *it)) return err(field.name + ": " + *fault);
    record[field.name] = *it;
  }
  return record;
}

// Parses the body as one JSON value, noting the keys of the top-level object
// that occur more than once (the reader keeps only the last).
Result<nlohmann::json, std::string> parse_body(const std::string& body, std::vector<std::string>& duplicate_keys) {
  std::unordered_set<std::string> seen;
  const auto note_keys = [&](int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second) duplicate_keys.push_back(key);
    }
  };
  auto value = util::read_json(body, note_keys);
  if (!value) return err(text::from_utf8_lossy(value.error()));
  return value;
}

}  // namespace

// ---- Response -------------------------------------------------------------------

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

Response with_content_type(int status, std::string_view type, std::string body) {
  Response response{status, {}, std::move(body), false};
  // Room for the CORS layer's fields, so that adding them moves nothing.
  response.headers.reserve(4);
  response.headers.emplace_back("content-type", type);
  return response;
}

}  // namespace

Response Response::json(int status, std::string body) {
  return with_content_type(status, kJsonContentType, std::move(body));
}

Response Response::text(int status, std::string body) {
  return with_content_type(status, kTextContentType, std::move(body));
}

std::vector<std::string> allowed_origins_from_environment() {
  std::vector<std::string> origins;
  if (const char* value = std::getenv(kAllowedOriginsVariable)) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto origin = trim(rest.substr(0, comma));
      if (!origin.empty()) origins.emplace_back(origin);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (origins.empty()) origins.assign(std::begin(kDefaultAllowedOrigins), std::end(kDefaultAllowedOrigins));
  return origins;
}

bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(":")) return false;
      host = rest;
    } else {
      host = {};
    }
  } else {
    const auto colon = name.find(':');
    host = colon == std::string_view::npos ? std::string_view() : name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!host.empty()) {  // ":<port>"
    const auto port = host.substr(1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  return name == "127.0.0.1" || iequals(name, "localhost") || name == "[::1]";
}

std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
  // The schemes of this server's own URIs, in any case.
  std::optional<std::string_view> rest;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      rest = target.substr(scheme.size());
      break;
    }
  }
  if (!rest) return std::nullopt;
  const size_t end = std::min(rest->find_first_of("/?"), rest->size());
  AbsoluteTarget parts{std::string(rest->substr(0, end)), std::string(rest->substr(end))};
  if (parts.origin_form.empty() || parts.origin_form.front() == '?') parts.origin_form.insert(0, "/");
  return parts;
}

HostCheck check_host(const api::Headers& headers) {
  std::optional<std::string_view> host;
  for (const auto& [name, value] : headers.entries()) {
    if (!iequals(name, "host")) continue;
    if (host) return HostCheck::Ambiguous;
    host = value;
  }
  return host && is_loopback_host(*host) ? HostCheck::Loopback : HostCheck::Foreign;
}

// ---- Router ---------------------------------------------------------------------

Router::Router(RouterSettings settings) : settings_(std::move(settings)) {}

void Router::add(std::string method, std::string path, Handler handler, std::optional<RecordShape> body) {
  const Execution execution = path == "/health" ? Execution::Immediate : Execution::Blocking;
  add_route(std::move(path), Route{std::move(method), std::move(handler), {}, std::move(body), execution});
}

void Router::add_deferred(std::string method, std::string path, DeferredHandler handler,
                          std::optional<RecordShape> body) {
  add_route(std::move(path), Route{std::move(method), {}, std::move(handler), std::move(body), Execution::Deferred});
}

void Router::add_route(std::string path, Route route) {
  auto& entry = paths_[path];
  const std::string allow = route.method == "GET" ? "GET,HEAD" : route.method;
  entry.allow += (entry.allow.empty() ? "" : ",") + allow;
  entry.routes.push_back(std::move(route));
}

void Router::refuse_foreign_origins(std::string_view path) {
  if (const auto it = paths_.find(path); it != paths_.end()) it->second.refuses_foreign_origins = true;
}

const Router::PathEntry* Router::find_path(std::string_view target) const {
  const auto it = paths_.find(path_of(target));
  return it == paths_.end() ? nullptr : &it->second;
}

const Router::Route* Router::find_route(const PathEntry& entry, std::string_view method) const {
  const std::string_view wanted = method == "HEAD" ? "GET" : method;
  for (const auto& route : entry.routes) {
    if (route.method == wanted) return &route;
  }
  return nullptr;
}

Router::BodyNeed Router::body_need(const Request& head) const {
  if (head.method == "OPTIONS" || refusal(head)) return BodyNeed::None;
  const PathEntry* entry = find_path(head.target);
  const Route* route = entry ? find_route(*entry, head.method) : nullptr;
  if (route == nullptr || !route->body || !is_json_content_type(head.headers.get("content-type"))) {
    return BodyNeed::None;
  }
  return BodyNeed::Json;
}

Router::Execution Router::execution(const Request& head) const {
  const PathEntry* entry = find_path(head.target);
  const Route* route = entry ? find_route(*entry, head.method) : nullptr;
  if (route == nullptr || head.method == "OPTIONS" || refusal(head)) return Execution::Immediate;
  return route->execution;
}

std::optional<Response> Router::refusal(const Request& request) const {
  switch (check_host(request.headers)) {
    case HostCheck::Loopback: break;
    case HostCheck::Ambiguous: return Response::text(400, std::string(kAmbiguousHost));
    case HostCheck::Foreign:
      // A page of another site that rebinds its name to 127.0.0.1 sends its
      // own name as Host; the API has no login, so such requests reach no
      // handler.
      return Response::json(403, std::string(kHostNotAllowedBody));
  }
  // A page of any site may send a simple request (a GET, a form's POST)
  // without a preflight; CORS only keeps the answer from it, after the
  // handler ran. On the paths that read or change the keyring (which, when
  // locked, asks the user for its password at every read) or relay to the
  // identity provider, such a request runs nothing.
  if (request.method == "OPTIONS") return std::nullopt;
  const PathEntry* entry = find_path(request.target);
  if (entry == nullptr || !entry->refuses_foreign_origins) return std::nullopt;
  const auto origin = request.headers.get("origin");
  if (origin) {
    if (is_allowed_origin(*origin)) return std::nullopt;
  } else {
    // Browsers leave the Origin out of a page's plain GET (an image, a
    // link, a frame) but say where it came from in Sec-Fetch-Site. The
    // user's own tools send neither, and a URL typed into the address bar
    // is "none"; anything else comes from some page.
    const auto site = request.headers.get("sec-fetch-site");
    if (!site || *site == "none") return std::nullopt;
  }
  Response refused = with_cors(request, Response::json(403, std::string(kOriginNotAllowedBody)));
  if (request.method == "HEAD") refused.omit_body = true;
  return refused;
}

bool Router::is_allowed_origin(std::string_view origin) const {
  return std::find(settings_.allowed_origins.begin(), settings_.allowed_origins.end(), origin) !=
         settings_.allowed_origins.end();
}

Response Router::handle(const Request& request) const {
  if (auto refused = refusal(request)) return std::move(*refused);
  if (request.method == "OPTIONS") return preflight(request);
  auto accepted = accept(request);
  if (auto* answer = std::get_if<Response>(&accepted)) return with_cors(request, std::move(*answer));
  const auto& [route, record] = std::get<Accepted>(accepted);
  if (!route->handler) return with_cors(request, Response::text(500, "Route answers later"));
  Response response = route->handler(request, record);
  if (request.method == "HEAD") response.omit_body = true;
  return with_cors(request, std::move(response));
}

std::variant<Response, std::unique_ptr<PendingAnswer>> Router::start(const Request& request, Reply reply) const {
  if (execution(request) != Execution::Deferred) return handle(request);
  auto accepted = accept(request);
  if (auto* answer = std::get_if<Response>(&accepted)) return with_cors(request, std::move(*answer));
  const auto& [route, record] = std::get<Accepted>(accepted);
  // The CORS layer needs only the request's Origin, not the request itself,
  // which may be gone when the answer arrives.
  Request origin_only;
  if (auto origin = request.headers.get("origin")) origin_only.headers.add("origin", std::move(*origin));
  return route->deferred(request, record, [this, origin_only = std::move(origin_only), reply = std::move(reply)](
                                              Response response) { reply(with_cors(origin_only, std::move(response))); });
}

Response Router::body_too_large(const Request& head) const {
  return with_cors(head, Response::text(413, std::string(kBodyTooLarge)));
}

Response Router::body_unreadable(const Request& head, std::string_view reason) const {
  return with_cors(head, Response::text(400, std::string(kBodyUnreadablePrefix) + std::string(reason)));
}

std::variant<Response, Router::Accepted> Router::accept(const Request& request) const {
  const PathEntry* entry = find_path(request.target);
  if (entry == nullptr) return Response{404, {}, "", false};
  const Route* route = find_route(*entry, request.method);
  if (route == nullptr) return Response{405, {{"allow", entry->allow}}, "", false};

  nlohmann::json record;
  if (route->body) {
    if (!is_json_content_type(request.headers.get("content-type"))) {
      return Response::text(415, std::string(kUnsupportedMediaType));
    }
    if (request.body.size() > kBodyLimit) return Response::text(413, std::string(kBodyTooLarge));
    std::vector<std::string> duplicate_keys;
    auto value = parse_body(request.body, duplicate_keys);
    if (!value) return Response::text(400, std::string(kSyntaxErrorPrefix) + value.error());
    auto decoded = decode_record(*route->body, *value, duplicate_keys);
    if (!decoded) return Response::text(422, std::string(kShapeErrorPrefix) + decoded.error());
    record = std::move(*decoded);
  }
  return Accepted{route, std::move(record)};
}

Response Router::with_cors(const Request& request, Response response) const {
  response.headers.emplace_back("vary", std::string(kVary));
  set_header(response, "access-control-allow-credentials", "true");
  const auto origin = request.headers.get("origin");
  if (origin && is_allowed_origin(*origin)) set_header(response, "access-control-allow-origin", *origin);
  return response;
}

Response Router::preflight(const Request& request) const {
  Response response{200, {}, "", false};
  if (const PathEntry* entry = find_path(request.target)) response.headers.emplace_back("allow", entry->allow);
  if (auto method = request.headers.get("access-control-request-method")) {
    response.headers.emplace_back("access-control-allow-methods", *method);
  }
  if (auto headers = request.headers.get("access-control-request-headers")) {
    response.headers.emplace_back("access-control-allow-headers", *headers);
  }
  return with_cors(request, std::move(response));
}

}  // namespace corvane::http_server
