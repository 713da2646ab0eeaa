#include "grpc/transport/connection.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace corvane::grpc_server::transport {
namespace {

constexpr char GRPC_CONTENT_TYPE[] = "application/grpc";
// Window beyond the messages under way that lets the peer begin another
// call's message (one DATA frame of the default size) while what the
// connection holds fills its first window; granted only while all
// connections together have room for it, never a reason to refuse a call.
constexpr int64_t NEXT_CALL_ROOM = 16384;

// The header block of an answer; the status and its message travel in it
// when the answer has no message ("trailers only").
HeaderList answer_headers() { return {{":status", "200"}, {"content-type", GRPC_CONTENT_TYPE}}; }

void add_status(HeaderList& headers, const Status& status) {
  headers.emplace_back("grpc-status", std::to_string(static_cast<int>(status.code())));
  if (!status.message().empty()) headers.emplace_back("grpc-message", wire::percent_encode(status.message()));
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

RequestHead head_of(const HeaderList& headers) {
  RequestHead head;
  if (const auto* method = find_header(headers, ":method")) head.method = *method;
  if (const auto* path = find_header(headers, ":path")) head.path = *path;
  if (const auto* authority = find_header(headers, ":authority")) {
    head.authority = *authority;
  } else if (const auto* host = find_header(headers, "host")) {
    head.authority = *host;
  }
  if (const auto* encoding = find_header(headers, "grpc-encoding")) head.encoding = *encoding;
  return head;
}

}  // namespace

Connection::Connection(Service& service, RequestMemory& memory, Post post, const Http2Session::Settings& settings,
                       Now now)
    : service_(service),
      memory_(memory),
      held_limit_(static_cast<int64_t>(settings.held_limit)),
      base_window_(std::max<int64_t>(settings.connection_window, 65535)),
      min_progress_(std::max<size_t>(settings.min_progress, 1)),
      progress_period_(settings.progress_period),
      post_(std::move(post)),
      now_(std::move(now)),
      session_(*this, settings) {}

Connection::~Connection() {
  // The operations still under way keep their messages until they end, and
  // those count until then: otherwise a peer that closed its connections
  // after sending would fill the pool's queue without bound.
  size_t kept = 0;
  for (auto& [stream, call] : calls_) {
    call.ended->store(true, std::memory_order_release);
    if (call.running && call.hold && call.held > 0) {
      call.hold->bytes.fetch_add(call.held, std::memory_order_relaxed);
      kept += call.held;
    }
  }
  if (kept > share_) {
    memory_.take_anyway(kept - share_);
  } else {
    memory_.give(share_ - kept);
  }
}

bool Connection::receive(std::string_view bytes) {
  const bool going_on = session_.receive(bytes);
  settle();
  return going_on;
}

void Connection::on_request(int32_t stream, const HeaderList& headers) {
  ++progress_;
  Call& call = calls_[stream];
  if (const auto* timeout = find_header(headers, "grpc-timeout")) {
    if (const auto after = wire::parse_timeout(*timeout)) call.deadline = now_() + *after;
  }
  const RequestHead head = head_of(headers);
  // The service sees every request, its log layer included, before the
  // transport judges the method.
  auto decision = service_.begin(head);
  // gRPC runs over POST only; anything else is an HTTP request that names
  // no call, answered as HTTP answers it, with nothing run and its body unread.
  if (head.method != "POST") {
    call.method.reset();
    session_.respond(stream, {{":status", "405"}, {"allow", "POST"}}, std::nullopt, {}, !call.request_ended);
    return;
  }
  if (auto* refusal = std::get_if<Refusal>(&decision)) return refuse(stream, call, refusal->status, refusal->metadata);
  call.method = std::get<size_t>(decision);
  stepped(call);
}

std::string too_slow_message(size_t bytes, std::chrono::milliseconds period) {
  const auto tenths = (period.count() + 50) / 100;
  std::string seconds = std::to_string(tenths / 10);
  if (tenths % 10 != 0) seconds += "." + std::to_string(tenths % 10);
  return "The request message came too slowly: less than " + std::to_string(bytes) + " bytes in " + seconds + " s";
}

void Connection::stepped(Call& call) {
  call.step_due = now_() + progress_period_;
  call.since_step = 0;
}

std::string oversized_header_message() {
  return "Request header list larger than " + std::to_string(HEADER_BLOCK_LIMIT) + " bytes, or in more than " +
         std::to_string(MAX_CONTINUATIONS) + " CONTINUATION frames";
}

void Connection::on_oversized_request(int32_t stream) {
  ++progress_;
  // The status gRPC gives metadata over a limit; nothing of the call is run.
  refuse(stream, calls_[stream], Status(StatusCode::ResourceExhausted, oversized_header_message()));
}

void Connection::on_body(int32_t stream, std::string_view bytes) {
  const auto found = calls_.find(stream);
  if (found == calls_.end() || !found->second.method || found->second.running) return;
  Call& call = found->second;
  const bool was_sized = call.message.sized();
  const size_t before = call.message.taken();
  const auto state = call.message.add(bytes);
  // Bytes after the message, or after a flag that ends the reading, are
  // not kept: settle() gives their window back.
  const size_t kept = call.message.taken() - before;
  call.held += kept;
  held_ += kept;
  if (was_sized) {
    call.missing -= kept;
    missing_ -= kept;
  }
  // The envelope is a step, and so is each `min_progress` of the message
  // after it; a byte now and then is none.
  if (call.message.sized()) {
    if (!was_sized) {
      stepped(call);
      ++progress_;
    }
    call.since_step += call.message.taken() - std::max(before, wire::ENVELOPE_SIZE);
    if (call.since_step >= min_progress_) {
      stepped(call);
      ++progress_;
    }
  }
  switch (state) {
    case wire::FirstMessage::State::Incomplete:
      if (!was_sized && call.message.sized()) {
        call.missing = wire::ENVELOPE_SIZE + call.message.declared_length() - call.held;
        missing_ += call.missing;
        if (!make_room()) refuse(stream, call, Status(StatusCode::ResourceExhausted, std::string(HOLDING_TOO_MUCH)));
      }
      break;
    case wire::FirstMessage::State::Complete: start(stream, call); break;
    case wire::FirstMessage::State::BadFlag:
      refuse(stream, call, Status::internal(wire::invalid_flag_message(call.message.flag())));
      break;
    case wire::FirstMessage::State::Compressed:
      refuse(stream, call, Status::internal(std::string(wire::COMPRESSED_WITHOUT_ENCODING)));
      break;
    case wire::FirstMessage::State::Oversized:
      refuse(stream, call,
             Status(StatusCode::OutOfRange,
                    wire::oversized_request_message(call.message.declared_length(), wire::REQUEST_SIZE_LIMIT)));
      break;
  }
}

void Connection::produce(std::string& out, size_t limit) {
  const bool could_begin = session_.may_begin_requests();
  session_.produce(out, limit);
  // A GOAWAY has just gone out: what the window lets the peer send may now
  // count for less.
  if (could_begin && !session_.may_begin_requests()) settle();
}

bool Connection::awaits_envelope() const {
  return std::any_of(calls_.begin(), calls_.end(), [](const auto& entry) {
    const Call& call = entry.second;
    return call.method && !call.running && !call.message.sized();
  });
}

size_t Connection::share_for(int64_t window) const {
  if (!session_.may_begin_requests() && !awaits_envelope()) window = std::min(window, static_cast<int64_t>(missing_));
  return static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(held_) + window - base_window_));
}

