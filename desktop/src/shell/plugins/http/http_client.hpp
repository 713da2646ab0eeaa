#pragma once
// HTTP requests on behalf of the web view, over libcurl, in the steps the
// front end drives: fetch (check the request and register it), send (run it
// until the response head arrives), read_body (the body in pieces as it
// streams in), cancel (drop the request) and cancel_body (drop the rest of
// the body). Only URLs inside the command's scope are fetched, redirect
// targets included.
//
// send and read_body block until they can answer; callers run them off the
// main thread. Every operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/plugins/common/url_scope.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> connect_timeout;
  unsigned max_redirections = 20;
};

// The fetch command's client configuration: {"method", "url", "headers":
// [[name, value], ...], "data": text, list of byte values or null,
// "connectTimeout": ms, "maxRedirections": n}; only "url" is required.
corvane::Result<FetchRequest, std::string> request_from_json(const nlohmann::json& config);

struct ResponseHead {
  long status = 0;
  std::string status_text;
  // The URL that answered, after redirects.
  std::string url;
  Headers headers;
  // The id under which read_body and cancel_body reach the body.
  uint64_t rid = 0;
};

// {"status", "statusText", "url", "headers": [[name, value], ...], "rid"}.
nlohmann::json head_json(const ResponseHead& head);

struct BodyChunk {
  std::string bytes;
  // True once the body has ended; the id is released then.
  bool done = false;
};

struct ClientSettings {
  // Certificates to trust instead of the system's store (tests issue their own).
  std::string ca_file;
  // Body bytes held for a reader that has not asked yet; beyond it the
  // transfer waits.
  size_t buffer_limit = 1 << 20;
};

inline constexpr const char* kCancelled = "Request cancelled";

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  // Cancels every request and waits for their transfers to end.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Registers the request; refused when the URL is no http(s) URL inside
  // `scope`. The request id is the answer.
  corvane::Result<uint64_t, std::string> fetch(FetchRequest request, const common::UrlScope& scope);
  // Starts the request and waits for its response head.
  corvane::Result<ResponseHead, std::string> send(uint64_t rid);
  // The body bytes that arrived since the last call, waiting for at least one
  // byte or the end.
  corvane::Result<BodyChunk, std::string> read_body(uint64_t rid);
  // Ends the request (a waiting send answers kCancelled) and releases the id.
  void cancel(uint64_t rid);
  // Ends the body's transfer and releases the id.
  void cancel_body(uint64_t rid);

 private:
  struct Transfer;
  void run(std::shared_ptr<Transfer> transfer);
  std::shared_ptr<Transfer> find(uint64_t rid);
  void release(uint64_t rid);

  // Joins the threads of transfers that have ended.
  void join_finished();

  ClientSettings settings_;
  std::mutex mutex_;
  std::condition_variable workers_done_;
  // The threads of running transfers by request id. As its last step a
  // thread moves itself to finished_, where the next send or the destructor
  // joins it: joined, not detached, so that no thread of ours (nor its
  // library state) outlives the client.
  std::map<uint64_t, std::thread> workers_;
  std::vector<std::thread> finished_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace velmora_studio_lib::shell::plugins::http
