#include "grpc/codec/message_codec.hpp"

#include <cstdint>
#include <mutex>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include "util/logging.hpp"
#include "util/text.hpp"

namespace corvane::grpc_server::codec {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr char LOG_TARGET[] = "corvane::codec";

// The generated parser nests deeper than the walker allows, so that a message
// within the walker's limit is never refused by the parser alone.
constexpr int PARSER_RECURSION_LIMIT = 4 * RECURSION_LIMIT;

enum WireType : int {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(int wire_type) {
  switch (wire_type) {
    case Varint: return "Varint";
    case SixtyFourBit: return "SixtyFourBit";
    case LengthDelimited: return "LengthDelimited";
    case StartGroup: return "StartGroup";
    case EndGroup: return "EndGroup";
    default: return "ThirtyTwoBit";
  }
}

int expected_wire_type(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return SixtyFourBit;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return ThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return LengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return StartGroup;
    default:
      return Varint;
  }
}

using Fault = std::optional<DecodeError>;

Fault fail(std::string reason) { return DecodeError{std::move(reason), {}}; }

void append_varint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
}

// Reads one encoding from a buffer. Nested messages are read from the same
// buffer with an end of their own: a field inside may run past that end,
// which is then reported as a delimited length exceeded.
//
// Given `out`, it also writes what it reads there in the shortest form: every
// key, length and number as a varint of no more bytes than it needs, each
// element's length as its shortened encoding now takes. A writer may pad a
// varint to ten bytes, but the generated parser refuses a key or a length
// longer than five; the shortened bytes mean the same to it.
class Walker {
 public:
  Walker(const uint8_t* begin, const uint8_t* end, std::string* out = nullptr) : pos_(begin), end_(end), out_(out) {}

  Fault message(const Descriptor& descriptor, const uint8_t* stop, int depth) {
    while (pos_ < stop) {
      uint32_t tag = 0;
      int wire_type = 0;
      if (Fault fault = key(tag, wire_type)) return fault;
      const FieldDescriptor* field = descriptor.FindFieldByNumber(static_cast<int>(tag));
      if (field == nullptr) {
        if (Fault fault = skip(wire_type, tag, depth)) return fault;
        continue;
      }
      if (Fault fault = declared(*field, wire_type, depth)) {
        fault->context.emplace_back(descriptor.name(), field->name());
        return fault;
      }
    }
    return {};
  }

  const uint8_t* end() const { return end_; }

