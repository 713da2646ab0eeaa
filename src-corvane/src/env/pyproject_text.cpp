#include "env/pyproject_text.hpp"

#include <sstream>
#include <vector>

namespace corvane::env {

namespace {

bool is_bare_key_byte(unsigned char c) {
  // Bytes from 0x80 on belong to the Unicode keys some parsers accept.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c >= 0x80;
}

// A walk over the document that follows only what decides the nesting:
// table headers, keys, arrays and inline tables, and the strings and
// comments that may hide brackets, braces and dots. Depths count the levels
// of the tree the parser would build.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  // The offset at which the limit is first passed.
  std::optional<std::size_t> run() {
    while (!at_end() && !excess_) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        skip_comment();
      } else if (c == '\n') {
        ++pos_;
        if (frames_.empty()) line_start_ = true;
      } else if (frames_.empty() && line_start_) {
        line_start_ = false;
        if (c == '[') {
          header();
        } else {
          value_depth_ = key(table_depth_);
        }
      } else if (expect_key_) {
        expect_key_ = false;
        if (c == '}') {
          close(Frame::Kind::Table);
        } else {
          value_depth_ = key(frames_.back().depth);
        }
      } else {
        value_token(c);
      }
    }
    return excess_;
  }

 private:
  struct Frame {
    enum class Kind { Array, Table } kind;
    std::size_t depth;  // of the values directly inside
  };

  bool at_end() const { return pos_ >= text_.size(); }
  bool at(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }

  void check(std::size_t depth, std::size_t where) {
    if (depth > limit_ && !excess_) excess_ = where;
  }

  void skip_comment() {
    while (!at_end() && text_[pos_] != '\n') ++pos_;
  }
  void skip_blanks() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // Past a string that starts here; an unterminated one ends at the end of
  // its line (the parser refuses it).
  void skip_string() {
    const char quote = text_[pos_];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (at(triple)) {
      pos_ += 3;
      while (!at_end() && !at(triple)) pos_ += basic && text_[pos_] == '\\' ? 2 : 1;
      pos_ = std::min(pos_ + 3, text_.size());
      // Up to two quotes right before the closing ones belong to the string.
      for (int extra = 0; extra < 2 && !at_end() && text_[pos_] == quote; ++extra) ++pos_;
      return;
    }
    ++pos_;
    while (!at_end() && text_[pos_] != quote && text_[pos_] != '\n') pos_ += basic && text_[pos_] == '\\' ? 2 : 1;
    if (!at_end() && text_[pos_] == quote) ++pos_;
  }

  // A key of one or more dotted parts, under a table whose values sit at
  // `base`; the depth of the key's value.
  std::size_t key(std::size_t base) {
    std::size_t depth = base;
    for (;;) {
      skip_blanks();
      if (at_end()) return depth;
      const std::size_t start = pos_;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_bare_key_byte(c)) {
        while (!at_end() && is_bare_key_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      } else {
        return depth;
      }
      check(++depth, start);
      if (excess_) return depth;
      skip_blanks();
      if (at_end() || text_[pos_] != '.') return depth;
      ++pos_;
    }
  }

  // "[a.b]" or "[[a.b]]" at the start of a line.
  void header() {
    ++pos_;
    const bool array_of_tables = !at_end() && text_[pos_] == '[';
    if (array_of_tables) ++pos_;
    // An array of tables holds a table: one level more than its key.
    table_depth_ = key(0) + (array_of_tables ? 1 : 0);
    check(table_depth_, pos_);
    skip_blanks();
    for (int brackets = array_of_tables ? 2 : 1; brackets > 0 && !at_end() && text_[pos_] == ']'; --brackets) ++pos_;
  }

  void open(Frame::Kind kind, std::size_t depth) {
    frames_.push_back(Frame{kind, depth});
    check(depth, pos_);
    ++pos_;
  }
  void close(Frame::Kind kind) {
    if (!frames_.empty() && frames_.back().kind == kind) frames_.pop_back();
    ++pos_;
  }

  void value_token(char c) {
    switch (c) {
      case '"':
      case '\'':
        skip_string();
        return;
      case '[':
        open(Frame::Kind::Array, value_depth_ + 1);
        value_depth_ = frames_.back().depth;
        return;
      case '{':
        open(Frame::Kind::Table, value_depth_);
        expect_key_ = true;
        return;
      case ']':
        close(Frame::Kind::Array);
        return;
      case '}':
        close(Frame::Kind::Table);
        return;
      case ',':
        ++pos_;
        if (frames_.empty()) return;
        if (frames_.back().kind == Frame::Kind::Table) {
          expect_key_ = true;
        } else {
          value_depth_ = frames_.back().depth;
        }
        return;
      default:
        // "=", numbers, dates, booleans: nothing that nests.
        ++pos_;
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  bool line_start_ = true;
  bool expect_key_ = false;
  std::size_t table_depth_ = 0;  // of the values of the current [table]
  std::size_t value_depth_ = 0;  // of the value that comes next
  std::vector<Frame> frames_;
  std::optional<std::size_t> excess_;
};

// 1-based line and column (in characters) of a byte offset.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> find_excess_nesting(std::string_view text, std::size_t limit) {
  auto offset = NestingScan(text, limit).run();
  if (!offset) return std::nullopt;
  return "keys and values nested more than " + std::to_string(limit) + " levels deep" + position_text(text, *offset);
}

Result<toml::table, std::string> parse_pyproject_text(std::string_view text, std::string_view source_path) {
  if (auto excess = find_excess_nesting(text)) return err(std::move(*excess));
  try {
    return toml::parse(text, source_path);
  } catch (const toml::parse_error& error) {
    return err(describe_toml_error(error));
  }
}

Result<std::string, std::string> pyproject_text(const toml::table& document) {
  // Basic (double-quoted) strings, as pyproject files are usually written.
  constexpr auto kFlags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings &
                          ~toml::format_flags::allow_multi_line_strings;
  try {
    std::ostringstream out;
    out << toml::toml_formatter(document, kFlags) << "\n";
    return std::move(out).str();
  } catch (const std::exception& error) {
    return err(std::string("Failed to serialize pyproject.toml: ") + error.what());
  }
}

std::string describe_toml_error(const toml::parse_error& error) {
  std::ostringstream out;
  out << error.description() << " at line " << error.source().begin.line << ", column "
      << error.source().begin.column;
  return out.str();
}

}  // namespace corvane::env
