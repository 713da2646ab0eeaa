#include "support/h2_client.hpp"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/raw_http2.hpp"
#include "support/sandbox.hpp"

namespace corvane::testing::http2 {
namespace {

Client& owner(void* user_data) { return *static_cast<Client*>(user_data); }

nghttp2_nv field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct Client::Callbacks {
  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                    const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    auto& self = owner(user_data);
    const auto found = self.calls_.find(frame->hd.stream_id);
    if (found == self.calls_.end()) return 0;
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == "grpc-status") found->second.answer.grpc_status = std::stoi(text);
    if (key == "grpc-message") found->second.answer.grpc_message = text;
    return 0;
  }

  static int data_chunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t length,
                        void* user_data) {
    auto& self = owner(user_data);
    const auto found = self.calls_.find(stream);
    if (found != self.calls_.end()) found->second.answer.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int frame_received(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) owner(user_data).goaway_ = true;
    return 0;
  }

  static int stream_closed(nghttp2_session*, int32_t stream, uint32_t, void* user_data) {
    auto& self = owner(user_data);
    const auto found = self.calls_.find(stream);
    if (found != self.calls_.end()) found->second.answer.done = true;
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t stream, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user_data) {
    auto& self = owner(user_data);
    Call& call = self.calls_[stream];
    const size_t count = std::min(length, call.allowed - call.sent);
    if (count == 0 && call.sent < call.body.size()) {
      call.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    std::memcpy(buffer, call.body.data() + call.sent, count);
    call.sent += count;
    if (call.sent == call.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }
};

Client::Client(uint16_t port) : fd_(connect_loopback(port)) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the test server");
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::frame_received);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::stream_closed);
  nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  step(std::chrono::milliseconds(0));
}

Client::~Client() {
  nghttp2_session_del(session_);
  if (fd_ >= 0) ::close(fd_);
}

int32_t Client::begin(std::string_view path, std::string body,
                      const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {":method", "POST"}, {":scheme", "http"}, {":path", std::string(path)}, {":authority", "127.0.0.1"},
      {"content-type", "application/grpc"}, {"te", "trailers"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  std::vector<nghttp2_nv> fields;
  for (const auto& [name, value] : headers) fields.push_back(field(name, value));
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::read_body;
  const int32_t stream = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider, nullptr);
  if (stream > 0) calls_[stream].body = std::move(body);
  return stream;
}

void Client::allow(int32_t stream, size_t bytes) {
  Call& call = calls_[stream];
  call.allowed = std::min(call.body.size(), call.allowed + bytes);
  if (call.deferred) {
    call.deferred = false;
    nghttp2_session_resume_data(session_, stream);
  }
}

void Client::allow_all(int32_t stream) { allow(stream, calls_[stream].body.size()); }

size_t Client::sent(int32_t stream) const {
  const auto found = calls_.find(stream);
  return found == calls_.end() ? 0 : found->second.sent;
}

void Client::step(std::chrono::milliseconds wait) {
  if (closed_) return;
  for (;;) {
    const uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length <= 0) break;
    out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  while (!out_.empty()) {
    const ssize_t sent = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (sent <= 0) {
      closed_ = true;
      return;
    }
    out_.erase(0, static_cast<size_t>(sent));
  }
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[64 * 1024];
  const ssize_t read = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (read <= 0 || nghttp2_session_mem_recv(session_, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(read)) < 0) {
    closed_ = true;
    // Streams still open end with the connection.
    for (auto& [stream, call] : calls_) call.answer.done = true;
  }
}

void Client::run_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  for (auto now = std::chrono::steady_clock::now(); now < end && !closed_; now = std::chrono::steady_clock::now()) {
    step(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), std::chrono::milliseconds(10)));
  }
}

const Client::Answer& Client::wait(int32_t stream, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!calls_[stream].answer.done && !closed_ && std::chrono::steady_clock::now() < end) {
    step(std::chrono::milliseconds(10));
  }
  return calls_[stream].answer;
}

}  // namespace corvane::testing::http2