 private:
  Fault varint(uint64_t& out) {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == end_) break;
      const uint8_t byte = *pos_++;
      // The tenth byte may only hold the 64th bit.
      if (i == 9 && byte > 1) break;
      value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) {
        out = value;
        return {};
      }
    }
    return fail("invalid varint");
  }

  // A varint that is passed on, shortened.
  Fault number(uint64_t& out) {
    if (Fault fault = varint(out)) return fault;
    if (out_ != nullptr) append_varint(*out_, out);
    return {};
  }

  Fault key(uint32_t& tag, int& wire_type) {
    uint64_t value = 0;
    if (Fault fault = varint(value)) return fault;
    if (value > UINT32_MAX) return fail("invalid key value: " + std::to_string(value));
    wire_type = static_cast<int>(value & 7);
    if (wire_type > ThirtyTwoBit) return fail("invalid wire type value: " + std::to_string(wire_type));
    tag = static_cast<uint32_t>(value >> 3);
    if (tag == 0) return fail("invalid tag value: 0");
    if (out_ != nullptr) append_varint(*out_, value);
    return {};
  }

  // Passes `count` bytes on as they are.
  Fault advance(uint64_t count) {
    if (count > static_cast<uint64_t>(end_ - pos_)) return fail("buffer underflow");
    if (out_ != nullptr) out_->append(reinterpret_cast<const char*>(pos_), count);
    pos_ += count;
    return {};
  }

  Fault length(uint64_t& out) {
    if (Fault fault = varint(out)) return fault;
    if (out > static_cast<uint64_t>(end_ - pos_)) return fail("buffer underflow");
    return {};
  }

  // A length and the bytes it covers, passed on as they are.
  Fault delimited() {
    uint64_t count = 0;
    if (Fault fault = varint(count)) return fault;
    if (out_ != nullptr) append_varint(*out_, count);
    return advance(count);
  }

  Fault declared(const FieldDescriptor& field, int wire_type, int depth) {
    const int expected = expected_wire_type(field);
    const bool packed = field.is_packable() && wire_type == LengthDelimited;
    if (wire_type != expected && !packed) {
      return fail("invalid wire type: " + std::string(wire_type_name(wire_type)) + " (expected " +
                  std::string(wire_type_name(expected)) + ")");
    }
    uint64_t value = 0;
    switch (wire_type) {
      case Varint: return number(value);
      case SixtyFourBit: return advance(8);
      case ThirtyTwoBit: return advance(4);
      case StartGroup: return skip(wire_type, static_cast<uint32_t>(field.number()), depth);
      default: break;
    }
    if (Fault fault = length(value)) return fault;
    const uint8_t* element_end = pos_ + value;
    if (field.type() == FieldDescriptor::TYPE_MESSAGE) {
      if (depth - 1 == 0) return fail("recursion limit reached");
      // The element's length is known once it is written shortened.
      std::string element;
      std::string* outer = out_;
      if (outer != nullptr) out_ = &element;
      Fault fault = message(*field.message_type(), element_end, depth - 1);
      out_ = outer;
      if (fault) return fault;
      if (pos_ != element_end) return fail("delimited length exceeded");
      if (out_ != nullptr) {
        append_varint(*out_, element.size());
        out_->append(element);
      }
      return {};
    }
    if (field.type() == FieldDescriptor::TYPE_STRING &&
        !text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(pos_), value))) {
      return fail("invalid string value: data is not UTF-8 encoded");
    }
    if (out_ != nullptr) append_varint(*out_, value);
    return advance(value);
  }

  Fault skip(int wire_type, uint32_t tag, int depth) {
    if (depth == 0) return fail("recursion limit reached");
    uint64_t value = 0;
    switch (wire_type) {
      case Varint: return number(value);
      case SixtyFourBit: return advance(8);
      case ThirtyTwoBit: return advance(4);
      case LengthDelimited: return delimited();
      case StartGroup:
        for (;;) {
          uint32_t inner_tag = 0;
          int inner_wire_type = 0;
          if (Fault fault = key(inner_tag, inner_wire_type)) return fault;
          if (inner_wire_type == EndGroup) {
            if (inner_tag != tag) return fail("unexpected end group tag");
            return {};
          }
          if (Fault fault = skip(inner_wire_type, inner_tag, depth - 1)) return fault;
        }
      default:
        return fail("unexpected end group tag");
    }
  }

  const uint8_t* pos_;
  const uint8_t* end_;
  std::string* out_;
};

bool parse(std::string_view bytes, google::protobuf::Message& message) {
  message.Clear();
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  input.SetRecursionLimit(PARSER_RECURSION_LIMIT);
  return message.MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();
}

// The parser reports invalid UTF-8 through the library's log before it
// refuses the bytes; that belongs in our records, not on stderr.
void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string& text) {
      CORVANE_DEBUG(LOG_TARGET, "protobuf: ", text);
    });
  });
}

}  // namespace

std::string DecodeError::status_message() const {
  std::string text(DECODE_ERROR_PREFIX);
  for (const auto& [message_name, field_name] : context) {
    text += message_name;
    text += '.';
    text += field_name;
    text += ": ";
  }
  text += reason;
  return text;
}

std::optional<DecodeError> find_decode_error(std::string_view bytes, const Descriptor& descriptor) {
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  Walker walker(begin, begin + bytes.size());
  return walker.message(descriptor, walker.end(), RECURSION_LIMIT);
}

namespace {

// `bytes`, which the walker accepts, as the walker writes them shortened.
std::string shortest_form(std::string_view bytes, const Descriptor& descriptor) {
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  Walker walker(begin, begin + bytes.size(), &out);
  if (walker.message(descriptor, walker.end(), RECURSION_LIMIT)) return {};
  return out;
}

}  // namespace

std::optional<DecodeError> decode(std::string_view bytes, google::protobuf::Message& message) {
  route_library_log();
  bool parsed = parse(bytes, message);
  // The walker reads every message: the parser keeps a declared field sent
  // with the wrong wire type as an unknown field, and takes a varint whose
  // tenth byte or a key whose fifth byte overflows, truncated.
  std::optional<DecodeError> error = find_decode_error(bytes, *message.GetDescriptor());
  // What the walker accepts and the parser does not is a key or a length
  // padded beyond five bytes; in its shortest form the parser reads it.
  if (!error && !parsed) parsed = parse(shortest_form(bytes, *message.GetDescriptor()), message);
  // Not expected to happen: whatever the walker accepts, the parser reads in
  // its shortest form.
  if (!error && !parsed) error = DecodeError{"malformed message", {}};
  if (error) message.Clear();
  return error;
}

}  // namespace corvane::grpc_server::codec
