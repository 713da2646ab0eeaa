#pragma once
// Decoding of the corvane.EnvManager messages, for both sides: the backend's
// requests and the desktop client's answers. The generated classes parse;
// a small walker driven by the message's descriptor reads the bytes once more
// to judge them by this service's rules (stricter than the parser's on
// overlong varints, keys and wire types) and to name the fault the way callers
// of this service expect it spelled. What the walker accepts always decodes:
// a key or a length padded to more bytes than the parser reads (up to ten are
// allowed) is read again in its shortest form.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace corvane::grpc_server::codec {

inline constexpr std::string_view DECODE_ERROR_PREFIX = "failed to decode Protobuf message: ";

// Skipping undeclared fields may nest groups this deep in a message.
inline constexpr int RECURSION_LIMIT = 100;

// Why a message did not decode, with the (message, field) pairs that lead to
// the fault, innermost first; empty when it lies outside every declared field.
struct DecodeError {
  std::string reason;
  std::vector<std::pair<std::string, std::string>> context;

  // "failed to decode Protobuf message: " + "Msg.field: " per context entry + reason.
  std::string status_message() const;
};

// Fills `message` from `bytes` (it is cleared first). On failure the message
// is left cleared and the error names the fault.
std::optional<DecodeError> decode(std::string_view bytes, google::protobuf::Message& message);

// The walker alone: the first fault of `bytes` read as `descriptor`, or
// nullopt when they are a well-formed encoding of it.
std::optional<DecodeError> find_decode_error(std::string_view bytes,
                                             const google::protobuf::Descriptor& descriptor);

}  // namespace corvane::grpc_server::codec
