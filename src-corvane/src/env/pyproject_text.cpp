#include "env/pyproject_text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace corvane::env {

namespace {

bool is_bare_key_byte(unsigned char c) {
  // Bytes from 0x80 on belong to the Unicode keys some parsers accept.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c >= 0x80;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The parser skips a byte-order mark at the very start, and so does every
// walk over the text here: it sees the document the parser sees.
std::size_t document_start(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The key that a quoted key part stands for (`quoted` with its quotes), so
// that "a", 'a' and a name the same table.
std::string decoded_key(std::string_view quoted) {
  if (quoted.size() < 2) return std::string(quoted);
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quoted.front() == '\'') return std::string(body);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char escape = body[++i];
    switch (escape) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = escape == 'u' ? 4 : 8;
        uint32_t code = 0;
        bool valid = i + digits < body.size();
        for (std::size_t d = 1; valid && d <= digits; ++d) {
          const int value = hex_value(body[i + d]);
          valid = value >= 0;
          code = code * 16 + static_cast<uint32_t>(valid ? value : 0);
        }
        if (valid) {
          append_utf8(out, code);
          i += digits;
        } else {
          // The parser refuses it and says so; the text stays as it is.
          out += '\\';
          out += escape;
        }
        break;
      }
      default: out += escape;  // \" and \\ (and what the parser refuses)
    }
  }
  return out;
}

// A walk over the document that follows only what decides the nesting:
// table headers, keys, arrays and inline tables, and the strings and
// comments that may hide brackets, braces and dots. Depths are the levels
// of the tree the parser builds: the top-level table's values are at level
// 1; each part of a key, each element of an array and each table of an
// array of tables is one level below what holds it. So that a header's
// depth comes out right, the walk remembers which tables that headers name
// are arrays of tables.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit)
      : text_(text), limit_(limit), pos_(document_start(text)) {}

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
  // A table that headers name, with the tables that headers name inside
  // it; only the paths to arrays of tables are kept.
  struct HeaderTable {
    bool array_of_tables = false;
    std::map<std::string, std::unique_ptr<HeaderTable>> tables;
  };
  struct KeyPart {
    std::string name;
    std::size_t offset;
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
  // `base`; the depth of the key's value. The parts go to `parts` when
  // given.
  std::size_t key(std::size_t base, std::vector<KeyPart>* parts = nullptr) {
    std::size_t depth = base;
    for (;;) {
      skip_blanks();
      if (at_end()) return depth;
      const std::size_t start = pos_;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\'') {
        skip_string();
        if (parts) parts->push_back({decoded_key(text_.substr(start, pos_ - start)), start});
      } else if (is_bare_key_byte(c)) {
        while (!at_end() && is_bare_key_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (parts) parts->push_back({std::string(text_.substr(start, pos_ - start)), start});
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

  // "[a.b]" or "[[a.b]]" at the start of a line. An array of tables on the
  // path holds the table that the path goes on in: one level more.
  void header() {
    ++pos_;
    const bool array_of_tables = !at_end() && text_[pos_] == '[';
    if (array_of_tables) ++pos_;
    std::vector<KeyPart> parts;
    key(0, &parts);
    if (excess_) return;
    std::size_t depth = 0;
    HeaderTable* table = &headers_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      HeaderTable* next = nullptr;
      if (table) {
        auto found = table->tables.find(parts[i].name);
        if (found != table->tables.end()) {
          next = found->second.get();
        } else if (array_of_tables) {
          next = (table->tables[parts[i].name] = std::make_unique<HeaderTable>()).get();
        }
      }
      check(++depth, parts[i].offset);
      if (next && last && array_of_tables) {
        // A new table of the array: the tables that headers named in the
        // one before are not in this one.
        next->array_of_tables = true;
        next->tables.clear();
      }
      if (next && next->array_of_tables) check(++depth, last ? pos_ : parts[i].offset);
      table = next;
    }
    table_depth_ = depth;
    skip_blanks();
    for (int brackets = array_of_tables ? 2 : 1; brackets > 0 && !at_end() && text_[pos_] == ']'; --brackets) ++pos_;
  }

  void open(Frame::Kind kind, std::size_t depth) {
    frames_.push_back(Frame{kind, depth});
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
        check(value_depth_, pos_);
        skip_string();
        return;
      case '[':
        // The array is a value at this depth, its elements one below.
        check(value_depth_, pos_);
        open(Frame::Kind::Array, value_depth_ + 1);
        value_depth_ = frames_.back().depth;
        return;
      case '{':
        // The inline table is a value here; its keys count from it.
        check(value_depth_, pos_);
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
      case '=':
        ++pos_;
        return;
      default:
        // Numbers, dates, booleans: a value at this depth, nothing nested.
        check(value_depth_, pos_);
        ++pos_;
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_;
  bool line_start_ = true;
  bool expect_key_ = false;
  std::size_t table_depth_ = 0;  // of the values of the current [table]
  std::size_t value_depth_ = 0;  // of the value that comes next
  std::vector<Frame> frames_;
  HeaderTable headers_;
  std::optional<std::size_t> excess_;
};

// 1-based line and column (in characters) of a byte offset, counted as the
// parser counts them: from after a byte-order mark.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = document_start(text); i < offset && i < text.size(); ++i) {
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
