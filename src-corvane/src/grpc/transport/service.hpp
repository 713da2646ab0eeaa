#pragma once
// What the transport carries: a service that decides from a request's head
// whether it takes the call, and runs a taken call on its request message.
// The transport owns the connections, the HTTP/2 streams and the gRPC
// framing; the service owns the method table and what each method does.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "util/status.hpp"

namespace corvane::grpc_server::transport {

// A request as the service sees it before its body.
struct RequestHead {
  // The HTTP method.
  std::string method;
  std::string authority;
  std::string path;
  // "grpc-encoding", when sent.
  std::optional<std::string> encoding;
};

// What an operation may learn of the call it serves.
struct CallContext {
  // True once the caller has gone away: it cancelled the call, its deadline
  // passed or its connection dropped. Nobody reads the answer after that.
  std::function<bool()> ended = [] { return false; };
};

// The end of a call before any operation runs: its status and the metadata
// that goes with it.
struct Refusal {
  Status status;
  std::vector<std::pair<std::string, std::string>> metadata;
};

class Service {
 public:
  // Receives a call's outcome: the encoded response message, or a status.
  using Done = std::function<void(StatusOr<std::string> outcome)>;

  virtual ~Service() = default;

  // The method a request names, as the service numbers its methods, or how
  // the call is refused with its body unread.
  virtual std::variant<size_t, Refusal> begin(const RequestHead& head) const = 0;

  // Runs `method` on the request message. `done` is called once, on
  // whatever thread ran it, also for a call that ended before it could start.
  virtual void run(size_t method, std::string message, CallContext call, Done done) = 0;
};

}  // namespace corvane::grpc_server::transport
