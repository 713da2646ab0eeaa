// Decoding of the service's messages: what the generated classes accept and
// the fault texts the walker names when they do not.
#include "grpc/codec/message_codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <google/protobuf/util/message_differencer.h>

#include "corvane.pb.h"

namespace {

using corvane::grpc_server::codec::decode;

// Turns space-separated base-16 pairs into bytes, so "0a 01" gives the bytes 10 and 1. A token
// that is not hex makes stoi throw.
std::string hex(std::string_view text) {
  std::string bytes;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    // Each byte gives its high nibble and then its low nibble. Using unsigned char keeps bytes
    // above 127 from yielding negative indexes.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// `count` nested groups of tag 1, the innermost one empty, inside an undeclared field.
std::string nested_groups(int count) {
  // Writes count start markers followed by count end markers, so the groups nest count deep. For
  // example, 3 gives 0b 0b 0b 0c 0c 0c.
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back('\x0b');
  for (int i = 0; i < count; ++i) bytes.push_back('\x0c');
  return bytes;
}

TEST(Codec, EncodingsMatchTheWireForms) {
  corvane::HealthCheckResponse health;
  health.set_status("OK");
  // These pin the bytes the generated classes write, so the decode tests read the same forms the
  // library produces.
  EXPECT_EQ(to_hex(health.SerializeAsString()), "0a 02 4f 4b");

  corvane::EnvironmentConfig config;
  config.set_name("x");
  EXPECT_EQ(to_hex(config.SerializeAsString()), "0a 01 78");
  config.set_env_type(1);
  EXPECT_EQ(to_hex(config.SerializeAsString()), "0a 01 78 10 01");

  corvane::ExecutePythonResponse exec;
  exec.set_exit_code(-1);
  // A negative int32 is written sign-extended to 64 bits, which takes ten bytes.
  EXPECT_EQ(to_hex(exec.SerializeAsString()), "18 ff ff ff ff ff ff ff ff ff 01");

  corvane::StartPreviewResponse preview;
  preview.set_url("");
  // An empty string that was set explicitly is still written, so its presence survives the round
  // trip.
  EXPECT_EQ(to_hex(preview.SerializeAsString()), "0a 00");

  corvane::EnvironmentConnectionInformation info;
  auto* service = info.add_services();
  service->set_host("127.0.0.1");
  service->set_port(9000);
  EXPECT_EQ(to_hex(info.SerializeAsString()), "0a 0e 0a 09 31 32 37 2e 30 2e 30 2e 31 10 a8 46");
}

TEST(Codec, AcceptsWellFormedInput) {
  corvane::EnvironmentConfig config;
  // decode gives no error (false) on success and an error carrying status_message otherwise.
  ASSERT_FALSE(decode(hex("0a 01 78"), config));
  EXPECT_EQ(config.name(), "x");
  EXPECT_EQ(config.env_type(), 0);
  EXPECT_FALSE(config.has_path());
  EXPECT_FALSE(config.has_env_vars());

  ASSERT_FALSE(decode(hex("10 85 80 80 80 10"), config));
  // The expected 5 shows that varint bits beyond what an int32 holds are dropped, not rejected.
  EXPECT_EQ(config.env_type(), 5);

  corvane::StartPreviewRequest start;
  ASSERT_FALSE(decode(hex("0a 01 61 0a 01 62"), start));
  // When a singular field appears twice, the last value wins.
  EXPECT_EQ(start.project_id(), "b");
  ASSERT_FALSE(decode(hex("0a 01 61 a0 06 07"), start));
  // An undeclared field after a known one is skipped and leaves project_id as it was.
  EXPECT_EQ(start.project_id(), "a");

  corvane::StartPreviewResponse preview;
  ASSERT_FALSE(decode(hex("0a 00"), preview));
  EXPECT_TRUE(preview.has_url());
  ASSERT_FALSE(decode("", preview));
  // Decoding into the same object again clears it: empty input leaves has_url false after the
  // earlier decode set it.
  EXPECT_FALSE(preview.has_url());

  corvane::ExecutePythonResponse exec;
  ASSERT_FALSE(decode(hex("18 ff ff ff ff ff ff ff ff ff 01"), exec));
  EXPECT_EQ(exec.exit_code(), -1);

  corvane::EnvironmentConnectionInformation info;
  ASSERT_FALSE(decode(hex("0a 00 0a 00"), info));
  // Each zero-length element still adds one element to the repeated field.
  ASSERT_EQ(info.services_size(), 2);
  EXPECT_EQ(info.services(0).host(), "");
  EXPECT_FALSE(info.services(0).has_name());

  corvane::Empty empty;
  // Empty declares no fields, so every field here is skipped as unknown. This includes text that
  // is not UTF-8 and groups nested 100 deep; 101 deep is rejected below.
  EXPECT_FALSE(decode(hex("0a 03 61 62 63 10 07 1d 01 02 03 04"), empty));
  EXPECT_FALSE(decode("\x0a" + std::string("\x01") + "\xff", empty)) << "Empty declares no text field";
  EXPECT_FALSE(decode(nested_groups(100), empty));
}

// `value` as a varint of exactly `width` bytes (at least as many as it needs,
// at most ten): the encoding a writer may pad with continuation bytes.
std::string varint(uint64_t value, int width) {
  // Writes seven bits per byte, low bits first, with the continuation bit set on every byte but
  // the last. For example, varint(1, 3) gives 81 80 00. A width too small drops the high bits
  // without warning.
  std::string out;
  for (int i = 0; i < width; ++i) {
    const bool last = i == width - 1;
    out += static_cast<char>((value & 0x7f) | (last ? 0 : 0x80));
    value >>= 7;
  }
  return out;
}

TEST(Codec, ReadsKeysAndLengthsWrittenLongerThanNeeded) {
  const struct {
    const char* name;
    std::string bytes;
    std::string project_id;
  } cases[] = {
      {"a key in six bytes", varint(0x0a, 6) + "\x01" "a", "a"},
      {"a length in six bytes", "\x0a" + varint(1, 6) + "a", "a"},
      {"both in ten bytes", varint(0x0a, 10) + varint(3, 10) + "abc", "abc"},
      {"a key in five bytes", varint(0x0a, 5) + "\x01" "a", "a"},
      {"an undeclared field's key and length in seven bytes", varint(0x322, 7) + varint(2, 7) + "zz\x0a\x01" "b", "b"},
      {"an undeclared varint's key in eight bytes", varint(0x320, 8) + "\x07\x0a\x01" "c", "c"},
      {"keys inside an undeclared group", varint(0x2b, 6) + varint(0x12, 9) + varint(0, 6) + varint(0x2c, 6) +
                                               "\x0a\x01" "d",
       "d"},
  };
  for (const auto& c : cases) {
    corvane::StartPreviewRequest request;
    const auto error = decode(c.bytes, request);
    // The text after << is evaluated only when the expectation fails, so error is dereferenced
    // only when it holds an error.
    EXPECT_FALSE(error) << c.name << ": " << error->status_message();
    EXPECT_EQ(request.project_id(), c.project_id) << c.name;
  }

  // Inside an element of a repeated message field, whose own length then
  // differs from what the element takes once read.
  corvane::EnvironmentConnectionInformation info;
  // The element takes 6 + 4 + 1 + 7 + 5 = 23 bytes.
  const std::string element = varint(0x0a, 6) + varint(1, 4) + "h" + varint(0x10, 7) + varint(9000, 5);
  // The outer length 23 is itself padded to 9 bytes.
  const auto error = decode("\x0a" + varint(element.size(), 9) + element, info);
  ASSERT_FALSE(error) << error->status_message();
  ASSERT_EQ(info.services_size(), 1);
  EXPECT_EQ(info.services(0).host(), "h");
  EXPECT_EQ(info.services(0).port(), 9000);
}

// Encodes `message` field by field in a random order, each key, length and
// number padded to a random width; an element of a message field is itself
// so encoded.
std::string padded_encoding(const google::protobuf::Message& message, std::mt19937& random) {
  using google::protobuf::FieldDescriptor;
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // ListFields returns only fields that are set, so the fields fill left unset are not written and
  // the decoded copy still compares equal.
  reflection->ListFields(message, &fields);
  // Shuffling shows that field order on the wire does not matter. The same engine also picks the
  // widths, so a seed reproduces the bytes exactly.
  std::shuffle(fields.begin(), fields.end(), random);
  // Finds the fewest bytes that hold value at seven bits each, capped at 10, then picks a random
  // width from there up to 10. For 300, 300 >> 7 = 2 and 300 >> 14 = 0, so 2 to 10 bytes.
  const auto width = [&](uint64_t value) {
    int needed = 1;
    while (needed < 10 && (value >> (7 * needed)) != 0) ++needed;
    return std::uniform_int_distribution<int>(needed, 10)(random);
  };
  const auto key = [&](const FieldDescriptor* field, int wire_type) {
    // The key is the field number shifted left by 3, with the wire type in the low bits. Field 2
    // as length-delimited gives 2 << 3 | 2 = 18.
    const uint64_t value = static_cast<uint64_t>(field->number()) << 3 | static_cast<uint64_t>(wire_type);
    return varint(value, width(value));
  };
  std::string out;
  for (const FieldDescriptor* field : fields) {
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string text = reflection->GetString(message, field);
        out += key(field, 2) + varint(text.size(), width(text.size())) + text;
        break;
      }
      case FieldDescriptor::CPPTYPE_INT32: {
        // Widened through int64 so a negative value is sign-extended. For example, -1 becomes 2^64
        // - 1 and takes all ten bytes.
        const auto number = static_cast<uint64_t>(static_cast<int64_t>(reflection->GetInt32(message, field)));
        out += key(field, 0) + varint(number, width(number));
        break;
      }
      // fill only ever sets bools to true, and only set fields are listed, so the value written is
      // 1.
      case FieldDescriptor::CPPTYPE_BOOL: out += key(field, 0) + varint(1, width(1)); break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Message fields are walked as repeated ones. Each element is encoded the same way and
        // framed by its own padded length.
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          const std::string element = padded_encoding(reflection->GetRepeatedMessage(message, field, i), random);
          out += key(field, 2) + varint(element.size(), width(element.size())) + element;
        }
        break;
      // Any other C++ type fails the test and names the field, instead of being left out of the
      // bytes.
      default: ADD_FAILURE() << field->full_name(); break;
    }
  }
  return out;
}

