// pyproject.toml text: nesting the parser cannot survive is refused, and a
// rewrite gives back every value exactly.
#include "env/pyproject_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <type_traits>

namespace corvane::env {
namespace {

// Joins parts copies of part with dots, each part one nesting level: dotted(3) is a.a.a, and the
// reserve covers one separator per part.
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
  // Positions follow from lengths: in a key of a parts, part k starts at column 2k-1, so the 257th
  // is at 513, one later after a header's bracket; under a 200-level header the key's 57th part is
  // level 257, at 2*57-1 = 113; a quoted part with its dot takes six columns, so part 257 starts
  // at 6*256+1 = 1537.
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
      {"arrays", "a = " + repeated("[", 300) + repeated("]", 300) + "\n", " at line 1, column 261"},
      {"a document that is not TOML past the limit", dotted(deep) + " = \n[", " at line 1, column 513"},
  };
  // In the inline tables a is level 1 and each {b.c = adds two, so the c of the 128th, at column
  // 4+7*127+4 = 897, is level 257; in the arrays a's own bracket is level 1, so the 257th bracket,
  // at 4+257 = 261, is level 257; the 256-part array-of-tables header is refused at column 514,
  // its closing brackets.
  for (const auto& c : cases) {
    auto parsed = parse_pyproject_text(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), "keys and values nested more than 256 levels deep" + std::string(c.position)) << c.name;
  }
}

// Each document is at or under the limit, or holds dots, brackets and braces only inside strings
// and comments, where they are not nesting; a scan that counted them would refuse these.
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
  // A million parts, about two megabytes of text.
  const std::string text = dotted(1000000) + " = 1\n";
  bool refused = false;
  std::thread worker([&] { refused = !parse_pyproject_text(text).ok(); });
  worker.join();
  EXPECT_TRUE(refused);
}

// A byte-order mark at the start is skipped by the parser, so the scan skips
// it too: the header after it is the same header, counted the same.
TEST(PyprojectText, AByteOrderMarkHidesNothing) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string line_end : {"\n", "\r\n"}) {
    std::string refused;
    std::thread worker([&] {
      // The refusal keeps column 514, as without the mark, so the mark takes no column in the
      // reported position.
      auto parsed = parse_pyproject_text(bom + "[" + dotted(200000) + "]" + line_end + "x = 1" + line_end);
      refused = parsed.ok() ? "" : parsed.error();
    });
    worker.join();
    EXPECT_EQ(refused, "keys and values nested more than 256 levels deep at line 1, column 514");
    // A header exactly at the limit after the mark is still accepted, with either line end.
    auto allowed = parse_pyproject_text(bom + "[" + dotted(kMaxTomlNesting) + "]" + line_end);
    EXPECT_TRUE(allowed.ok()) << allowed.error();
  }
}

// The depth of the tree the parser builds from a document: the top-level
// table's values are at level 1, each table's and array's members one
// below it.
size_t tree_depth(const toml::node& node, size_t depth = 0) {
  // An empty document gives 0, a = 1 gives 1, and a = [[1]] gives 3: a's array at 1, the inner
  // array at 2, the 1 at 3.
  size_t deepest = depth;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) deepest = std::max(deepest, tree_depth(value, depth + 1));
  } else if (const auto* array = node.as_array()) {
    for (const auto& element : *array) deepest = std::max(deepest, tree_depth(element, depth + 1));
  }
  return deepest;
}

// Random valid documents with what could mislead a scan that does not see
// the document the parser sees: a byte-order mark, CRLF line ends, comments
// and strings holding brackets, braces, dots and quotes, keys quoted, dotted
// and written with escapes, inline tables, arrays (empty ones too, over
// several lines), and arrays of tables, whose paths the headers repeat in
// other spellings.
class DocumentMaker {
 public:
  // The generator is seeded, so a seed names one document and a failure can be reproduced from the
  // seed in its message.
  explicit DocumentMaker(uint32_t seed) : random_(seed) {}

  std::string document() {
    // One line end per document, used by every line and by the multi-line strings, so CRLF and LF
    // are never mixed.
    line_end_ = chance(50) ? "\r\n" : "\n";
    std::string out = chance(30) ? "\xEF\xBB\xBF" : "";
    if (chance(30)) out += R"(# a comment with [brackets] and {braces} and "quotes")" + line_end_;
    out += lines(pick(0, 3));
    for (int section = pick(0, 6); section > 0; --section) out += this->section();
    return out;
  }