int64_t Connection::target_window() const {
  return std::max(static_cast<int64_t>(missing_), base_window_ - static_cast<int64_t>(held_));
}

int64_t Connection::wanted_window() const {
  return std::max(target_window(), static_cast<int64_t>(missing_) + NEXT_CALL_ROOM);
}

bool Connection::make_room() {
  if (static_cast<int64_t>(held_ + missing_) > held_limit_) return false;
  // Room for what the peer is to be let send (settle() grants it), or for
  // what it may send already, whichever is more.
  const int64_t wanted = std::max(session_.window(), target_window());
  const size_t share = share_for(wanted);
  if (share > share_) {
    if (!memory_.take(share - share_)) return false;
    share_ = share;
  }
  return true;
}

void Connection::release(Call& call) {
  if (call.running) return;
  held_ -= call.held;
  missing_ -= call.missing;
  call.held = 0;
  call.missing = 0;
  // Whatever part of the message came is dropped with the call.
  call.message = wire::FirstMessage(wire::REQUEST_SIZE_LIMIT);
}

void Connection::settle() {
  const int64_t window = session_.window();
  const auto missing = static_cast<int64_t>(missing_);
  const auto held = static_cast<int64_t>(held_);
  const int64_t wanted = wanted_window();
  int64_t grant = 0;
  // Small amounts wait until the peer has used half of what it may send,
  // as HTTP/2 peers do, unless a message under way needs them.
  if (window < missing || 2 * window < wanted) grant = wanted - window;
  if (grant > 0) {
    const size_t share = share_for(window + grant);
    if (share > share_ && !memory_.take(share - share_)) {
      // As much as this connection has room for already; the rest once
      // calls under way end and give theirs back.
      grant = std::max<int64_t>(0, static_cast<int64_t>(share_) + base_window_ - held - window);
    } else {
      share_ = std::max(share_, share);
    }
  }
  if (grant > 0) session_.grant(grant);
  const size_t needed = share_for(window + grant);
  if (needed < share_) {
    memory_.give(share_ - needed);
    share_ = needed;
  }
  if (winding_down_ || share_ <= share_for(wanted_window())) {
    unused_window_since_.reset();
  } else if (!unused_window_since_) {
    unused_window_since_ = now_();
  }
  // Calls that could not send their envelope get their full time once
  // they can.
  const bool open = window + grant >= static_cast<int64_t>(wire::ENVELOPE_SIZE);
  if (open && !window_open_) {
    for (auto& [stream, call] : calls_) {
      if (call.method && !call.running && !call.message.sized()) stepped(call);
    }
  }
  window_open_ = open;
}

