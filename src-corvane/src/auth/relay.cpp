// The identity-provider relay: one form POST over libcurl per call, with a
// client made afresh each time (no connection, cookie or token survives).
// The calls share one thread that drives them through a libcurl multi
// handle, so a server that never answers holds no thread of its own.
//
// libcurl is opened when the first relay is made, not linked: with its TLS,
// HTTP/2, LDAP, SSH and Kerberos libraries it was about a quarter of the
// shared libraries every start of the program loaded, for calls that only
// a sign-in makes. A system without it gets the relay's network error.

#include <curl/curl.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "auth/relay.hpp"
#include "process/process.hpp"
#include "util/json_reader.hpp"
#include "util/shared_library.hpp"

namespace corvane::auth {
namespace {

// The functions of libcurl the relay calls, by address.
struct CurlLibrary {
#define CORVANE_CURL_FUNCTIONS(X)                                                                              \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(slist_append) \
  X(slist_free_all) X(multi_init) X(multi_cleanup) X(multi_wakeup) X(multi_add_handle) X(multi_remove_handle)   \
  X(multi_perform) X(multi_info_read) X(multi_poll)
#define CORVANE_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_MEMBER)
#undef CORVANE_CURL_MEMBER
  std::string error;  // why the library cannot be used, when it cannot
};

// Loaded once, by the first relay, and kept for the rest of the process.
const CurlLibrary& lib() {
  static const CurlLibrary library = [] {
    CurlLibrary loaded;
    const auto handle = util::open_shared_library("libcurl.so.4", "libcurl");
    if (!handle) {
      loaded.error = handle.error();
      return loaded;
    }
    bool complete = true;
#define CORVANE_CURL_BIND(name) complete = util::bind_symbol(*handle, "curl_" #name, loaded.name) && complete;
    CORVANE_CURL_FUNCTIONS(CORVANE_CURL_BIND)
#undef CORVANE_CURL_BIND
    if (!complete) loaded.error = "libcurl lacks a function the relay needs (version 7.85 or later)";
    return loaded;
  }();
  return library;
}
#undef CORVANE_CURL_FUNCTIONS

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
  lib().easy_setopt(curl, CURLOPT_PROXY, proxy);
  if (const char* no_proxy = env_either("no_proxy", "NO_PROXY")) lib().easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);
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

constexpr int kIdlePollMs = 60'000;

}  // namespace

// One call: its easy handle and everything the handle points into.
struct RelayCall::Transfer {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::string answer;
  size_t answer_limit = 0;
  HeadWatch head;
  char detail[CURL_ERROR_SIZE] = {};

  // Guards `done`: the relay's thread calls it under the lock, and an
  // abandoning owner clears it under the lock, so that no call follows.
  std::mutex mutex;
  Relay::Done done;
  std::weak_ptr<Relay::Engine> engine;

  ~Transfer() {
    if (curl != nullptr) lib().easy_cleanup(curl);
    if (headers != nullptr) lib().slist_free_all(headers);
  }

  // libcurl's write callback. A count short of what it was given ends the
  // transfer with an error, which makes the answer unreadable.
  static size_t collect(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    if (bytes > transfer.answer_limit - transfer.answer.size()) return 0;
    transfer.answer.append(data, bytes);
    return bytes;
  }

  void finish(RelayResult result) {
    std::lock_guard lock(mutex);
    if (done) std::exchange(done, nullptr)(std::move(result));
  }

  RelayResult result(CURLcode code) const {
    // A redirect that is not followed (one too many, or to a refused scheme)
    // fails the request; any other error after a final head still answers.
    const bool redirect_refused = code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL;
    const bool answered = code == CURLE_OK || (head.complete && !redirect_refused);
    if (!answered) {
      std::string text = lib().easy_strerror(code);
      if (detail[0] != '\0') text += std::string(": ") + detail;
      return err(AuthError::network("Request failed: " + text));
    }
    long status = head.status;
    lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
      if (auto parsed = util::read_json(answer)) return std::move(*parsed);
    }
    return nlohmann::json{{"error", kParseFailure}, {"status_code", status}};
  }
};

// The thread and multi handle that run every call of one Relay. Calls reach
// it through two queues, so that only its own thread touches the multi
// handle.
struct Relay::Engine {
  std::mutex mutex;
  std::vector<std::shared_ptr<RelayCall::Transfer>> arriving;
  std::vector<std::shared_ptr<RelayCall::Transfer>> leaving;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::thread thread;

  Engine() : multi(lib().error.empty() ? lib().multi_init() : nullptr) {
    process::set_close_on_exec_above_stdio();
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (thread.joinable()) {
      lib().multi_wakeup(multi);
      thread.join();
    }
    if (multi != nullptr) lib().multi_cleanup(multi);
  }

  // False when the multi handle could not be made.
  bool submit(std::shared_ptr<RelayCall::Transfer> transfer) {
    if (multi == nullptr) return false;
    std::lock_guard lock(mutex);
    arriving.push_back(std::move(transfer));
    if (!thread.joinable()) thread = std::thread([this] { run(); });
    lib().multi_wakeup(multi);
    return true;
  }

