#pragma once
// A real HTTP/2 client, nghttp2's, for the tests of the gRPC server: its
// flow control, HPACK and framing are the library's, as any library
// client's are. Only the pace of each call's body is the test's: a call
// sends what it has been allowed and then waits, as a slow or stalled
// client would.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct nghttp2_session;

namespace corvane::testing::http2 {

class Client {
 public:
  // What the server answered on a stream.
  struct Answer {
    // Set once the stream is over: answered, reset, or ended with the connection.
    bool done = false;
    std::optional<int> grpc_status;
    std::string grpc_message;
    // The response's DATA: the gRPC envelope and message.
    std::string body;
  };

  // Connects to 127.0.0.1:<port> and sends the preface and SETTINGS.
  explicit Client(uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens a gRPC call of `path` whose request body will be `body`; none of
  // it is sent before allow(). The stream's id.
  int32_t begin(std::string_view path, std::string body,
                const std::vector<std::pair<std::string, std::string>>& extra = {});
  // Lets `stream` send `bytes` more of its body (the library still sends
  // no more than the server's windows let it).
  void allow(int32_t stream, size_t bytes);
  // Lets `stream` send the rest of its body.
  void allow_all(int32_t stream);
  // Body bytes the library has sent on `stream`.
  size_t sent(int32_t stream) const;

  // Sends and receives for `time`.
  void run_for(std::chrono::milliseconds time);
  // Runs until `stream` is over, or `limit`; its answer.
  const Answer& wait(int32_t stream, std::chrono::milliseconds limit = std::chrono::seconds(5));
  const Answer& answer(int32_t stream) { return calls_[stream].answer; }

  // The server sent GOAWAY.
  bool told_to_go() const { return goaway_; }
  // The connection has ended (closed by the server, or failed).
  bool closed() const { return closed_; }

  // Called by nghttp2 through its callbacks.
  struct Callbacks;

 private:
  struct Call {
    std::string body;
    size_t allowed = 0;
    size_t sent = 0;
    bool deferred = false;
    Answer answer;
  };

  // One round: what the library has to send goes out, then what has
  // arrived within `wait` is read.
  void step(std::chrono::milliseconds wait);

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Call> calls_;
  std::string out_;
  bool goaway_ = false;
  bool closed_ = false;
};

}  // namespace corvane::testing::http2
