// The identity-provider relay: one form POST over libcurl per call, with a
// client made afresh each time (no connection, cookie or token survives).

#include <curl/curl.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "auth.hpp"
#include "utils/json_nesting.hpp"

namespace corvane::auth {
namespace {

constexpr std::string_view kFormContentType = "Content-Type: application/x-www-form-urlencoded";
constexpr std::string_view kParseFailure = "Failed to parse response";

// The application/x-www-form-urlencoded serializer of the URL Standard.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : text) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
}

std::string form_body(const nlohmann::json& params) {
  std::string body;
  for (const auto& [name, value] : params.items()) {  // ascending order of name
    if (!value.is_string()) continue;
    if (!body.empty()) body += '&';
    append_form_encoded(body, name);
    body += '=';
    append_form_encoded(body, value.get_ref<const std::string&>());
  }
  return body;
}

const char* env_either(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Whether the URL's scheme is https, in any case (schemes are case-insensitive).
bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

// libcurl reads only the lower-case http_proxy (and both cases of the
// others); take the proxy for the URL's scheme in either case ourselves.
void apply_environment_proxy(CURL* curl, std::string_view url) {
  const char* proxy = is_https(url) ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (proxy == nullptr) proxy = env_either("all_proxy", "ALL_PROXY");
  if (proxy == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  if (const char* no_proxy = env_either("no_proxy", "NO_PROXY")) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);
}

size_t collect_body(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// Whether the head of a final (not 1xx, not followed) answer has arrived.
struct HeadWatch {
  long status = 0;
  bool complete = false;
};

size_t watch_head(char* data, size_t size, size_t count, void* watch_ptr) {
  auto& watch = *static_cast<HeadWatch*>(watch_ptr);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    watch.complete = false;
    const auto space = line.find(' ');
    watch.status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    watch.complete = watch.status >= 200;
  }
  return size * count;
}

struct CurlHandle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

Result<nlohmann::json, AuthError> keycloak_proxy(const std::string& url, const nlohmann::json& params,
                                                 const RelaySettings& settings) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CurlHandle handle;
  handle.curl = curl_easy_init();
  if (handle.curl == nullptr) return err(AuthError::network("Failed to create HTTP client: libcurl initialisation failed"));
  if (!params.is_object()) return err(AuthError::serialization("Params must be an object"));
  CURL* curl = handle.curl;

  const std::string body = form_body(params);
  handle.headers = curl_slist_append(handle.headers, std::string(kFormContentType).c_str());
  handle.headers = curl_slist_append(handle.headers, "Accept: */*");
  handle.headers = curl_slist_append(handle.headers, "Expect:");  // no 100-continue round trip

  std::string answer;
  HeadWatch head;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes the form (tokens, client credentials) from an
  // encrypted request to a plain one.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  // No timeout of any kind: libcurl's default connect timeout is lifted too.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(INT_MAX));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, watch_head);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  apply_environment_proxy(curl, url);

  const CURLcode code = curl_easy_perform(curl);
  // A redirect that is not followed (one too many, or to a refused scheme)
  // fails the request; any other error after a final head still answers.
  const bool redirect_refused = code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL;
  const bool answered = code == CURLE_OK || (head.complete && !redirect_refused);
  if (!answered) {
    std::string text = curl_easy_strerror(code);
    if (detail[0] != '\0') text += std::string(": ") + detail;
    return err(AuthError::network("Request failed: " + text));
  }
  long status = head.status;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  if (code == CURLE_OK) {
    try {
      return nlohmann::json::parse(answer, json_nesting::parse_callback);
    } catch (const nlohmann::json::exception&) {
    } catch (const json_nesting::TooDeep&) {
    }
  }
  return nlohmann::json{{"error", kParseFailure}, {"status_code", status}};
}

}  // namespace corvane::auth
