#include "shell/plugins/updater/download.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Watches the byte count; a transfer that has not grown for the stall limit
// is aborted from the progress callback.
struct StallWatch {
  std::chrono::milliseconds limit;
  curl_off_t last_received = -1;
  Clock::time_point last_change = Clock::now();
  bool stalled = false;

  static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StallWatch*>(self);
    const auto now = Clock::now();
    if (received != watch->last_received) {
      watch->last_received = received;
      watch->last_change = now;
      return 0;
    }
    if (now - watch->last_change >= watch->limit) {
      watch->stalled = true;
      return 1;
    }
    return 0;
  }
};

// Where a body goes, and how much of it may come.
struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  bool too_large = false;
};

size_t write_to_sink(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (sink->received + bytes > sink->max_bytes) {
    // Returning less than was given ends the transfer.
    sink->too_large = true;
    return 0;
  }
  sink->received += bytes;
  if (sink->text != nullptr) {
    sink->text->append(data, bytes);
    return bytes;
  }
  return std::fwrite(data, 1, bytes, sink->file);
}

corvane::Result<void, std::string> perform(const std::string& url, const TransferLimits& limits, Sink& sink,
                                           bool https_only) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return corvane::err(std::string("failed to create the HTTP client"));
  CURL* handle = curl.get();
  char error_text[CURL_ERROR_SIZE] = {0};
  StallWatch watch{limits.stall};
  if (https_only && !is_secure_endpoint(url)) return corvane::err("not an https URL: " + url);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  // Known sizes are refused before a byte comes; unknown ones in the sink.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StallWatch::on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_sink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return {};
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return corvane::err("the answer from " + url + " is larger than " + std::to_string(sink.max_bytes) + " bytes");
  }
  if (watch.stalled) {
    return corvane::err("the transfer from " + url + " stalled for " + std::to_string(limits.stall.count()) + " ms");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return corvane::err("the transfer from " + url + " took longer than " + std::to_string(limits.overall.count()) +
                        " ms");
  }
  const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return corvane::err("request to " + url + " failed: " + reason);
}

}  // namespace

bool is_secure_endpoint(const std::string& url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  const std::string rest = url.substr(7);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

corvane::Result<std::string, std::string> fetch_text(const std::string& url, const TransferLimits& limits,
                                                     uint64_t max_bytes, bool https_only) {
  std::string body;
  Sink sink;
  sink.text = &body;
  sink.max_bytes = max_bytes;
  auto done = perform(url, limits, sink, https_only);
  if (!done) return corvane::err(std::move(done).error());
  return body;
}

corvane::Result<void, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination,
                                                 const TransferLimits& limits, uint64_t max_bytes) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(destination.c_str(), "wbe"), &std::fclose);
  if (!file) return corvane::err("cannot write " + destination.string());
  Sink sink;
  sink.file = file.get();
  sink.max_bytes = max_bytes;
  auto done = perform(url, limits, sink, false);
  if (!done) return done;
  if (std::fflush(file.get()) != 0) return corvane::err("cannot write " + destination.string());
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::updater