  void abandon(std::shared_ptr<RelayCall::Transfer> transfer) {
    std::lock_guard lock(mutex);
    leaving.push_back(std::move(transfer));
    lib().multi_wakeup(multi);
  }

  void run() {
    std::unordered_map<CURL*, std::shared_ptr<RelayCall::Transfer>> running;
    for (;;) {
      std::vector<std::shared_ptr<RelayCall::Transfer>> added;
      std::vector<std::shared_ptr<RelayCall::Transfer>> removed;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        added.swap(arriving);
        removed.swap(leaving);
      }
      for (auto& transfer : added) {
        lib().multi_add_handle(multi, transfer->curl);
        running.emplace(transfer->curl, std::move(transfer));
      }
      for (const auto& transfer : removed) {
        if (running.erase(transfer->curl) != 0) lib().multi_remove_handle(multi, transfer->curl);
      }
      int still_running = 0;
      lib().multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* message = lib().multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        const CURLcode code = message->data.result;
        auto transfer = std::move(it->second);
        running.erase(it);
        lib().multi_remove_handle(multi, transfer->curl);
        transfer->finish(transfer->result(code));
      }
      lib().multi_poll(multi, nullptr, 0, kIdlePollMs, nullptr);
    }
    for (const auto& [curl, transfer] : running) lib().multi_remove_handle(multi, curl);
  }
};

RelayCall& RelayCall::operator=(RelayCall&& other) noexcept {
  if (this != &other) {
    RelayCall abandoned(std::move(*this));
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

RelayCall::~RelayCall() {
  if (!transfer_) return;
  {
    std::lock_guard lock(transfer_->mutex);
    transfer_->done = nullptr;
  }
  if (auto engine = transfer_->engine.lock()) engine->abandon(std::move(transfer_));
}

Relay::Relay(RelaySettings settings) : settings_(std::move(settings)) {
  static std::once_flag global_init;
  std::call_once(global_init, [] {
    if (lib().error.empty()) lib().global_init(CURL_GLOBAL_DEFAULT);
  });
  engine_ = std::make_shared<Engine>();
}

Relay::~Relay() = default;

RelayCall Relay::start(const std::string& url, const nlohmann::json& params, Done done) {
  if (!lib().error.empty()) {
    done(err(AuthError::network("Failed to create HTTP client: " + lib().error)));
    return {};
  }
  auto transfer = std::make_shared<RelayCall::Transfer>();
  transfer->curl = lib().easy_init();
  if (transfer->curl == nullptr || engine_->multi == nullptr) {
    done(err(AuthError::network("Failed to create HTTP client: libcurl initialisation failed")));
    return {};
  }
  if (!params.is_object()) {
    done(err(AuthError::serialization("Params must be an object")));
    return {};
  }
  // libcurl takes the URL as a C string and would post the form to the
  // part before a NUL, a URL the caller did not give.
  if (url.find('\0') != std::string::npos) {
    done(err(AuthError::network("Request failed: " + std::string(lib().easy_strerror(CURLE_URL_MALFORMAT)) +
                                ": the URL holds a NUL byte")));
    return {};
  }
  CURL* curl = transfer->curl;
  transfer->body = form_body(params);
  transfer->headers = lib().slist_append(transfer->headers, std::string(kFormContentType).c_str());
  transfer->headers = lib().slist_append(transfer->headers, "Accept: */*");
  transfer->headers = lib().slist_append(transfer->headers, "Expect:");  // no 100-continue round trip

  lib().easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes the form (tokens, client credentials) from an
  // encrypted request to a plain one.
  lib().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  lib().easy_setopt(curl, CURLOPT_POST, 1L);
  lib().easy_setopt(curl, CURLOPT_POSTFIELDS, transfer->body.c_str());
  lib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
  lib().easy_setopt(curl, CURLOPT_HTTPHEADER, transfer->headers);
  lib().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib().easy_setopt(curl, CURLOPT_MAXREDIRS, settings_.max_redirects);
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) lib().easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  // No timeout of any kind: libcurl's default connect timeout is lifted too.
  lib().easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(INT_MAX));
  lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The multi handle would otherwise share connections, TLS sessions and
  // name lookups between calls.
  lib().easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  lib().easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  lib().easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  lib().easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  transfer->answer_limit = settings_.max_answer_bytes;
  lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, RelayCall::Transfer::collect);
  lib().easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  lib().easy_setopt(curl, CURLOPT_HEADERFUNCTION, watch_head);
  lib().easy_setopt(curl, CURLOPT_HEADERDATA, &transfer->head);
  lib().easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->detail);
  apply_environment_proxy(curl, url);

  transfer->done = std::move(done);
  transfer->engine = engine_;
  if (!engine_->submit(transfer)) {
    transfer->finish(err(AuthError::network("Failed to create HTTP client: libcurl initialisation failed")));
    return {};
  }
  return RelayCall(std::move(transfer));
}

}  // namespace corvane::auth
