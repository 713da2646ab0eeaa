/*
 * Defines a peer class that forwards to the ByteBuffer's private c_buffer(), and a free function
 * that builds a short-lived peer on each call to reach it.
 */
#include "grpc/core_buffer.hpp"

namespace grpc::internal {
class GrpcByteBufferPeer {
 public:
  explicit GrpcByteBufferPeer(ByteBuffer* buffer) : buffer_(buffer) {}
  grpc_byte_buffer* c_buffer() { return buffer_->c_buffer(); }

 private:
  // Not owned: the peer is created and dropped within one call of core_buffer_of().
  ByteBuffer* buffer_;
};
}  // namespace grpc::internal

namespace corvane::grpc_server {

grpc_byte_buffer* core_buffer_of(grpc::ByteBuffer& buffer) {
  return grpc::internal::GrpcByteBufferPeer(&buffer).c_buffer();
}

}  // namespace corvane::grpc_server
