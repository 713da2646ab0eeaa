/*
 * Lets a test speak HTTP/2 by hand to the server. Free functions encode frames, SETTINGS, HPACK
 * header blocks (optionally Huffman-coded) and gRPC length-prefixed messages, and split a byte
 * buffer into whole frames. HeaderDecoder wraps an nghttp2 HPACK inflater whose dynamic table
 * lasts across calls, so blocks must be decoded in the order the server sent them. Peer owns a
 * loopback socket, buffers what arrives and returns one whole frame at a time. FlowingPeer, built
 * on a Peer, tracks the connection window and each stream's send window from SETTINGS and
 * WINDOW_UPDATE, and records how each stream was answered.
 */
#include "support/raw_http2.hpp"

#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "grpc/transport/hpack_huffman.hpp"
#include "support/sandbox.hpp"

namespace corvane::testing::http2 {
namespace {

// An HPACK integer with an N-bit prefix; `first` holds the bits above it.
std::string hpack_integer(size_t value, int prefix_bits, uint8_t first = 0) {
  // The prefix holds values up to limit - 1; a value equal to the limit already needs the
  // continuation form. Worked: 1337 with 5 bits gives 31, then 1306 % 128 + 128 = 154, then 10.
  const size_t limit = (size_t{1} << prefix_bits) - 1;
  if (value < limit) return std::string(1, static_cast<char>(first | value));
  std::string out(1, static_cast<char>(first | limit));
  for (value -= limit; value >= 128; value /= 128) out += static_cast<char>(value % 128 + 128);
  out += static_cast<char>(value);
  return out;
}

}  // namespace

// Big-endian, most significant byte first.
std::string u32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

uint32_t u32_at(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // Stops at the end of `bytes`, so with only 0x01 0x02 left the result is 0x0102, not
  // zero-padded.
  for (size_t i = at; i < at + 4 && i < bytes.size(); ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

std::optional<uint32_t> setting(std::string_view payload, uint16_t id) {
  // Each entry is a 16-bit id and a 32-bit value. A trailing partial entry is ignored, and the
  // first entry with the id wins.
  for (size_t at = 0; at + 6 <= payload.size(); at += 6) {
    const auto named = static_cast<uint16_t>(static_cast<uint8_t>(payload[at]) << 8 | static_cast<uint8_t>(payload[at + 1]));
    if (named == id) return u32_at(payload, at + 2);
  }
  return std::nullopt;
}

// The 9-byte frame header: 24-bit length, type, flags and a 31-bit stream id with the reserved bit
// cleared.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  const size_t length = payload.size();
  std::string out;
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  out += u32(stream & 0x7fffffff);
  out.append(payload);
  return out;
}

std::string settings(const std::vector<std::pair<uint16_t, uint32_t>>& entries) {
  std::string payload;
  for (const auto& [id, value] : entries) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id & 0xff);
    payload += u32(value);
  }
  // SETTINGS always goes on stream 0 without flags; an empty list gives an empty SETTINGS frame.
  return frame(SETTINGS, 0, 0, payload);
}

std::string huffman(std::string_view text) {
  namespace code = corvane::grpc_server::transport::hpack_huffman;
  std::string out;
  uint64_t bits = 0;
  unsigned held = 0;
  for (const char c : text) {
    const code::Code symbol = code::code_of(static_cast<uint8_t>(c));
    // Only the low `held` bits matter, under 8 plus one code of at most 30 bits, so the high bits
    // pushed out of the 64-bit word are never needed; the byte mask drops them when a byte is
    // emitted.
    bits = bits << symbol.length | symbol.bits;
    for (held += symbol.length; held >= 8; held -= 8) out += static_cast<char>((bits >> (held - 8)) & 0xff);
  }
  // The last partial byte keeps its bits at the top and fills the rest with ones, as HPACK's
  // padding requires.
  if (held > 0) out += static_cast<char>(((bits << (8 - held)) | (0xff >> held)) & 0xff);
  return out;
}

std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields, bool indexed,
                         bool huffman_coded) {
  // The length carries a 7-bit prefix, with the top bit (0x80) set to mark a Huffman-coded string.
  const auto string = [&](const std::string& text) {
    if (!huffman_coded) return hpack_integer(text.size(), 7) + text;
    const std::string coded = huffman(text);
    return hpack_integer(coded.size(), 7, 0x80) + coded;
  };
  std::string block;
  for (const auto& [name, value] : fields) {
    // Literal with incremental indexing, or without indexing; new name.
    block += indexed ? '\x40' : '\0';
    block += string(name);
    block += string(value);
  }
  return block;
}

