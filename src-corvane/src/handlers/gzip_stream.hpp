#pragma once
// One gzip stream read from a file: its decompressed bytes block by block,
// and at the end the stream's own checks (CRC and length) and that no byte
// follows it. A file that is not gzip, holds a second stream, or goes on
// after the first is refused, which a reader that accepts any compression
// (or none) would not do.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::handlers {

class GzipStream {
 public:
  // Reads from `fd`, which stays the caller's.
  explicit GzipStream(int fd);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The next decompressed bytes at *data: their count, 0 at the end of the
  // stream, -1 on a failure (error() says which).
  ssize_t read(const void** data);
  // Decompresses what the consumer left of the stream, so that its checks
  // run, and refuses any byte after it. False on a failure.
  bool finish();
  // Why the last read or finish failed.
  const std::string& error() const { return error_; }

 private:
  bool fill();
  bool fail(std::string error);

  struct State;
  int fd_;
  std::unique_ptr<State> state_;
  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
  bool started_ = false;
  bool input_ended_ = false;
  bool stream_ended_ = false;
  std::string error_;
};

}  // namespace corvane::handlers
