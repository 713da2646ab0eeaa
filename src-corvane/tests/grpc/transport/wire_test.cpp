// The gRPC framing pieces on their own: the first message of a body however
// its bytes are split, the deadline header's forms, the status message's
// percent-encoding.
#include "grpc/transport/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::grpc_server::transport::wire {
namespace {

using namespace std::chrono_literals;
using State = FirstMessage::State;

// Builds the five-byte gRPC envelope: the flag byte, then the length big-endian. For example,
// length 3 gives 00 00 00 03 after the flag, and 0x01020304 gives 01 02 03 04.
std::string envelope(uint8_t flag, uint32_t length) {
  std::string bytes(1, static_cast<char>(flag));
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
  return bytes;
}

// Each case goes to two fresh FirstMessage objects with a limit of 8 bytes. One gets the body
// whole and the other gets it one byte at a time, and both must end in the same state. A length of
// 9 is Oversized before any payload arrives. A lone 0x80 byte is already BadFlag.
TEST(FirstMessage, TheSameOutcomeWholeOrByteByByte) {
  const struct {
    const char* name;
    std::string body;
    State state;
    std::string message;
  } cases[] = {
      {"a message", envelope(0, 3) + "abc", State::Complete, "abc"},
      {"an empty message", envelope(0, 0), State::Complete, ""},
      {"bytes after the first message", envelope(0, 2) + "ab" + envelope(9, 1) + "z", State::Complete, "ab"},
      {"a message at the limit", envelope(0, 8) + "12345678", State::Complete, "12345678"},
      {"one byte above the limit", envelope(0, 9), State::Oversized, ""},
      {"the largest length", envelope(0, 0xffffffff), State::Oversized, ""},
      {"flag 1", envelope(1, 3) + "abc", State::Compressed, ""},
      {"flag 2", envelope(2, 3) + "abc", State::BadFlag, ""},
      {"flag 128", std::string(1, '\x80'), State::BadFlag, ""},
      {"half an envelope", envelope(0, 3).substr(0, 2), State::Incomplete, ""},
      {"part of the message", envelope(0, 3) + "ab", State::Incomplete, ""},
  };
  for (const auto& c : cases) {
    FirstMessage whole(8);
    EXPECT_EQ(whole.add(c.body), c.state) << c.name;
    FirstMessage split(8);
    // Only the state after the last byte is compared. Earlier bytes may well answer Incomplete.
    State last = State::Incomplete;
    for (const char byte : c.body) last = split.add(std::string_view(&byte, 1));
    EXPECT_EQ(last, c.state) << c.name;
    // The message is checked only for Complete outcomes. It is the first payload alone: "ab", even
    // when a second envelope follows.
    if (c.state == State::Complete) {
      EXPECT_EQ(whole.take_message(), c.message) << c.name;
      EXPECT_EQ(split.take_message(), c.message) << c.name;
    }
  }
}

// A refused message still reports what was read. The announced length 0x01020304 (16909060) is
// kept though it is far over the limit of 8. Flag 7 is known from the one byte given.
TEST(FirstMessage, TellsTheFlagAndTheAnnouncedLength) {
  FirstMessage message(8);
  EXPECT_EQ(message.add(envelope(0, 0x01020304)), State::Oversized);
  EXPECT_EQ(message.declared_length(), 0x01020304u);
  FirstMessage flagged(8);
  EXPECT_EQ(flagged.add(std::string(1, '\x07')), State::BadFlag);
  EXPECT_EQ(flagged.flag(), 7);
}

// With 70000 (0x00011170), three of the four length bytes are non-zero, so the big-endian order is
// checked past the lowest byte.
TEST(Framed, PutsTheEnvelopeInFront) {
  EXPECT_EQ(framed(""), envelope(0, 0));
  EXPECT_EQ(framed("\x0a\x02OK"), envelope(0, 4) + "\x0a\x02OK");
  const std::string large(70000, 'x');
  EXPECT_EQ(framed(large), envelope(0, 70000) + large);
}

// A timeout is digits followed by one unit letter out of H, M, S, m, u and n. Eight digits pass
// and nine fail. A value above 876000 hours is refused even with eight digits: 99999999M is about
// 1.67 million hours.
TEST(ParseTimeout, EveryUnitAndWhatIsNoTimeout) {
  const struct {
    const char* text;
    std::optional<std::chrono::nanoseconds> parsed;
  } cases[] = {
      {"1H", 1h},          {"2M", 2min},     {"3S", 3s},       {"200m", 200ms},  {"5u", 5us},
      {"7n", 7ns},         {"0m", 0ms},      {"99999999S", 99999999s},
      {"876000H", 876000h},  // a century
      {"876001H", std::nullopt},
      {"99999999M", std::nullopt},
      {"", std::nullopt},  {"m", std::nullopt}, {"100", std::nullopt}, {"10x", std::nullopt},
      {"-1S", std::nullopt}, {"1.5S", std::nullopt}, {"123456789S", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timeout(c.text), c.parsed) << c.text;
}

// Bytes from space to tilde stay as they are, except '%', which becomes %25. Every other byte
// becomes '%' and two uppercase hex digits, so the three UTF-8 bytes of the euro sign give three
// escapes.
TEST(PercentEncode, PrintableAsciiStaysAndEverythingElseIsEscaped) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"Environment 'x' not found", "Environment 'x' not found"},
      {"100%", "100%25"},
      {"a\nb\tc", "a%0Ab%09c"},
      {"\xe2\x82\xac", "%E2%82%AC"},
      {std::string("\0\x7f ~", 4), "%00%7F ~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

}  // namespace
}  // namespace corvane::grpc_server::transport::wire