// Fills every field of `message` with random values; none, one or three
// elements in a repeated message field.
void fill(google::protobuf::Message& message, std::mt19937& random) {
  using google::protobuf::FieldDescriptor;
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  std::uniform_int_distribution<int> coin(0, 1);
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        // Strings of 0 to 300 copies of 'a' or 'b', so some lengths need a second length byte (128
        // and above).
        if (coin(random) == 1) {
          reflection->SetString(&message, field,
                                std::string(std::uniform_int_distribution<size_t>(0, 300)(random), 'a' + coin(random)));
        }
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        // random() yields 32 bits, so about half the values turn negative as int32 and take ten
        // bytes on the wire.
        if (coin(random) == 1) reflection->SetInt32(&message, field, static_cast<int32_t>(random()));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        if (coin(random) == 1) reflection->SetBool(&message, field, true);
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // n starts at 0, 1 or 2. With n == 2, the first pass adds two elements and the second adds
        // one, giving three. With 1, one element is added; with 0, none.
        for (int n = std::uniform_int_distribution<int>(0, 2)(random); n > 0; --n) {
          fill(*reflection->AddMessage(&message, field), random);
          if (n == 2) fill(*reflection->AddMessage(&message, field), random);
        }
        break;
      default: ADD_FAILURE() << field->full_name(); break;
    }
  }
}