 private:
  struct Path {
    std::vector<std::string> names;  // each a bare key, spelled anew at each use
    bool array_of_tables = false;
  };

  // True in percent draws out of 100; pick is inclusive at both ends.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string blanks() { return std::string(static_cast<size_t>(pick(0, 2)), chance(50) ? ' ' : '\t'); }
  // Names run k0, k1 and on and are never reused, so no key or table is defined twice however the
  // parts nest.
  std::string fresh() { return "k" + std::to_string(next_name_++); }
  std::string comment() { return chance(25) ? blanks() + R"( # ] } [[x.y]] {a = 1} ")" : ""; }

  // One of the spellings of a bare key that all name the same key.
  std::string spell(const std::string& name) {
    // The escaped form writes some characters as a backslash-u with four upper-case hex digits and
    // leaves the rest as they are, so the key decodes to the same name.
    switch (pick(0, 3)) {
      case 0: return name;
      case 1: return "\"" + name + "\"";
      case 2: return "'" + name + "'";
      default: {
        std::string out = "\"";
        for (char c : name) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
          out += chance(50) ? std::string(escaped) : std::string(1, c);
        }
        return out + "\"";
      }
    }
  }
  // A new key part: a bare name in some spelling, or a quoted one that holds
  // what a scan might take for structure.
  std::string new_part() {
    // These parts hold a dot, brackets, braces, a hash and escaped quotes inside their quotes,
    // none of them structure.
    if (chance(20)) return "\"" + fresh() + R"(.a[b]{c}#d\\\" 'e')" + "\"";
    if (chance(10)) return "'" + fresh() + R"(.[x]")" + "'";
    return spell(fresh());
  }
  std::string dotted_key() {
    std::string out = new_part();
    // Up to three parts, with blanks around the dots, which TOML allows.
    for (int more = pick(0, 2); more > 0; --more) out += blanks() + "." + blanks() + new_part();
    return out;
  }

  std::string scalar() {
    switch (pick(0, 7)) {
      case 0: return std::to_string(pick(-100, 100));
      case 1: return "3.5e2";
      case 2: return chance(50) ? "true" : "false";
      case 3: return "1979-05-27T07:32:00Z";
      case 4: return R"("a [b] {c} # d \" e.f")";
      case 5: return "'[[x]] {y} # z'";
      case 6: return "\"\"\"" + line_end_ + "[a.b]" + line_end_ + "{c = [1]} # \"\"\"";
      default: return "'''" + line_end_ + "[[t]]" + line_end_ + "x = [ '''";
    }
  }
  // The budget bounds nesting: at zero only a scalar comes back, and each array or inline table
  // spends one, so a value nests at most budget containers deep, five from lines().
  std::string value(int budget) {
    const int kind = budget <= 0 ? 0 : pick(0, 4);
    if (kind <= 2) return scalar();
    if (kind == 3) return array(budget - 1);
    return inline_table(budget - 1);
  }
  std::string array(int budget) {
    const int n = pick(0, 3);
    const bool multi_line = chance(40);
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (multi_line) out += comment() + line_end_ + blanks();
      out += value(budget);
      // A trailing comma appears only in the multi-line form; elements are separated by commas in
      // both.
      if (i + 1 < n || (multi_line && chance(50))) out += ",";
      out += blanks();
    }
    if (multi_line) out += comment() + line_end_;
    return out + "]";
  }
  // Inline tables stay on one line with no trailing comma, as TOML requires of them.
  std::string inline_table(int budget) {
    const int n = pick(0, 3);
    std::string out = "{" + blanks();
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += "," + blanks();
      out += dotted_key() + blanks() + "=" + blanks() + value(budget);
    }
    return out + blanks() + "}";
  }
  std::string lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (chance(15)) out += blanks() + R"(# [a] {b} "c")" + line_end_;
      out += blanks() + dotted_key() + blanks() + "=" + blanks() + value(pick(0, 5)) + comment() + line_end_;
    }
    return out;
  }
  std::string header_text(const Path& path) {
    std::string out = path.array_of_tables ? "[[" : "[";
    for (size_t i = 0; i < path.names.size(); ++i) {
      if (i > 0) out += blanks() + "." + blanks();
      out += spell(path.names[i]);
    }
    return out + (path.array_of_tables ? "]]" : "]");
  }
  // Either reopens an array of tables for another of its tables, or opens a new header, most often
  // under an existing one, and remembers it.
  std::string section() {
    Path path;
    std::vector<size_t> arrays;
    for (size_t i = 0; i < headers_.size(); ++i) {
      if (headers_[i].array_of_tables) arrays.push_back(i);
    }
    if (!arrays.empty() && chance(30)) {
      // Another table of an array of tables, its path spelled anew.
      path = headers_[arrays[static_cast<size_t>(pick(0, static_cast<int>(arrays.size()) - 1))]];
      // The tables that headers named inside the table before are not in
      // this one: their paths are no longer there to go on from.
      std::erase_if(headers_, [&](const Path& other) {
        // A header's path goes on from this one only if it is longer and begins with the same
        // names.
        return other.names.size() > path.names.size() &&
               std::equal(path.names.begin(), path.names.end(), other.names.begin());
      });
    } else {
      if (!headers_.empty() && chance(70)) {
        path.names = headers_[static_cast<size_t>(pick(0, static_cast<int>(headers_.size()) - 1))].names;
      }
      path.names.push_back(fresh());
      // Four in ten new headers are arrays of tables.
      path.array_of_tables = chance(40);
      headers_.push_back(path);
    }
    // The header is spelled anew each time, followed by its own comment and up to three lines of
    // keys.
    return blanks() + header_text(path) + comment() + line_end_ + lines(pick(0, 3));
  }

  std::mt19937 random_;
  std::string line_end_;
  int next_name_ = 0;
  std::vector<Path> headers_;
};

