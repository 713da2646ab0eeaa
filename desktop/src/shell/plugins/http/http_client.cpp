/*
 * Runs HTTP requests for the web view through libcurl, one worker thread per request, and hands
 * the response head and then the body to callers on other threads. fetch registers a request under
 * a new id, the first send starts its worker and waits for the head, and repeated read_body calls
 * drain the body; cancel, cancel_body or a finished body releases it. Each Transfer's mutex and
 * condition variable carry the hand-off: the worker's callbacks publish the head and buffer body
 * chunks up to a limit, and readers empty that buffer. Redirects are followed hop by hop, each on
 * a fresh handle and checked against the same URL scope. A finished worker moves its thread to a
 * list that the next send or the destructor joins.
 */
#include "shell/plugins/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <thread>
#include <utility>

namespace velmora_studio_lib::shell::plugins::http {
namespace {

// curl_global_init must not run alongside other libcurl calls, so it runs once, when the first
// client is constructed.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr own libcurl's easy handles, header lists and URL handles, freeing
// them on every return path.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Only the normalised form is tested, so a URL that cannot be normalised counts as not http(s).
bool is_http_url(const std::string& url) {
  const auto normal = common::normalise_url(url);
  return normal && (normal->starts_with("http://") || normal->starts_with("https://"));
}

// 300 and 304 are left out, so their response goes to the caller as it is and nothing is followed.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header lines arrive with their CRLF, which this strips along with other surrounding whitespace.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// `location` taken relative to `base`.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // Setting a URL on a handle that already holds one resolves it against the first: an absolute
  // location replaces base, and "/b" keeps the base's scheme and host with path /b. Any parse
  // failure gives nullopt.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

}  // namespace

// Shared through a shared_ptr by the worker and the callers' threads, so it outlives its removal
// from transfers_ while either still holds it.
struct HttpClient::Transfer {
  uint64_t id = 0;
  FetchRequest request;
  // Kept so that each redirect hop is checked against the scope the fetch was allowed by.
  common::UrlScope scope;
  size_t buffer_limit = 0;

  // Guards started through body_done; changed is signalled whenever any of them changes.
  std::mutex mutex;
  std::condition_variable changed;
  // Only the first send sees this false, so a second send waits for the same head instead of
  // starting another worker.
  bool started = false;
  bool cancelled = false;
  std::optional<ResponseHead> head;
  std::optional<std::string> error;
  std::deque<std::string> chunks;
  // The sum of the sizes in chunks; read_body resets it to zero when it drains them.
  size_t buffered = 0;
  bool body_done = false;

  // Written by the worker's callbacks only.
  long status = 0;
  std::string reason;
  Headers headers;
  // Cleared at each status line, so one hop's Location never leaks into the next.
  std::optional<std::string> location;
  // Set once a complete redirect head is seen; that response's body is then discarded and run
  // starts the next hop.
  bool redirecting = false;
  std::string current_url;

  // Keeps the first error only, so the abort that follows a cancel does not overwrite an earlier
  // failure.
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(text);
    changed.notify_all();
  }
};

