// pyproject.toml text: nesting the parser cannot survive is refused, and a
// rewrite gives back every value exactly.
#include "env/pyproject_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

namespace corvane::env {
namespace {

std::string dotted(size_t parts, std::string_view part = "a") {
  std::string out;
  out.reserve(parts * (part.size() + 1));
  for (size_t i = 0; i < parts; ++i) {
    if (i > 0) out += '.';
    out += part;
  }
  return out;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PyprojectText, NestingBeyondTheLimitIsRefusedNotParsed) {
  const size_t deep = 200000;  // 400 KB: far past what the parser's stack holds
  struct Case {
    const char* name;
    std::string text;
    const char* position;  // of the level past the limit
  } cases[] = {
      {"dotted key", dotted(deep) + " = 1\n", " at line 1, column 513"},
      {"table header", "[" + dotted(deep) + "]\n", " at line 1, column 514"},
      {"array-of-tables header", "x = 1\n[[" + dotted(kMaxTomlNesting) + "]]\n", " at line 2, column 514"},
      {"header and key together", "[" + dotted(200) + "]\n" + dotted(100, "b") + " = 1\n", " at line 2, column 113"},
      {"quoted parts", dotted(kMaxTomlNesting + 1, "\"q.r\"") + " = 1\n", " at line 1, column 1537"},
      {"keys inside inline tables", "a = " + repeated("{b.c = ", 200) + "1" + repeated("}", 200) + "\n",
       " at line 1, column 897"},
      {"arrays", "a = " + repeated("[", 300) + repeated("]", 300) + "\n", " at line 1, column 260"},
      {"a document that is not TOML past the limit", dotted(deep) + " = \n[", " at line 1, column 513"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pyproject_text(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), "keys and values nested more than 256 levels deep" + std::string(c.position)) << c.name;
  }
}

TEST(PyprojectText, DepthTheParserHandlesIsRead) {
  const std::string long_text(100000, '.');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a key of the deepest allowed", dotted(kMaxTomlNesting) + " = 1\n"},
      {"header and key up to the limit", "[" + dotted(200) + "]\n" + dotted(kMaxTomlNesting - 200, "b") + " = 1\n"},
      {"dots in a value", "a = \"" + long_text + "\"\n"},
      {"dots in a quoted key", "\"" + long_text + "\" = 1\n"},
      {"dots in comments", "# " + long_text + "\na = 1 # " + long_text + "\n"},
      {"brackets inside strings",
       "a = \"\"\"[[{{\n" + repeated("[", 1000) + "\\\"\"\"\"\"\nb = '" + repeated("{", 1000) + "\\'\nc = '''" +
           repeated("]", 10) + "'''''\n" + dotted(kMaxTomlNesting, "z") + " = 2\n"},
      {"a long array of arrays side by side", "a = [" + repeated("[[1], {x.y = 2}],\n", 5000) + "]\n"},
      {"array of tables with subtables", "[[a.b]]\n[a.b.c]\nd.e = [1, {f = [2]}]\n[[a.b]]\n"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pyproject_text(c.text);
    EXPECT_TRUE(parsed.ok()) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
  }
}

// The refusal comes before the parser runs, on the small stacks of worker
// threads too.
TEST(PyprojectText, DeepDocumentsAreRefusedOnASmallStack) {
  const std::string text = dotted(1000000) + " = 1\n";
  bool refused = false;
  std::thread worker([&] { refused = !parse_pyproject_text(text).ok(); });
  worker.join();
  EXPECT_TRUE(refused);
}

TEST(PyprojectText, ParseErrorsNameTheirPosition) {
  auto parsed = parse_pyproject_text("[project\nname = 1");
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().find(" at line 1, column "), std::string::npos) << parsed.error();
}

// Values compared exactly: floats by their bits, strings byte for byte.
void expect_same(const toml::node& a, const toml::node& b, const std::string& where) {
  ASSERT_EQ(a.type(), b.type()) << where;
  if (const auto* x = a.as_floating_point()) {
    const double u = x->get();
    const double v = b.as_floating_point()->get();
    if (std::isnan(u)) {
      EXPECT_TRUE(std::isnan(v)) << where;
    } else {
      EXPECT_EQ(std::memcmp(&u, &v, sizeof u), 0) << where << ": " << u << " became " << v;
    }
  } else if (const auto* t = a.as_table()) {
    const auto& other = *b.as_table();
    ASSERT_EQ(t->size(), other.size()) << where;
    for (const auto& [key, value] : *t) {
      ASSERT_TRUE(other.contains(key.str())) << where << "." << key.str();
      expect_same(value, *other.get(key.str()), where + "." + std::string(key.str()));
    }
  } else if (const auto* array = a.as_array()) {
    const auto& other = *b.as_array();
    ASSERT_EQ(array->size(), other.size()) << where;
    for (size_t i = 0; i < array->size(); ++i) expect_same((*array)[i], other[i], where + "[" + std::to_string(i) + "]");
  } else {
    a.visit([&](const auto& value) {
      using Value = std::decay_t<decltype(value)>;
      if constexpr (toml::is_value<Value>) {
        const auto* other = b.as<typename Value::value_type>();
        ASSERT_NE(other, nullptr) << where;
        EXPECT_TRUE(value.get() == other->get()) << where;
      }
    });
  }
}

TEST(PyprojectText, EveryValueSurvivesRewrites) {
  const std::string original = R"(title = "x"
leading-line-feeds = "\n\nHello"
line-feed-only = "\n"
multi-line-with-first-feed = """

two"""
multi-line-literal = '''
	tab and 'quote' \ backslash'''
crlf = "a\r\nb"
quotes = "say \"\"\" and \\"
controls = "\u0000\u0001\u001f\u007f\b\t\f"
unicode = "é 😀 \u00e9"
empty = ""
trailing-space = "end "
int-max = 9223372036854775807
int-min = -9223372036854775808
hex = 0xDEADBEEF
octal = 0o755
binary = 0b1101
float-tenth = 0.1
float-huge = 1.7976931348623157e308
float-tiny = 5e-324
float-negative-zero = -0.0
float-infinite = -inf
float-nan = nan
float-exp = 6.626e-34
yes = true
no = false
offset-datetime = 1979-05-27T07:32:00.999999999-07:00
utc-datetime = 1979-05-27T07:32:00Z
local-datetime = 1979-05-27T00:32:00.5
local-date = 1979-05-27
local-time = 23:59:59.123456
array = [1, "two", [3.0, [false]], {inline = {deeper = "y"}}, []]
empty-inline = {}
"key with spaces.and dots" = 1
"" = "empty key"
"line\nfeed key" = 2
"é" = 3

[project]
name = "p"
dependencies = ["pandas>=2.2.3", "numpy"]

[empty-table]

[a.b.c]
d = 1

[[servers]]
host = "one"

[[servers]]

[[servers.ports]]
n = 80
)";
  auto first = parse_pyproject_text(original);
  ASSERT_TRUE(first.ok()) << first.error();
  auto text = pyproject_text(*first);
  ASSERT_TRUE(text.ok()) << text.error();
  auto second = parse_pyproject_text(*text);
  ASSERT_TRUE(second.ok()) << second.error() << "\n" << *text;
  expect_same(*first, *second, "");
  EXPECT_EQ(second->at_path("leading-line-feeds").value<std::string>(), "\n\nHello");
  EXPECT_EQ(second->at_path("multi-line-with-first-feed").value<std::string>(), "\ntwo");

  // Once rewritten, a file stays as it is.
  auto again = pyproject_text(*second);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *text);
  EXPECT_EQ(text->back(), '\n');
}

}  // namespace
}  // namespace corvane::env