std::string request_block(std::string_view path, const std::vector<std::pair<std::string, std::string>>& extra,
                          bool huffman_coded) {
  // The pseudo-headers come first, since HTTP/2 requires them before any regular field; `extra` is
  // appended after them, and nothing is added to the dynamic table.
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", "POST"},  {":scheme", "http"},  {":path", std::string(path)}, {":authority", "127.0.0.1"},
      {"content-type", "application/grpc"}, {"te", "trailers"}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  return header_block(fields, false, huffman_coded);
}

std::string message(std::string_view bytes) {
  // The gRPC message prefix: a zero compressed flag, then the length as 4 big-endian bytes.
  return std::string(1, '\0') + u32(static_cast<uint32_t>(bytes.size())) + std::string(bytes);
}

std::vector<Frame> take_frames(std::string& bytes) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (bytes.size() - at >= 9) {
    const size_t length = size_t{static_cast<uint8_t>(bytes[at])} << 16 |
                          size_t{static_cast<uint8_t>(bytes[at + 1])} << 8 | static_cast<uint8_t>(bytes[at + 2]);
    // Only whole frames are taken; a partial frame stays in `bytes` for the next call.
    if (bytes.size() - at < 9 + length) break;
    Frame got;
    got.type = static_cast<uint8_t>(bytes[at + 3]);
    got.flags = static_cast<uint8_t>(bytes[at + 4]);
    got.stream = u32_at(bytes, at + 5) & 0x7fffffff;
    got.payload = bytes.substr(at + 9, length);
    frames.push_back(std::move(got));
    at += 9 + length;
  }
  bytes.erase(0, at);
  return frames;
}

HeaderDecoder::HeaderDecoder() { nghttp2_hd_inflate_new(&inflater_); }
HeaderDecoder::~HeaderDecoder() { nghttp2_hd_inflate_del(inflater_); }

std::optional<HeaderDecoder::Fields> HeaderDecoder::decode(const std::string& block) {
  Fields fields;
  auto in = reinterpret_cast<const uint8_t*>(block.data());
  size_t left = block.size();
  for (;;) {
    nghttp2_nv field;
    int flags = 0;
    // The whole block is given as final input, and the loop runs until the inflater reports FINAL;
    // the read == 0 check below ends it if no input remains.
    const ssize_t read = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left, 1);
    if (read < 0) return std::nullopt;
    in += read;
    left -= static_cast<size_t>(read);
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      fields.emplace_back(std::string(reinterpret_cast<char*>(field.name), field.namelen),
                          std::string(reinterpret_cast<char*>(field.value), field.valuelen));
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
    if (read == 0 && left == 0) break;
  }
  // Closes this header block so the inflater is ready for the next one; an error return above
  // skips this step.
  nghttp2_hd_inflate_end_headers(inflater_);
  return fields;
}

size_t HeaderDecoder::table_entries() const { return nghttp2_hd_inflate_get_num_table_entries(inflater_); }

Peer::Peer(uint16_t port, int receive_buffer) : fd_(connect_loopback(port, receive_buffer)) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the test server");
  // TCP_NODELAY sends each small frame at once instead of holding it back to join later ones.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Peer::~Peer() {
  if (fd_ >= 0) ::close(fd_);
}

bool Peer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed connection fail instead of raising SIGPIPE; partial
    // sends are resumed.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

size_t Peer::send_until_stalled(std::string_view bytes, std::chrono::milliseconds stall) {
  size_t sent_in_all = 0;
  while (sent_in_all < bytes.size()) {
    pollfd ready{fd_, POLLOUT, 0};
    // Each round waits up to `stall` for room; when the socket stays full that long, it stops and
    // returns how many bytes got through.
    if (::poll(&ready, 1, static_cast<int>(stall.count())) <= 0 || (ready.revents & POLLOUT) == 0) break;
    const auto sent = ::send(fd_, bytes.data() + sent_in_all, bytes.size() - sent_in_all, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent <= 0) break;
    sent_in_all += static_cast<size_t>(sent);
  }
  return sent_in_all;
}

std::optional<Frame> Peer::next(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A whole frame already buffered is returned without touching the socket, even after the
    // connection has closed.
    if (received_.size() >= 9) {
      const size_t length = static_cast<uint8_t>(received_[0]) << 16 | static_cast<uint8_t>(received_[1]) << 8 |
                            static_cast<uint8_t>(received_[2]);
      if (received_.size() >= 9 + length) {
        Frame got;
        got.type = static_cast<uint8_t>(received_[3]);
        got.flags = static_cast<uint8_t>(received_[4]);
        for (int i = 5; i < 9; ++i) got.stream = got.stream << 8 | static_cast<uint8_t>(received_[i]);
        got.stream &= 0x7fffffff;
        got.payload = received_.substr(9, length);
        received_.erase(0, 9 + length);
        return got;
      }
    }
    if (closed_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    // With no time left, it returns at once without reading, so a zero limit only yields frames
    // that are already buffered.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[16384];
    const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      // End of stream or an error marks the peer closed; the loop still hands out any whole frames
      // left in the buffer.
      closed_ = true;
      continue;
    }
    received_.append(buffer, static_cast<size_t>(got));
  }
}

