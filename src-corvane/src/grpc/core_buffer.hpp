#pragma once
// The core buffer beneath a received gRPC message.

#include <grpc/byte_buffer.h>
#include <grpcpp/support/byte_buffer.h>

namespace corvane::grpc_server {

// The core buffer that `buffer` wraps, or null. Only the core buffer tells
// whether a message arrived compressed, because the server is set not to
// decompress requests itself; the C++ API offers no public way to it.
//
// It goes through grpc::internal::GrpcByteBufferPeer, the friend the library
// declares for its own use, which we define. A gRPC upgrade may rename or
// remove that friend declaration or ByteBuffer::c_buffer(), or change the
// layout of the raw core buffer (type, data.raw.compression): the build then
// fails here, or compressed requests stop being recognised (the `corvane
// start` test's compressed request catches that).
grpc_byte_buffer* core_buffer_of(grpc::ByteBuffer& buffer);

}  // namespace corvane::grpc_server
