// The head the server writes before an answer's body: a wrong length or
// connection field desynchronises the client's next answer on a kept-alive
// connection, so each framing case is checked byte for byte.

#include <gtest/gtest.h>

#include "http/response_head.hpp"

namespace corvane::http_server {
namespace {

TEST(ResponseHead, FramesEveryKindOfAnswer) {
  const Response json = Response::json(200, R"({"a":1})");
  Response head_only = json;
  head_only.omit_body = true;
  Response no_content{204, {}, "", false};
  Response head_of_no_content = no_content;
  head_of_no_content.omit_body = true;
  Response own_framing{200, {{"Content-Length", "999"}, {"connection", "upgrade"}, {"x-kept", "1"}}, "abc", false};
  const struct Case {
    std::string name;
    Response response;
    unsigned version;
    bool keep_alive;
    std::string head;
    bool body;
  } cases[] = {
      {"kept-alive HTTP/1.1", json, 11, true,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nContent-Length: 7\r\n\r\n", true},
      {"closing HTTP/1.1", json, 11, false,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nConnection: close\r\nContent-Length: 7\r\n\r\n", true},
      {"kept-alive HTTP/1.0", json, 10, true,
       "HTTP/1.0 200 OK\r\ncontent-type: application/json\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\n",
       true},
      {"closing HTTP/1.0", json, 10, false,
       "HTTP/1.0 200 OK\r\ncontent-type: application/json\r\nContent-Length: 7\r\n\r\n", true},
      {"HEAD gives the length it leaves out", head_only, 11, true,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nContent-Length: 7\r\n\r\n", false},
      // Statuses without a body carry no length, also for HEAD.
      {"204", no_content, 11, true, "HTTP/1.1 204 No Content\r\n\r\n", false},
      {"HEAD of a 204", head_of_no_content, 11, true, "HTTP/1.1 204 No Content\r\n\r\n", false},
      {"304", Response{304, {}, "", false}, 11, true, "HTTP/1.1 304 Not Modified\r\n\r\n", false},
      {"a handler's own framing fields are left out", own_framing, 11, true,
       "HTTP/1.1 200 OK\r\nx-kept: 1\r\nContent-Length: 3\r\n\r\n", true},
      {"unknown status", Response{299, {}, "", false}, 11, true,
       "HTTP/1.1 299 <unknown-status>\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept ";
    append_response_head(out, c.response, c.version, c.keep_alive);
    EXPECT_EQ(out, "kept " + c.head);
    EXPECT_EQ(sends_body(c.response), c.body);
  }
}

}  // namespace
}  // namespace corvane::http_server