FlowingPeer::FlowingPeer(uint16_t port) : peer_(port) {
  // The setting's id, 4, as the HTTP/2 standard numbers it; without it the default window of 65535
  // applies.
  constexpr uint16_t SETTINGS_INITIAL_WINDOW_SIZE = 4;
  peer_.send_preface();
  const auto server_settings =
      peer_.until([](const Frame& f) { return f.type == SETTINGS && (f.flags & ACK) == 0; });
  if (!server_settings) throw std::runtime_error("the server sent no SETTINGS");
  initial_ = setting(server_settings->payload, SETTINGS_INITIAL_WINDOW_SIZE).value_or(65535);
  peer_.send(frame(SETTINGS, ACK, 0));
}

bool FlowingPeer::begin(uint32_t stream, std::string_view path,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
  // END_HEADERS without END_STREAM, so the request body follows through `send_body`.
  return peer_.send(frame(HEADERS, END_HEADERS, stream, request_block(path, extra)));
}

size_t FlowingPeer::send_body(uint32_t stream, std::string_view bytes, bool end, std::chrono::milliseconds stall) {
  constexpr size_t MAX_FRAME = 16384;
  size_t sent = 0;
  do {
    // The stream's window is its initial size plus what the server granted minus what was sent;
    // for example 65535 + 0 - 65535 leaves 0, so the loop waits below.
    const int64_t window = std::min(connection_, initial_ + granted_[stream] - sent_[stream]);
    const size_t chunk = std::min({bytes.size() - sent, MAX_FRAME, static_cast<size_t>(std::max<int64_t>(0, window))});
    // With no window left it waits up to `stall` for a frame (ideally a WINDOW_UPDATE) and returns
    // the short count if none comes.
    if (chunk == 0 && sent < bytes.size()) {
      const auto got = peer_.next(stall);
      if (!got) return sent;
      take(*got);
      continue;
    }
    // An empty body still goes out as one empty DATA frame, which carries END_STREAM when `end` is
    // set.
    const bool last = sent + chunk == bytes.size();
    if (!peer_.send(frame(DATA, end && last ? END_STREAM : 0, stream, bytes.substr(sent, chunk)))) return sent;
    connection_ -= static_cast<int64_t>(chunk);
    sent_[stream] += static_cast<int64_t>(chunk);
    sent += chunk;
    // What the server says meanwhile, without waiting for it.
    for (auto got = peer_.next(std::chrono::milliseconds(0)); got; got = peer_.next(std::chrono::milliseconds(0))) {
      take(*got);
    }
  } while (sent < bytes.size());
  return sent;
}

bool FlowingPeer::reset(uint32_t stream) {
  constexpr uint32_t CANCEL = 8;
  // RST_STREAM carrying error code CANCEL (8).
  return peer_.send(frame(RST_STREAM, 0, stream, u32(CANCEL)));
}

FlowingPeer::Answer FlowingPeer::answer(uint32_t stream, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Waits until the stream has an answer, time runs out or the connection yields no more frames;
  // in the last two cases the answer stays None.
  while (answers_[stream] == Answer::None) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto got = peer_.next(left);
    if (!got) break;
    take(*got);
  }
  return answers_[stream];
}

void FlowingPeer::take(const Frame& got) {
  if (got.type == WINDOW_UPDATE) {
    // The increment's reserved top bit is masked off; stream 0 grows the connection window, and
    // any other stream grows its own.
    const int64_t increment = u32_at(got.payload, 0) & 0x7fffffff;
    if (got.stream == 0) {
      connection_ += increment;
    } else {
      granted_[got.stream] += increment;
    }
    return;
  }
  if (got.stream == 0) return;
  if (got.type == DATA) data_[got.stream] = true;
  if (got.type == HEADERS && (got.flags & END_STREAM) != 0) {
    // A trailing HEADERS with END_STREAM settles the answer: Message when DATA came first on that
    // stream, StatusOnly for a trailers-only reply.
    answers_[got.stream] = data_[got.stream] ? Answer::Message : Answer::StatusOnly;
  }
}

}  // namespace corvane::testing::http2
