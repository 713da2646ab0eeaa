#include "grpc/transport/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace corvane::grpc_server::transport {
namespace {

std::vector<nghttp2_nv> name_values(const HeaderList& headers) {
  std::vector<nghttp2_nv> list;
  list.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    // nghttp2 copies them before the call returns.
    list.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE});
  }
  return list;
}

Http2Session& owner(void* user_data) { return *static_cast<Http2Session*>(user_data); }

// What HTTP/2 adds to each field's name and value in a header list's size.
constexpr size_t FIELD_OVERHEAD = 32;

}  // namespace

struct Http2Session::Callbacks {
  static int begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = owner(user_data);
    const int32_t stream = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Incoming& block = self.incoming_[stream] = {};
      block.oversized = self.reported_ == stream;
      self.open_.insert(stream);
    }
    self.reported_.reset();
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                    const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    auto& self = owner(user_data);
    const auto found = self.incoming_.find(frame->hd.stream_id);
    // Trailers of a request carry nothing the server reads.
    if (found == self.incoming_.end()) return 0;
    auto& block = found->second;
    // The rest of the block is still decoded, to keep the header table the
    // same on both sides, but not kept.
    block.size += name_length + value_length + FIELD_OVERHEAD;
    if (block.size > HEADER_BLOCK_LIMIT) block.oversized = true;
    if (block.oversized) {
      block.headers.clear();
      return 0;
    }
    block.headers.emplace_back(std::string(reinterpret_cast<const char*>(name), name_length),
                               std::string(reinterpret_cast<const char*>(value), value_length));
    return 0;
  }

  static int frame_received(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = owner(user_data);
    const int32_t stream = frame->hd.stream_id;
    // The library takes the preface only together with the SETTINGS frame
    // that must follow it.
    if (frame->hd.type == NGHTTP2_SETTINGS) self.greeted_ = true;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      const auto found = self.incoming_.find(stream);
      if (found == self.incoming_.end()) return 0;
      const bool oversized = found->second.oversized;
      const HeaderList headers = std::move(found->second.headers);
      self.incoming_.erase(found);
      if (oversized) {
        self.events_.on_oversized_request(stream);
      } else {
        self.events_.on_request(stream, headers);
      }
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      self.events_.on_request_end(stream);
    }
    return 0;
  }

  static int data_chunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t length,
                        void* user_data) {
    owner(user_data).events_.on_body(stream, std::string_view(reinterpret_cast<const char*>(data), length));
    return 0;
  }

  static int frame_sent(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& self = owner(user_data);
    // From here on the library ignores streams the peer begins after the
    // last one the GOAWAY names.
    if (frame->hd.type == NGHTTP2_GOAWAY) self.goaway_sent_ = true;
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    const int32_t stream = frame->hd.stream_id;
    const auto found = self.outgoing_.find(stream);
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS || ends) {
      ++self.answer_steps_;
    } else if (found != self.outgoing_.end()) {
      found->second.since_step += frame->hd.length;
      if (found->second.since_step >= self.min_progress_) {
        found->second.since_step = 0;
        ++self.answer_steps_;
      }
    }
    if (!ends) return 0;
    // Reset only after the answer: a reset queued with it would go out
    // first and take the answer's place.
    if (found != self.outgoing_.end() && found->second.stop_peer &&
        nghttp2_session_get_stream_remote_close(session, stream) == 0) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int stream_closed(nghttp2_session*, int32_t stream, uint32_t, void* user_data) {
    auto& self = owner(user_data);
    self.incoming_.erase(stream);
    self.outgoing_.erase(stream);
    self.open_.erase(stream);
    self.events_.on_closed(stream);
    return 0;
  }

  static ssize_t read_body(nghttp2_session* session, int32_t stream, uint8_t* buffer, size_t length,
                           uint32_t* flags, nghttp2_data_source*, void* user_data) {
    auto& self = owner(user_data);
    const auto found = self.outgoing_.find(stream);
    if (found == self.outgoing_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Outgoing& out = found->second;
    const size_t count = std::min(length, out.body.size() - out.sent);
    std::memcpy(buffer, out.body.data() + out.sent, count);
    out.sent += count;
    if (out.sent == out.body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!out.trailers.empty()) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        const auto trailers = name_values(out.trailers);
        if (nghttp2_submit_trailer(session, stream, trailers.data(), trailers.size()) != 0) {
          return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
      }
      // The body is no longer needed.
      out.body = {};
      out.sent = 0;
    }
    return static_cast<ssize_t>(count);
  }
};