TEST(Codec, WhatTheWalkerAcceptsDecodesToTheMessageItEncodes) {
  const corvane::EnvironmentConfig config;
  const corvane::KernelConfig kernel;
  const corvane::EnvVarsUpdate vars;
  const corvane::UpdateDependenciesArg dependencies;
  const corvane::ExecutePythonRequest execute;
  const corvane::StartPreviewRequest preview;
  const corvane::EnvironmentConnectionInformation info;
  const corvane::KernelConnectionInformation connection;
  const corvane::DeactivateProjectResponse deactivated;
  const google::protobuf::Message* prototypes[] = {&config,  &kernel, &vars,       &dependencies, &execute,
                                                   &preview, &info,   &connection, &deactivated};
  // The fixed seed makes every round reproducible, so a failure printed in hex can be run again.
  std::mt19937 random(57);
  for (const auto* prototype : prototypes) {
    for (int round = 0; round < 300; ++round) {
      std::unique_ptr<google::protobuf::Message> sent(prototype->New());
      fill(*sent, random);
      const std::string bytes = padded_encoding(*sent, random);
      // The walker must accept the bytes first, then decode must read them back, so both see every
      // padded form.
      ASSERT_FALSE(corvane::grpc_server::codec::find_decode_error(bytes, *prototype->GetDescriptor()))
          << prototype->GetTypeName() << " " << to_hex(bytes);
      std::unique_ptr<google::protobuf::Message> got(prototype->New());
      const auto error = decode(bytes, *got);
      ASSERT_FALSE(error) << prototype->GetTypeName() << " " << to_hex(bytes) << ": " << error->status_message();
      // The comparison goes field by field, so the decoded message must hold exactly what fill
      // set.
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*sent, *got))
          << prototype->GetTypeName() << " " << to_hex(bytes);
    }
  }
}