corvane::Result<FetchRequest, std::string> request_from_json(const nlohmann::json& config) {
  if (!config.is_object() || !config.contains("url") || !config["url"].is_string()) {
    return corvane::err(std::string("the request has no url"));
  }
  FetchRequest request;
  request.url = config["url"].get<std::string>();
  if (config.contains("method") && config["method"].is_string()) request.method = config["method"].get<std::string>();
  // The method is upper-cased and must then be letters, '-' or '_' only, so "post" becomes "POST"
  // and an empty method is refused.
  std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), [](unsigned char c) {
        return std::isalpha(c) || c == '-' || c == '_';
      })) {
    return corvane::err("invalid method " + request.method);
  }
  if (config.contains("headers") && config["headers"].is_array()) {
    for (const auto& pair : config["headers"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return corvane::err(std::string("headers must be [name, value] pairs"));
      }
      const std::string name = pair[0].get<std::string>();
      const std::string value = pair[1].get<std::string>();
      // A line break would start another header or end the head early.
      if (name.empty() || name.find_first_of(":\r\n ") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return corvane::err("invalid header " + name);
      }
      request.headers.emplace_back(name, value);
    }
  }
  // A text body is sent as it is; in an array each element must be an integer from 0 to 255, so
  // [104, 105] sends "hi". A null leaves the request without a body.
  if (config.contains("data")) {
    const auto& data = config["data"];
    if (data.is_string()) {
      request.body = data.get<std::string>();
    } else if (data.is_array()) {
      std::string bytes;
      for (const auto& byte : data) {
        if (!byte.is_number_integer() || byte.get<int64_t>() < 0 || byte.get<int64_t>() > 255) {
          return corvane::err(std::string("data must be a text or a list of bytes"));
        }
        bytes.push_back(static_cast<char>(byte.get<int64_t>()));
      }
      request.body = std::move(bytes);
    } else if (!data.is_null()) {
      return corvane::err(std::string("data must be a text or a list of bytes"));
    }
  }
  // A missing, negative or non-integer option is ignored, not refused.
  const auto count = [&](const char* key) -> std::optional<int64_t> {
    if (!config.contains(key) || !config[key].is_number_integer() || config[key].get<int64_t>() < 0) return std::nullopt;
    return config[key].get<int64_t>();
  };
  if (const auto timeout = count("connectTimeout")) request.connect_timeout = std::chrono::milliseconds(*timeout);
  if (const auto redirections = count("maxRedirections")) {
    // Capped, so 5000 is taken as 1000.
    request.max_redirections = static_cast<unsigned>(std::min<int64_t>(*redirections, 1000));
  }
  return request;
}

// The front end receives headers as [name, value] pairs in arrival order, and rid is the id it
// passes to read_body.
nlohmann::json head_json(const ResponseHead& head) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  return {{"status", head.status},
          {"statusText", head.status_text},
          {"url", head.url},
          {"headers", headers},
          {"rid", head.rid}};
}

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) { init_curl_once(); }

// Cancelling every transfer makes blocked workers abort. The wait releases mutex_ so that each
// worker can take it at the end of run to move itself to finished_.
HttpClient::~HttpClient() {
  std::unique_lock lock(mutex_);
  for (auto& [id, transfer] : transfers_) {
    std::lock_guard transfer_lock(transfer->mutex);
    transfer->cancelled = true;
    transfer->changed.notify_all();
  }
  transfers_.clear();
  workers_done_.wait(lock, [&] { return workers_.empty(); });
  std::vector<std::thread> ended;
  ended.swap(finished_);
  lock.unlock();
  for (auto& worker : ended) worker.join();
}

// Swapping under the lock and joining outside it keeps mutex_ free while join waits.
void HttpClient::join_finished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(finished_);
  }
  for (auto& worker : ended) worker.join();
}

// No connection is made until send. Ids come from next_id_, one higher per fetch.
corvane::Result<uint64_t, std::string> HttpClient::fetch(FetchRequest request, const common::UrlScope& scope) {
  if (!is_http_url(request.url)) return corvane::err("not an http(s) URL: " + request.url);
  if (!scope.allows(request.url)) return corvane::err("url not allowed on the configured scope: " + request.url);
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  transfer->scope = scope;
  transfer->buffer_limit = settings_.buffer_limit;
  std::lock_guard lock(mutex_);
  transfer->id = next_id_++;
  transfers_[transfer->id] = transfer;
  return transfer->id;
}

std::shared_ptr<HttpClient::Transfer> HttpClient::find(uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(rid);
  return it == transfers_.end() ? nullptr : it->second;
}

// Unknown ids are ignored. Erasing first makes later calls with this id fail as unknown; setting
// cancelled wakes any waiter and makes the worker's next callback abort curl.
void HttpClient::release(uint64_t rid) {
  std::shared_ptr<Transfer> transfer;
  {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(rid);
    if (it == transfers_.end()) return;
    transfer = std::move(it->second);
    transfers_.erase(it);
  }
  std::lock_guard lock(transfer->mutex);
  transfer->cancelled = true;
  transfer->changed.notify_all();
}

