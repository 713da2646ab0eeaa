// Decoding of the service's messages: what the generated classes accept and
// the fault texts the walker names when they do not.
#include "grpc/codec/message_codec.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "corvane.pb.h"

namespace {

using corvane::grpc_server::codec::decode;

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
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// `count` nested groups of tag 1, the innermost one empty, inside an undeclared field.
std::string nested_groups(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back('\x0b');
  for (int i = 0; i < count; ++i) bytes.push_back('\x0c');
  return bytes;
}

TEST(Codec, EncodingsMatchTheWireForms) {
  corvane::HealthCheckResponse health;
  health.set_status("OK");
  EXPECT_EQ(to_hex(health.SerializeAsString()), "0a 02 4f 4b");

  corvane::EnvironmentConfig config;
  config.set_name("x");
  EXPECT_EQ(to_hex(config.SerializeAsString()), "0a 01 78");
  config.set_env_type(1);
  EXPECT_EQ(to_hex(config.SerializeAsString()), "0a 01 78 10 01");

  corvane::ExecutePythonResponse exec;
  exec.set_exit_code(-1);
  EXPECT_EQ(to_hex(exec.SerializeAsString()), "18 ff ff ff ff ff ff ff ff ff 01");

  corvane::StartPreviewResponse preview;
  preview.set_url("");
  EXPECT_EQ(to_hex(preview.SerializeAsString()), "0a 00");

  corvane::EnvironmentConnectionInformation info;
  auto* service = info.add_services();
  service->set_host("127.0.0.1");
  service->set_port(9000);
  EXPECT_EQ(to_hex(info.SerializeAsString()), "0a 0e 0a 09 31 32 37 2e 30 2e 30 2e 31 10 a8 46");
}

TEST(Codec, AcceptsWellFormedInput) {
  corvane::EnvironmentConfig config;
  ASSERT_FALSE(decode(hex("0a 01 78"), config));
  EXPECT_EQ(config.name(), "x");
  EXPECT_EQ(config.env_type(), 0);
  EXPECT_FALSE(config.has_path());
  EXPECT_FALSE(config.has_env_vars());

  ASSERT_FALSE(decode(hex("10 85 80 80 80 10"), config));
  EXPECT_EQ(config.env_type(), 5);

  corvane::StartPreviewRequest start;
  ASSERT_FALSE(decode(hex("0a 01 61 0a 01 62"), start));
  EXPECT_EQ(start.project_id(), "b");
  ASSERT_FALSE(decode(hex("0a 01 61 a0 06 07"), start));
  EXPECT_EQ(start.project_id(), "a");

  corvane::StartPreviewResponse preview;
  ASSERT_FALSE(decode(hex("0a 00"), preview));
  EXPECT_TRUE(preview.has_url());
  ASSERT_FALSE(decode("", preview));
  EXPECT_FALSE(preview.has_url());

  corvane::ExecutePythonResponse exec;
  ASSERT_FALSE(decode(hex("18 ff ff ff ff ff ff ff ff ff 01"), exec));
  EXPECT_EQ(exec.exit_code(), -1);

  corvane::EnvironmentConnectionInformation info;
  ASSERT_FALSE(decode(hex("0a 00 0a 00"), info));
  ASSERT_EQ(info.services_size(), 2);
  EXPECT_EQ(info.services(0).host(), "");
  EXPECT_FALSE(info.services(0).has_name());

  corvane::Empty empty;
  EXPECT_FALSE(decode(hex("0a 03 61 62 63 10 07 1d 01 02 03 04"), empty));
  EXPECT_FALSE(decode("\x0a" + std::string("\x01") + "\xff", empty)) << "Empty declares no text field";
  EXPECT_FALSE(decode(nested_groups(100), empty));
}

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
    ASSERT_TRUE(error) << to_hex(fault.bytes);
    EXPECT_EQ(error->status_message(), fault.message) << to_hex(fault.bytes);
    EXPECT_EQ(message->ByteSizeLong(), 0u) << "no partial message is left behind";
  }
}

}  // namespace