// One rejected input: its bytes, the message type to decode them as, and the full error text
// expected.
struct Fault {
  std::string bytes;
  const google::protobuf::Message* prototype;
  std::string message;
};

TEST(Codec, NamesEveryFault) {
  const corvane::Empty empty;
  const corvane::EnvironmentConfig config;
  const corvane::StartPreviewRequest start;
  const corvane::EnvironmentConnectionInformation info;
  const corvane::StopPreviewResponse stop;
  const std::string p(corvane::grpc_server::codec::DECODE_ERROR_PREFIX);
  // In the nested case, the text names the inner field first and then the outer one that holds it.
  const std::vector<Fault> faults = {
      {hex("00"), &empty, p + "invalid tag value: 0"},
      {hex("0f"), &empty, p + "invalid wire type value: 7"},
      {hex("0e"), &config, p + "invalid wire type value: 6"},
      {hex("80 80 80 80 80 01"), &empty, p + "invalid key value: 34359738368"},
      {hex("10"), &config, p + "EnvironmentConfig.env_type: invalid varint"},
      {hex("08 ff ff ff ff ff ff ff ff ff ff 01"), &stop, p + "StopPreviewResponse.success: invalid varint"},
      // Ten bytes whose last one carries bits beyond the 64th.
      {hex("10 ff ff ff ff ff ff ff ff ff 7f"), &config, p + "EnvironmentConfig.env_type: invalid varint"},
      {hex("08 80 80 80 80 80 80 80 80 80 02"), &stop, p + "StopPreviewResponse.success: invalid varint"},
      // A key beyond 32 bits whose low 32 bits name a declared field.
      {hex("88 80 80 80 10 01"), &stop, p + "invalid key value: 4294967304"},
      {hex("12 01 78"), &config, p + "EnvironmentConfig.env_type: invalid wire type: LengthDelimited (expected Varint)"},
      {hex("08 01"), &start, p + "StartPreviewRequest.project_id: invalid wire type: Varint (expected LengthDelimited)"},
      {hex("0a 01 ff"), &start, p + "StartPreviewRequest.project_id: invalid string value: data is not UTF-8 encoded"},
      {hex("0a 05 61"), &start, p + "StartPreviewRequest.project_id: buffer underflow"},
      {hex("0a 02 10 a8 46"), &info, p + "EnvironmentConnectionInformation.services: delimited length exceeded"},
      {hex("0a 02 12 00"), &info,
       p + "ServiceConnectionInformation.port: EnvironmentConnectionInformation.services: "
           "invalid wire type: LengthDelimited (expected Varint)"},
      {hex("0a 05 0a 01"), &info, p + "EnvironmentConnectionInformation.services: buffer underflow"},
      {hex("1a 05 61"), &empty, p + "buffer underflow"},
      {hex("19 01 02"), &empty, p + "buffer underflow"},
      {hex("0c"), &empty, p + "unexpected end group tag"},
      {hex("0b 14"), &empty, p + "unexpected end group tag"},
      {hex("0b"), &empty, p + "invalid varint"},
      {nested_groups(101), &empty, p + "recursion limit reached"},
  };
  for (const Fault& fault : faults) {
    std::unique_ptr<google::protobuf::Message> message(fault.prototype->New());
    auto error = decode(fault.bytes, *message);
    // ASSERT_TRUE stops the test at the first input that decodes without an error.
    ASSERT_TRUE(error) << to_hex(fault.bytes);
    EXPECT_EQ(error->status_message(), fault.message) << to_hex(fault.bytes);
    // A failed decode must leave the message empty, so nothing read before the fault is kept.
    EXPECT_EQ(message->ByteSizeLong(), 0u) << "no partial message is left behind";
  }
}

}  // namespace