corvane::Result<ResponseHead, std::string> HttpClient::send(uint64_t rid) {
  auto transfer = find(rid);
  if (!transfer) return corvane::err("unknown request " + std::to_string(rid));
  bool start = false;
  {
    std::lock_guard lock(transfer->mutex);
    // The exchange lets exactly one caller see started as false, even when two sends race.
    start = !std::exchange(transfer->started, true);
  }
  if (start) {
    join_finished();
    std::lock_guard workers(mutex_);
    workers_.emplace(transfer->id, std::thread([this, transfer] { run(transfer); }));
  }
  {
    std::unique_lock lock(transfer->mutex);
    transfer->changed.wait(lock, [&] { return transfer->head || transfer->error || transfer->cancelled; });
    if (transfer->head) return *transfer->head;
    // A failure before the head releases the request here, so a later read_body reports it
    // unknown. A cancel reports kCancelled even when its abort also set an error.
    if (transfer->error && !transfer->cancelled) {
      const std::string text = *transfer->error;
      lock.unlock();
      release(rid);
      return corvane::err(text);
    }
  }
  return corvane::err(std::string(kCancelled));
}

corvane::Result<BodyChunk, std::string> HttpClient::read_body(uint64_t rid) {
  auto transfer = find(rid);
  if (!transfer) return corvane::err("unknown response " + std::to_string(rid));
  std::unique_lock lock(transfer->mutex);
  if (!transfer->head) return corvane::err("the response to request " + std::to_string(rid) + " has not arrived");
  transfer->changed.wait(lock, [&] {
    return !transfer->chunks.empty() || transfer->body_done || transfer->error || transfer->cancelled;
  });
  if (transfer->cancelled) return corvane::err(std::string(kCancelled));
  BodyChunk chunk;
  // Every buffered chunk is joined into one answer. Emptying the buffer and notifying wakes a
  // worker held at the buffer limit.
  for (auto& piece : transfer->chunks) chunk.bytes += piece;
  transfer->chunks.clear();
  transfer->buffered = 0;
  transfer->changed.notify_all();
  // The error is reported only after the bytes before it: with bytes pending and an error set,
  // this call returns the bytes with done false and the next call returns the error.
  if (chunk.bytes.empty() && transfer->error) {
    const std::string text = *transfer->error;
    lock.unlock();
    release(rid);
    return corvane::err(text);
  }
  // The last chunk releases the request, so its id is unknown afterwards.
  chunk.done = transfer->body_done && !transfer->error;
  if (chunk.done) {
    lock.unlock();
    release(rid);
  }
  return chunk;
}

void HttpClient::cancel(uint64_t rid) { release(rid); }

void HttpClient::cancel_body(uint64_t rid) { release(rid); }

