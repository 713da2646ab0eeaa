/*
 * Decompresses exactly one gzip stream from a file descriptor through zlib's inflate. read()
 * refills `in_` from the descriptor with fill() whenever zlib has used up its input, and inflates
 * into `out_` until it has at least one byte or the stream ends. finish() drains the rest so that
 * zlib checks the trailer, then refuses any byte left in the buffer or still on the descriptor.
 * The first error is kept, and after any error every read returns -1.
 */
#include "handlers/gzip_stream.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace corvane::handlers {

namespace {

// The size of both the input and the output buffer.
constexpr size_t kBlock = 64 * 1024;
// 15 bits of window, plus 16: a gzip header and trailer, and nothing else.
constexpr int kGzipOnly = 16 + MAX_WBITS;

}  // namespace

// Holds the z_stream; `ready` is false when inflateInit2 failed, and read then fails at once.
struct GzipStream::State {
  z_stream zs{};
  bool ready = false;
};

GzipStream::GzipStream(int fd) : fd_(fd), state_(std::make_unique<State>()), in_(kBlock), out_(kBlock) {
  state_->ready = inflateInit2(&state_->zs, kGzipOnly) == Z_OK;
}

// inflateEnd is called only after a successful init.
GzipStream::~GzipStream() {
  if (state_->ready) inflateEnd(&state_->zs);
}

// Only the first error is kept, so a later failure cannot hide its cause.
bool GzipStream::fail(std::string error) {
  if (error_.empty()) error_ = std::move(error);
  return false;
}

// One read from the descriptor, retried on EINTR; at end of input it sets `input_ended_` and
// leaves `avail_in` at 0.
bool GzipStream::fill() {
  ssize_t n;
  do {
    n = ::read(fd_, in_.data(), in_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(std::strerror(errno));
  if (n == 0) {
    input_ended_ = true;
    return true;
  }
  state_->zs.next_in = in_.data();
  state_->zs.avail_in = static_cast<uInt>(n);
  return true;
}

ssize_t GzipStream::read(const void** data) {
  if (!error_.empty()) return -1;
  if (!state_->ready) {
    fail("out of memory");
    return -1;
  }
  if (stream_ended_) return 0;
  z_stream& zs = state_->zs;
  zs.next_out = out_.data();
  zs.avail_out = static_cast<uInt>(out_.size());
  // Loops while no output has been produced: Z_BUF_ERROR means no progress with the current input,
  // so more is read and inflate runs again.
  while (zs.avail_out == out_.size()) {
    // The input ran out before zlib saw the end of the stream, so the file is truncated.
    if (zs.avail_in == 0 && (!fill() || input_ended_)) {
      fail("unexpected end of file");
      return -1;
    }
    // zlib names a wrong magic number only as a failed header check.
    if (!started_ && zs.avail_in >= 2 && (zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b)) {
      fail("not in gzip format");
      return -1;
    }
    started_ = true;
    const int result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      stream_ended_ = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      fail(zs.msg ? zs.msg : "invalid compressed data");
      return -1;
    }
  }
  *data = out_.data();
  // The number of bytes produced in this call; after Z_STREAM_END it may be 0, which the caller
  // takes as the end.
  return static_cast<ssize_t>(out_.size() - zs.avail_out);
}

bool GzipStream::finish() {
  const void* data = nullptr;
  for (;;) {
    const ssize_t n = read(&data);
    if (n < 0) return false;
    if (n == 0) break;
  }
  // Bytes already read past the stream's end are refused before the descriptor is tried.
  if (state_->zs.avail_in > 0) return fail("trailing data after the gzip stream");
  unsigned char byte;
  ssize_t n;
  do {
    // One more byte is asked for: any byte at all means data follows the stream.
    n = ::read(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(std::strerror(errno));
  if (n > 0) return fail("trailing data after the gzip stream");
  return true;
}

}  // namespace corvane::handlers
