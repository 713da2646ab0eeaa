// Numeric addresses of either family turned into what the socket calls take;
// everything else refused rather than looked up.
#include "util/socket_address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

TEST(SocketAddress, ANumericAddressOfEitherFamilyWithThePortInNetworkOrder) {
  const struct {
    const char* text;
    int family;
  } cases[] = {
      {"127.0.0.1", AF_INET},
      {"0.0.0.0", AF_INET},
      {"::1", AF_INET6},
      {"::", AF_INET6},
      // An IPv6 socket connected to an IPv4 peer: stays IPv6.
      {"::ffff:127.0.0.1", AF_INET6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = socket_address(c.text, 8080);
    ASSERT_TRUE(address);
    ASSERT_EQ(address->family(), c.family);
    char shown[INET6_ADDRSTRLEN] = {};
    if (c.family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address->storage);
      EXPECT_EQ(address->size, sizeof(sockaddr_in));
      EXPECT_EQ(ntohs(v4.sin_port), 8080);
      ::inet_ntop(AF_INET, &v4.sin_addr, shown, sizeof shown);
    } else {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address->storage);
      EXPECT_EQ(address->size, sizeof(sockaddr_in6));
      EXPECT_EQ(ntohs(v6.sin6_port), 8080);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, shown, sizeof shown);
    }
    EXPECT_EQ(std::string(shown), c.text);
  }
}

TEST(SocketAddress, AnythingButANumericAddressIsNone) {
  for (const char* text : {"", "localhost", "127.0.0.1:80", "[::1]", " 127.0.0.1", "256.0.0.1", "1.2.3"}) {
    EXPECT_FALSE(socket_address(text, 80)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace corvane::util