void HttpClient::run(std::shared_ptr<Transfer> transfer) {
  // libcurl calls this for each header line, the status line and the blank line that ends each
  // head. Each path returns the full length, since a shorter return makes curl abort.
  const auto header_callback = [](char* data, size_t size, size_t count, void* self) -> size_t {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    // A status line starts a new head (after a 100 Continue or a redirect), so earlier headers are
    // dropped. "HTTP/1.1 404 Not Found\r\n" gives 404 and "Not Found"; "HTTP/2 200\r\n" gives 200
    // and an empty reason.
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      t->location.reset();
      const size_t space = line.find(' ');
      t->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
      const size_t reason_at = space == std::string_view::npos ? std::string_view::npos : line.find(' ', space + 1);
      t->reason = reason_at == std::string_view::npos ? "" : trim(line.substr(reason_at + 1));
      return size * count;
    }
    if (trim(line).empty()) {
      // Interim 1xx heads and redirects that carry a Location are not published; the caller sees
      // only the final head.
      if (t->status >= 100 && t->status < 200) return size * count;
      if (is_redirect(t->status) && t->location) {
        t->redirecting = true;
        return size * count;
      }
      std::lock_guard lock(t->mutex);
      t->head = ResponseHead{t->status, t->reason, t->current_url, t->headers, t->id};
      t->changed.notify_all();
      return size * count;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (lower(name) == "location") t->location = value;
    t->headers.emplace_back(std::move(name), std::move(value));
    return size * count;
  };
  // The wait holds this worker while buffered is at or above buffer_limit, so a slow reader slows
  // the download. The check comes before the append, so one chunk can overshoot: with 64 KiB as
  // the limit and 60 KiB held, a 16 KiB chunk leaves 76 KiB. Returning 0 on cancel makes
  // curl_easy_perform fail.
  const auto write_callback = [](char* data, size_t size, size_t count, void* self) -> size_t {
    auto* t = static_cast<Transfer*>(self);
    if (t->redirecting) return size * count;
    std::unique_lock lock(t->mutex);
    t->changed.wait(lock, [&] { return t->buffered < t->buffer_limit || t->cancelled; });
    if (t->cancelled) return 0;
    t->chunks.emplace_back(data, size * count);
    t->buffered += size * count;
    t->changed.notify_all();
    return size * count;
  };
  // Lets a cancel interrupt curl while no body is arriving, such as during the connect or while
  // waiting for headers; a non-zero return aborts.
  const auto progress_callback = [](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    auto* t = static_cast<Transfer*>(self);
    std::lock_guard lock(t->mutex);
    return t->cancelled ? 1 : 0;
  };

  // A reference, because a 303 or a POST redirect rewrites the method and body for the hops that
  // follow.
  FetchRequest& request = transfer->request;
  transfer->current_url = request.url;
  for (unsigned redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
      // For libcurl, "name;" sends the header with an empty value, where "name:" alone would
      // remove it.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // curl_slist_append returns the list grown by one, so the old pointer is released rather
      // than freed; if it fails, the header is skipped and the list so far is kept.
      if (curl_slist* grown = curl_slist_append(header_list.get(), line.c_str())) {
        header_list.release();
        header_list.reset(grown);
      }
    }
    // No "Expect: 100-continue" wait, and no form content type that the
    // caller did not ask for.
    std::vector<const char*> suppressed = {"Expect:"};
    const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const auto& header) { return lower(header.first) == "content-type"; });
    if (request.body && !typed) suppressed.push_back("Content-Type:");
    for (const char* line : suppressed) {
      if (curl_slist* grown = curl_slist_append(header_list.get(), line)) {
        header_list.release();
        header_list.reset(grown);
      }
    }
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, transfer->current_url.c_str());
    // libcurl's own redirect following is left off, so every hop passes through the scope check
    // below.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which a handle on its own thread needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    // HEAD uses NOBODY so that curl waits for no body. Any other method, and GET with a body, is
    // sent as a custom verb, so a GET with a body stays GET rather than becoming POST.
    if (request.method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      // libcurl does not copy POSTFIELDS; the body stays alive in transfer->request until perform
      // returns.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (request.connect_timeout) {
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    }
    if (!settings_.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, +header_callback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, +progress_callback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // Reset for each hop, so the previous hop's flag cannot discard this hop's body.
    transfer->redirecting = false;
    const CURLcode code = curl_easy_perform(handle);

    if (code != CURLE_OK) {
      transfer->fail("error sending request for url (" + transfer->current_url +
                     "): " + (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
      break;
    }
    // If no head was published at a blank line, it is published here, so a waiting send wakes; the
    // body is marked complete either way.
    if (!transfer->redirecting) {
      std::lock_guard lock(transfer->mutex);
      if (!transfer->head) {
        transfer->head = ResponseHead{transfer->status, transfer->reason, transfer->current_url, transfer->headers,
                                      transfer->id};
      }
      transfer->body_done = true;
      transfer->changed.notify_all();
      break;
    }
    const auto next = resolve_location(transfer->current_url, *transfer->location);
    // The count is checked before the scope: with max_redirections at 2, the third redirect
    // (redirects at 2) fails because 3 > 2, and 0 refuses the first.
    if (redirects + 1 > request.max_redirections) {
      transfer->fail("too many redirects from " + request.url);
      break;
    }
    // A redirect leads only where the request itself could have gone.
    if (!next || !is_http_url(*next) || !transfer->scope.allows(*next)) {
      transfer->fail("redirect to a url not allowed on the configured scope: " + transfer->location.value_or(""));
      break;
    }
    // As browsers do: a 303, and a 301 or 302 after a POST, fetch the new
    // location with GET and without the body.
    if ((transfer->status == 303 && request.method != "HEAD") ||
        ((transfer->status == 301 || transfer->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
    }
    transfer->current_url = *next;
  }
  // A thread cannot join itself, so the worker moves its own thread object to finished_ for send
  // or the destructor to join, and wakes the destructor's wait for workers_ to empty.
  std::lock_guard lock(mutex_);
  auto self = workers_.extract(transfer->id);
  finished_.push_back(std::move(self.mapped()));
  workers_done_.notify_all();
}

}  // namespace velmora_studio_lib::shell::plugins::http
