#include "util/debug.hpp"

#include <gtest/gtest.h>

namespace corvane::debug {
namespace {

struct Service {
  std::string host;
  int32_t port;
  std::optional<std::string> name;
  Node to_debug() const {
    return Node::record("ServiceConnectionInformation",
                        {{"host", of(host)}, {"port", of(port)}, {"name", of(name)}});
  }
};

struct Info {
  std::vector<Service> services;
  Node to_debug() const { return Node::record("EnvironmentConnectionInformation", {{"services", of(services)}}); }
};

TEST(Debug, CompactRendering) {
  Info info{{{"127.0.0.1", 9000, std::nullopt}}};
  EXPECT_EQ(render(info),
            "EnvironmentConnectionInformation { services: [ServiceConnectionInformation { host: "
            "\"127.0.0.1\", port: 9000, name: None }] }");
  EXPECT_EQ(render(std::optional<std::string>("a")), "Some(\"a\")");
  EXPECT_EQ(render(std::vector<int32_t>{}), "[]");
}

TEST(Debug, PrettyRenderingNestsByFourSpaces) {
  Service s{"h", 1, std::string("n")};
  EXPECT_EQ(render_pretty(s),
            "ServiceConnectionInformation {\n    host: \"h\",\n    port: 1,\n    name: Some(\n        \"n\",\n    ),\n}");
  Info info{{s}};
  EXPECT_EQ(render_pretty(info),
            "EnvironmentConnectionInformation {\n"
            "    services: [\n"
            "        ServiceConnectionInformation {\n"
            "            host: \"h\",\n"
            "            port: 1,\n"
            "            name: Some(\n"
            "                \"n\",\n"
            "            ),\n"
            "        },\n"
            "    ],\n"
            "}");
}

}  // namespace
}  // namespace corvane::debug
