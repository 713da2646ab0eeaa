#include "http/api/json_text.hpp"

#include <gtest/gtest.h>

namespace corvane::http_server::api {
namespace {

// The direct writer must give the bytes of the tree's dump, whatever the text
// holds: it takes a shortcut for plain texts and must not take it wrongly.
TEST(JsonText, StringsReadAsTheTreeDumpWritesThem) {
  const std::string cases[] = {
      "",
      "plain ascii 123",
      "quote \" and backslash \\",
      "new\nline, tab\t, return\r, bell\x07, nul" + std::string(1, '\0') + "end",
      "\x1f\x7f",  // the last control character, and DEL (written as is)
      "é ü ∑ 😀",
      "/slash",
      "\xc3\x28",                  // a lead byte without its continuation
      "\xff",                      // never valid
      "ab\xe2\x82",                // cut off at the end
      "\xed\xa0\x80",              // a surrogate
      "\xc0\xaf",                  // an overlong slash
      "\xf4\x90\x80\x80",          // above U+10FFFF
      "\x80 lone continuation",
      "é then \xff then \"",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string written = "x";
    append_json_string(written, text);
    EXPECT_EQ(written, "x" + compact_json(nlohmann::ordered_json(text)));
  }
}

}  // namespace
}  // namespace corvane::http_server::api