TEST(PyprojectText, TheScanCountsTheDepthTheParserBuilds) {
  int deep_enough = 0;
  // For each of 3000 seeds the scan must accept the document at its own depth and refuse it one
  // level below, so it counts exactly the depth the parser builds.
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string text = DocumentMaker(seed).document();
    toml::table document;
    try {
      document = toml::parse(text);
    } catch (const toml::parse_error& error) {
      // A rejected document fails with its seed, the parser's reason and the full text, so the
      // case can be rerun.
      FAIL() << "seed " << seed << " made no valid document (" << describe_toml_error(error) << "):\n" << text;
    }
    const size_t depth = tree_depth(document);
    if (depth >= 6) ++deep_enough;
    EXPECT_EQ(find_excess_nesting(text, depth), std::nullopt) << "seed " << seed << ", depth " << depth << ":\n" << text;
    if (depth > 0) {
      EXPECT_NE(find_excess_nesting(text, depth - 1), std::nullopt)
          << "seed " << seed << ", depth " << depth << ":\n" << text;
    }
  }
  // At least 300 of the 3000 documents must reach depth 6, so the check above is made on nesting
  // and not only on flat files.
  EXPECT_GT(deep_enough, 300) << "the documents are too shallow to tell anything";
}

TEST(PyprojectText, ParseErrorsNameTheirPosition) {
  auto parsed = parse_pyproject_text("[project\nname = 1");
  ASSERT_FALSE(parsed.ok());
  // Only the position's wording is checked, not the parser's message before it.
  EXPECT_NE(parsed.error().find(" at line 1, column "), std::string::npos) << parsed.error();
}

// Values compared exactly: floats by their bits, strings byte for byte.
void expect_same(const toml::node& a, const toml::node& b, const std::string& where) {
  ASSERT_EQ(a.type(), b.type()) << where;
  if (const auto* x = a.as_floating_point()) {
    const double u = x->get();
    const double v = b.as_floating_point()->get();
    // Any NaN matches any NaN; other floats compare by memcmp, so -0.0 must stay -0.0 and 0.1 its
    // exact nearest double.
    if (std::isnan(u)) {
      EXPECT_TRUE(std::isnan(v)) << where;
    } else {
      EXPECT_EQ(std::memcmp(&u, &v, sizeof u), 0) << where << ": " << u << " became " << v;
    }
  } else if (const auto* t = a.as_table()) {
    // The tables must match in size and each key must be in the other; key order is not compared.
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
    // Other scalars are compared through their value type, strings, integers, booleans, dates,
    // times and date-times, with that type's ==.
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
  // The text holds the hard values: strings that begin with a line feed, control characters, the
  // integer bounds, the largest and smallest doubles, negative zero, infinity, NaN, nanosecond
  // times, empty and quoted keys, and arrays of tables.
  auto first = parse_pyproject_text(original);
  ASSERT_TRUE(first.ok()) << first.error();
  // Serialised, parsed again, and compared value by value with expect_same.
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