Http2Session::Http2Session(Events& events, const Settings& settings)
    : events_(events),
      guard_({MAX_CONTINUATIONS, CONTINUATION_FLOOD}, [this](int32_t stream) {
        const auto found = incoming_.find(stream);
        if (found == incoming_.end()) {
          reported_ = stream;
          return;
        }
        found->second.oversized = true;
        found->second.headers.clear();
      }),
      min_progress_(std::max<size_t>(settings.min_progress, 1)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::frame_received);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::frame_sent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::stream_closed);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    throw std::bad_alloc();
  }
  // The library's own bound on CONTINUATION frames would end the connection
  // at the ninth; the guard's refuses such a block on its stream and ends a
  // flood. The guard may split a frame in two.
  nghttp2_option_set_max_continuations(options, 2 * CONTINUATION_FLOOD + 2);
  // The server grants window for the messages it takes on, within what it
  // may hold (see grant()); the library would grant it as bytes arrive.
  nghttp2_option_set_no_auto_window_update(options, 1);
  const int created = nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) throw std::bad_alloc();
  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings.stream_window},
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings.max_concurrent_streams},
      // Clients that heed it refuse an oversized call themselves, before it
      // costs either side anything.
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(HEADER_BLOCK_LIMIT)},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, std::size(entries));
  grant(static_cast<int64_t>(settings.connection_window) - NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE);
}

Http2Session::~Http2Session() { nghttp2_session_del(session_); }

bool Http2Session::receive(std::string_view bytes) {
  if (broken_) return false;
  const bool fed = guard_.feed(bytes, [this](std::string_view piece) {
    const ssize_t read =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    if (read < 0) broken_ = true;
    return !broken_;
  });
  // A header block that never ends: the peer is told why, then the
  // connection ends once that is sent.
  if (!fed && !broken_) nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
  return !broken_;
}

void Http2Session::produce(std::string& out, size_t limit) {
  while (out.size() < limit) {
    const uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) {
      broken_ = true;
      return;
    }
    if (length == 0) return;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
}

bool Http2Session::finished() const {
  return broken_ || (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0);
}

void Http2Session::respond(int32_t stream, const HeaderList& headers, std::optional<std::string> body,
                           HeaderList trailers, bool stop_peer) {
  // A stream the peer has reset: nobody waits for the answer.
  if (nghttp2_session_find_stream(session_, stream) == nullptr) return;
  Outgoing& out = outgoing_[stream];
  out.stop_peer = stop_peer;
  const auto list = name_values(headers);
  int submitted = 0;
  if (body) {
    out.body = std::move(*body);
    out.trailers = std::move(trailers);
    nghttp2_data_provider provider{};
    provider.read_callback = Callbacks::read_body;
    submitted = nghttp2_submit_response(session_, stream, list.data(), list.size(), &provider);
  } else {
    submitted = nghttp2_submit_response(session_, stream, list.data(), list.size(), nullptr);
  }
  if (submitted != 0) outgoing_.erase(stream);
}

int64_t Http2Session::window() const { return nghttp2_session_get_local_window_size(session_); }

void Http2Session::grant(int64_t bytes) {
  // Only ever raised, never lowered: a window lowered behind the peer's
  // back would swallow the grants that follow it.
  if (bytes > 0) nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, 0, static_cast<int32_t>(bytes));
}

void Http2Session::end_now() { nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR); }

void Http2Session::stop_taking_streams() {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

}  // namespace corvane::grpc_server::transport