void Connection::on_request_end(int32_t stream) {
  ++progress_;
  const auto found = calls_.find(stream);
  if (found == calls_.end()) return;
  Call& call = found->second;
  call.request_ended = true;
  if (call.method && !call.running) refuse(stream, call, Status::internal(std::string(wire::MISSING_REQUEST_MESSAGE)));
}

void Connection::on_closed(int32_t stream) {
  ++progress_;
  const auto found = calls_.find(stream);
  if (found == calls_.end()) return;
  Call& call = found->second;
  call.ended->store(true, std::memory_order_release);
  call.stream_closed = true;
  if (call.running) return;
  release(call);
  calls_.erase(found);
}

void Connection::start(int32_t stream, Call& call) {
  call.running = true;
  ++running_;
  call.hold = std::make_shared<Hold>(memory_);
  CallContext context;
  context.ended = [ended = call.ended] { return ended->load(std::memory_order_acquire); };
  service_.run(*call.method, call.message.take_message(), std::move(context),
               [post = post_, stream, hold = call.hold](StatusOr<std::string> outcome) {
                 post(stream, std::move(outcome));
               });
}

void Connection::complete(int32_t stream, StatusOr<std::string> outcome) {
  ++progress_;
  const auto found = calls_.find(stream);
  if (found == calls_.end() || !found->second.running) return;
  Call& call = found->second;
  call.running = false;
  --running_;
  if (call.method) {
    answer(stream, call, std::move(outcome));
  } else {
    release(call);
  }
  if (call.stream_closed) calls_.erase(found);
  settle();
}

void Connection::answer(int32_t stream, Call& call, StatusOr<std::string> outcome) {
  if (!outcome) return refuse(stream, call, outcome.error());
  call.method.reset();
  release(call);
  session_.respond(stream, answer_headers(), wire::framed(*outcome), {{"grpc-status", "0"}}, !call.request_ended);
}

void Connection::refuse(int32_t stream, Call& call, const Status& status, const HeaderList& metadata) {
  call.method.reset();
  release(call);
  HeaderList headers = answer_headers();
  add_status(headers, status);
  headers.insert(headers.end(), metadata.begin(), metadata.end());
  // The request may still be arriving; nothing more of it is read.
  session_.respond(stream, headers, std::nullopt, {}, !call.request_ended);
}

void Connection::expire(Clock::time_point now) {
  bool too_slow = false;
  for (auto& [stream, call] : calls_) {
    if (!call.method) continue;
    if (call.deadline && *call.deadline <= now) {
      call.ended->store(true, std::memory_order_release);
      refuse(stream, call, Status(StatusCode::DeadlineExceeded, std::string(DEADLINE_EXCEEDED_MESSAGE)));
      continue;
    }
    if (call.running || call.step_due > now) continue;
    // Its peer may not send even the envelope: not the peer's delay.
    if (!call.message.sized() && session_.window() < static_cast<int64_t>(wire::ENVELOPE_SIZE)) {
      stepped(call);
      continue;
    }
    refuse(stream, call,
           Status(StatusCode::ResourceExhausted, too_slow_message(min_progress_, progress_period_)));
    too_slow = true;
  }
  settle();
  // The window granted for a message that is now ended cannot be taken
  // back, and while the peer may still use it, it holds its share of what
  // all connections share. So the connection takes no new call, and the
  // share is given back once its calls under way know their lengths (see
  // share_for()): at once after a message too slow, and after one reset or
  // past its deadline once its window has gone unused for a period (the
  // next call on the connection may well use it).
  const bool unused_too_long = unused_window_since_ && *unused_window_since_ + progress_period_ <= now;
  if ((too_slow || unused_too_long) && !winding_down_ && share_ > share_for(wanted_window())) {
    winding_down_ = true;
    unused_window_since_.reset();
    session_.stop_taking_streams();
  }
}

std::optional<Connection::Clock::time_point> Connection::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  const auto consider = [&](Clock::time_point due) {
    if (!earliest || due < *earliest) earliest = due;
  };
  for (const auto& [stream, call] : calls_) {
    if (!call.method) continue;
    if (call.deadline) consider(*call.deadline);
    if (!call.running) consider(call.step_due);
  }
  if (unused_window_since_) consider(*unused_window_since_ + progress_period_);
  return earliest;
}

}  // namespace corvane::grpc_server::transport
