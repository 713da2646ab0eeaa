// The server's reading of the gRPC framing, driven by a plain HTTP/2 client
// that sends whatever bytes a case needs: the flag byte and length in front
// of a message, a body cut short, an encoding header, a deadline. A method
// runs only on a message that was read whole and uncompressed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grpc/transport/connection.hpp"
#include "grpc/server.hpp"
#include "support/naming_env_manager.hpp"
#include "support/sandbox.hpp"

namespace corvane::grpc_server {
namespace {

using namespace std::chrono_literals;

// An answer as it came over the wire: header and trailer fields (names in
// lower case) and the body's bytes.
struct WireAnswer {
  long http_status = 0;
  std::map<std::string, std::string> fields;
  std::string body;
  std::string error;

  // A field's value, empty when it was not sent.
  std::string field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  }
};

size_t collect_field(char* data, size_t size, size_t count, void* answer) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static_cast<WireAnswer*>(answer)->fields[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return size * count;
}

size_t collect_body(char* data, size_t size, size_t count, void* answer) {
  static_cast<WireAnswer*>(answer)->body.append(data, size * count);
  return size * count;
}

// One POST over HTTP/2 without TLS, as a gRPC client sends it; the client
// gives up (and closes its connection) after `give_up`.
WireAnswer post(uint16_t port, const std::string& path, const std::string& body,
                const std::vector<std::string>& extra_headers = {}, std::chrono::milliseconds give_up = 20s,
                const char* method = "POST") {
  WireAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  for (const char* header : {"content-type: application/grpc", "te: trailers"}) headers = curl_slist_append(headers, header);
  for (const auto& header : extra_headers) headers = curl_slist_append(headers, header.c_str());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_field);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(give_up.count()));
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.http_status);
  curl_slist_free_all(headers);
  return answer;
}

std::string envelope(uint8_t flag, uint32_t length) {
  std::string bytes(1, static_cast<char>(flag));
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
  return bytes;
}

std::string start_preview_request(const std::string& project) {
  StartPreviewRequest request;
  request.set_project_id(project);
  return request.SerializeAsString();
}

// A StartPreviewRequest of exactly the request size limit.
std::string largest_start_preview_request() {
  // The field's key and a four-byte length go first.
  std::string request = start_preview_request(std::string(REQUEST_SIZE_LIMIT - 5, 'p'));
  EXPECT_EQ(request.size(), REQUEST_SIZE_LIMIT);
  return request;
}

// ExecutePython waits until its call has ended, and tells when it saw that;
// HealthCheck counts its calls.
class WaitingEnvManager final : public testing::NamingEnvManager {
 public:
  StatusOr<HealthCheckResponse> health_check(const Empty& request) const override {
    ++health_checks;
    return NamingEnvManager::health_check(request);
  }
  StatusOr<ExecutePythonResponse> execute_python(const ExecutePythonRequest&, const CallContext& call) const override {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!call.ended() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    saw_end = call.ended();
    return ExecutePythonResponse();
  }
  mutable std::atomic<bool> saw_end{false};
  mutable std::atomic<int> health_checks{0};
};

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = GrpcServer::start("127.0.0.1:0", implementor_);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
  }

  std::shared_ptr<WaitingEnvManager> implementor_ = std::make_shared<WaitingEnvManager>();
  std::unique_ptr<GrpcServer> server_;
};

TEST_F(Framing, OnlyAWholeUncompressedMessageReachesTheOperation) {
  const std::string message = start_preview_request("proj-a");
  const auto length = static_cast<uint32_t>(message.size());
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    std::string status;
    std::string message;
  } cases[] = {
      {"well framed", envelope(0, length) + message, {}, "5", "start_preview"},
      {"flag 2", envelope(2, length) + message, {}, "13", invalid_flag_message(2)},
      {"flag 255", envelope(255, length) + message, {}, "13", invalid_flag_message(255)},
      {"flag 2, the envelope cut short", envelope(2, length).substr(0, 1), {}, "13", invalid_flag_message(2)},
      {"flag 1 without an encoding", envelope(1, length) + message, {}, "13",
       std::string(COMPRESSED_WITHOUT_ENCODING)},
      {"flag 1 with encoding identity", envelope(1, length) + message, {"grpc-encoding: identity"}, "13",
       std::string(COMPRESSED_WITHOUT_ENCODING)},
      // Refused from its header alone. Without a body, since an answer that
      // comes before the whole request is followed by a reset, which curl
      // takes for a failed stream when its own upload had not ended.
      {"encoding gzip", "", {"grpc-encoding: gzip"}, "12", compressed_request_message("gzip")},
      {"no body", "", {}, "13", std::string(MISSING_REQUEST_MESSAGE)},
      {"the envelope cut short", envelope(0, length).substr(0, 3), {}, "13", std::string(MISSING_REQUEST_MESSAGE)},
      {"the message cut short", envelope(0, length) + message.substr(0, 3), {}, "13",
       std::string(MISSING_REQUEST_MESSAGE)},
      {"a second message after the first", envelope(0, length) + message + envelope(7, 1) + "x", {}, "5",
       "start_preview"},
      // The largest message, which the connection's first window is far too
      // small for.
      {"exactly the limit", envelope(0, REQUEST_SIZE_LIMIT) + largest_start_preview_request(), {}, "5",
       "start_preview"},
      // Refused from the envelope alone: the 4 MiB are never sent.
      {"announces one byte above the limit", envelope(0, REQUEST_SIZE_LIMIT + 1), {}, "11",
       oversized_request_message(REQUEST_SIZE_LIMIT + 1, REQUEST_SIZE_LIMIT)},
  };
  for (const auto& c : cases) {
    const WireAnswer answer = post(server_->port(), "/corvane.EnvManager/StartPreview", c.body, c.headers);
    ASSERT_EQ(answer.error, "") << c.name;
    EXPECT_EQ(answer.http_status, 200) << c.name;
    EXPECT_EQ(answer.field("content-type"), "application/grpc") << c.name;
    EXPECT_EQ(answer.field("grpc-status"), c.status) << c.name;
    EXPECT_EQ(answer.field("grpc-message"), c.message) << c.name;
    EXPECT_EQ(answer.body, "") << c.name;
  }
}

