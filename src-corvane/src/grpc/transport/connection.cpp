#include "grpc/transport/connection.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace corvane::grpc_server::transport {
namespace {

constexpr char GRPC_CONTENT_TYPE[] = "application/grpc";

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

Connection::Connection(Service& service, RequestMemory& memory, Post post, const Http2Session::Settings& settings)
    : service_(service),
      memory_(memory),
      held_limit_(settings.held_limit),
      base_window_(settings.connection_window),
      post_(std::move(post)),
      session_(*this, settings) {}

Connection::~Connection() {
  for (auto& [stream, call] : calls_) call.ended->store(true, std::memory_order_release);
  memory_.give(share_);
}

bool Connection::receive(std::string_view bytes) {
  const bool going_on = session_.receive(bytes);
  keep_flowing();
  return going_on;
}

void Connection::on_request(int32_t stream, const HeaderList& headers) {
  Call& call = calls_[stream];
  if (const auto* timeout = find_header(headers, "grpc-timeout")) {
    if (const auto after = wire::parse_timeout(*timeout)) call.deadline = Clock::now() + *after;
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
}

std::string oversized_header_message() {
  return "Request header list larger than " + std::to_string(HEADER_BLOCK_LIMIT) + " bytes, or in more than " +
         std::to_string(MAX_CONTINUATIONS) + " CONTINUATION frames";
}

void Connection::on_oversized_request(int32_t stream) {
  // The status gRPC gives metadata over a limit; nothing of the call is run.
  refuse(stream, calls_[stream], Status(StatusCode::ResourceExhausted, oversized_header_message()));
}

size_t Connection::on_body(int32_t stream, std::string_view bytes) {
  const auto found = calls_.find(stream);
  if (found == calls_.end() || !found->second.method || found->second.running) return 0;
  Call& call = found->second;
  const bool was_sized = call.message.sized();
  const size_t before = call.message.taken();
  const auto state = call.message.add(bytes);
  // Bytes after the message, or after a flag that ends the reading, are
  // not kept.
  const size_t kept = call.message.taken() - before;
  call.held += kept;
  held_ += kept;
  if (was_sized) {
    call.missing -= kept;
    missing_ -= kept;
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
  return kept;
}

bool Connection::make_room() {
  keep_flowing();
  const int64_t window = session_.window();
  if (static_cast<int64_t>(missing_) <= window) return true;
  const int64_t grow = static_cast<int64_t>(missing_) - window;
  // What the connection then holds, and may yet be sent.
  const size_t committed = held_ + missing_;
  if (committed > held_limit_) return false;
  const int64_t capacity = session_.capacity() + grow;
  const size_t share = static_cast<size_t>(std::max<int64_t>(
      0, std::max<int64_t>(static_cast<int64_t>(committed), capacity) - base_window_));
  if (share > share_) {
    if (!memory_.take(share - share_)) return false;
    share_ = share;
  }
  session_.set_capacity(capacity);
  return true;
}

void Connection::release(Call& call) {
  missing_ -= call.missing;
  call.missing = 0;
  if (call.held == 0) return;
  held_ -= call.held;
  // Nothing is under way that needs the window grown for it: it goes back
  // to its first size as these bytes are read, rather than being granted
  // anew.
  if (missing_ == 0 && session_.capacity() > base_window_) session_.set_capacity(base_window_);
  session_.release(call.held);
  call.held = 0;
  // The peer may be waiting for these bytes' window to finish another
  // message, with nothing more to send that would bring it.
  keep_flowing();
  settle_share();
}

void Connection::keep_flowing() {
  const int64_t window = session_.window();
  if (static_cast<int64_t>(missing_) <= window) return;
  // Bytes read but not yet told of: the library waits to tell until half
  // the window is read, which the peer may never send.
  const int64_t untold = session_.unacknowledged() - static_cast<int64_t>(held_);
  session_.acknowledge(std::min(untold, static_cast<int64_t>(missing_) - window));
}

void Connection::settle_share() {
  const int64_t committed = static_cast<int64_t>(held_) + std::max<int64_t>(0, session_.window());
  const auto share =
      static_cast<size_t>(std::max<int64_t>(0, std::max(committed, session_.capacity()) - base_window_));
  if (share < share_) memory_.give(share_ - share);
  share_ = std::min(share_, share);
}

void Connection::on_request_end(int32_t stream) {
  const auto found = calls_.find(stream);
  if (found == calls_.end()) return;
  Call& call = found->second;
  call.request_ended = true;
  if (call.method && !call.running) refuse(stream, call, Status::internal(std::string(wire::MISSING_REQUEST_MESSAGE)));
}

void Connection::on_closed(int32_t stream) {
  const auto found = calls_.find(stream);
  if (found == calls_.end()) return;
  found->second.ended->store(true, std::memory_order_release);
  release(found->second);
  calls_.erase(found);
}

void Connection::start(int32_t stream, Call& call) {
  call.running = true;
  CallContext context;
  context.ended = [ended = call.ended] { return ended->load(std::memory_order_acquire); };
  service_.run(*call.method, call.message.take_message(), std::move(context),
               [post = post_, stream](StatusOr<std::string> outcome) { post(stream, std::move(outcome)); });
}

void Connection::complete(int32_t stream, StatusOr<std::string> outcome) {
  const auto found = calls_.find(stream);
  if (found == calls_.end() || !found->second.method) return;
  answer(stream, found->second, std::move(outcome));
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
  for (auto& [stream, call] : calls_) {
    if (!call.method || !call.deadline || *call.deadline > now) continue;
    call.ended->store(true, std::memory_order_release);
    refuse(stream, call, Status(StatusCode::DeadlineExceeded, std::string(DEADLINE_EXCEEDED_MESSAGE)));
  }
}

std::optional<Connection::Clock::time_point> Connection::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [stream, call] : calls_) {
    if (!call.method || !call.deadline) continue;
    if (!earliest || *call.deadline < *earliest) earliest = call.deadline;
  }
  return earliest;
}

}  // namespace corvane::grpc_server::transport