TEST_F(Framing, AnswersCarryTheirMessageFramedAndTheStatusInTrailers) {
  const WireAnswer answer = post(server_->port(), "/corvane.EnvManager/HealthCheck", envelope(0, 0));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.field("grpc-status"), "0");
  EXPECT_EQ(answer.fields.count("grpc-message"), 0u);
  EXPECT_EQ(answer.body, envelope(0, 4) + std::string("\x0a\x02OK", 4));
}

TEST_F(Framing, APathThatNamesNoMethodIsAnsweredWithTwoHeadersOnly) {
  // Without a body, for the reason given in the table above.
  const WireAnswer answer = post(server_->port(), "/corvane.EnvManager/Nope", "");
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.http_status, 200);
  const std::map<std::string, std::string> expected = {{"content-type", "application/grpc"}, {"grpc-status", "12"}};
  EXPECT_EQ(answer.fields, expected);
}

TEST_F(Framing, ARequestWhoseMethodIsNotPostIsRefusedWithHttp405AndRunsNothing) {
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    // Without a body, for the reason given in the table above.
    const WireAnswer answer = post(server_->port(), "/corvane.EnvManager/HealthCheck", "", {}, 20s, method);
    ASSERT_EQ(answer.error, "") << method;
    EXPECT_EQ(answer.http_status, 405) << method;
    EXPECT_EQ(answer.field("allow"), "POST") << method;
    EXPECT_EQ(answer.fields.count("grpc-status"), 0u) << method;
    EXPECT_EQ(answer.body, "") << method;
  }
  EXPECT_EQ(implementor_->health_checks, 0);
  // The same connection rules serve a POST as before.
  EXPECT_EQ(post(server_->port(), "/corvane.EnvManager/HealthCheck", envelope(0, 0)).field("grpc-status"), "0");
  EXPECT_EQ(implementor_->health_checks, 1);
}

TEST_F(Framing, APassedDeadlineEndsTheCallAndIsAnsweredWithStatus4) {
  const auto begin = std::chrono::steady_clock::now();
  const WireAnswer answer =
      post(server_->port(), "/corvane.EnvManager/ExecutePython", envelope(0, 0), {"grpc-timeout: 200m"});
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.field("grpc-status"), "4");
  EXPECT_EQ(answer.field("grpc-message"), transport::DEADLINE_EXCEEDED_MESSAGE);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(testing::eventually([&] { return implementor_->saw_end.load(); }, 5s));
}

TEST_F(Framing, ACallerWhoseConnectionDropsIsGoneForItsOperation) {
  const WireAnswer answer =
      post(server_->port(), "/corvane.EnvManager/ExecutePython", envelope(0, 0), {}, std::chrono::milliseconds(200));
  EXPECT_NE(answer.error, "");
  EXPECT_TRUE(testing::eventually([&] { return implementor_->saw_end.load(); }, 5s));
}

TEST_F(Framing, APeerThatSpeaksNoHttp2IsClosedAndOthersAreStillServed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server_->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /corvane.EnvManager/HealthCheck HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Whatever the server says before it closes (its SETTINGS, a GOAWAY), it closes.
  char buffer[4096];
  ssize_t read = 0;
  while ((read = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(read, 0);
  ::close(fd);
  EXPECT_EQ(post(server_->port(), "/corvane.EnvManager/HealthCheck", envelope(0, 0)).field("grpc-status"), "0");
}

}  // namespace
}  // namespace corvane::grpc_server
