/*
 * Builds the debug tree's nodes and writes them in both forms. Each factory sets the kind and
 * fills the members that kind uses: records and wrapped values keep their name in text_, records
 * and maps share fields_, and lists and wrapped values share items_. compact() and write_pretty()
 * switch on the kind and recurse into the children. The of() overloads turn scalars into leaves
 * and quote texts through text::quote.
 */
#include "util/debug.hpp"

#include "util/text.hpp"

namespace corvane::debug {

Node Node::leaf(std::string text) {
  Node n;
  n.kind_ = Kind::Leaf;
  n.text_ = std::move(text);
  return n;
}

Node Node::record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
  Node n;
  n.kind_ = Kind::Record;
  n.text_ = std::move(name);
  n.fields_ = std::move(fields);
  return n;
}

Node Node::list(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::List;
  n.items_ = std::move(items);
  return n;
}

Node Node::wrapped(std::string name, Node inner) {
  Node n;
  n.kind_ = Kind::Wrapped;
  n.text_ = std::move(name);
  // A wrapped node keeps its single inner value as items_[0]. Both writers read it through
  // front(), so every Wrapped node must come from this factory.
  n.items_.push_back(std::move(inner));
  return n;
}

Node Node::map(std::vector<std::pair<std::string, Node>> entries) {
  Node n;
  n.kind_ = Kind::Map;
  n.fields_ = std::move(entries);
  return n;
}

std::string Node::compact() const {
  std::string out;
  switch (kind_) {
    case Kind::Leaf:
      return text_;
    case Kind::Record:
      out = text_;
      // A record without fields prints its bare name, e.g. "Empty" rather than "Empty {  }". An
      // empty list or map needs no special case, since its loop leaves "[]" or "{}".
      if (fields_.empty()) return out;
      out += " { ";
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ", ";
        out += fields_[i].first;
        out += ": ";
        out += fields_[i].second.compact();
      }
      out += " }";
      return out;
    case Kind::List:
      out = "[";
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += items_[i].compact();
      }
      out += "]";
      return out;
    case Kind::Wrapped:
      // For example, wrapped("Some", leaf("1")) gives "Some(1)".
      return text_ + "(" + items_.front().compact() + ")";
    case Kind::Map:
      out = "{";
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ", ";
        // Map keys are quoted, while record field names are written bare.
        out += text::quote(fields_[i].first);
        out += ": ";
        out += fields_[i].second.compact();
      }
      out += "}";
      return out;
  }
  return out;
}

std::string Node::pretty() const {
  std::string out;
  write_pretty(out, 0);
  return out;
}

void Node::write_pretty(std::string& out, int depth) const {
  // Children sit one level deeper than the closing bracket. Record A with field x: [1] at depth 0
  // gives "A {\n    x: [\n        1,\n    ],\n}".
  const std::string inner_indent(static_cast<size_t>(depth + 1) * 4, ' ');
  const std::string outer_indent(static_cast<size_t>(depth) * 4, ' ');
  switch (kind_) {
    case Kind::Leaf:
      out += text_;
      return;
    case Kind::Record:
      out += text_;
      // An empty record still shows its name alone, and an empty list gives "[]" instead of an
      // open bracket with nothing inside.
      if (fields_.empty()) return;
      out += " {\n";
      for (const auto& [name, value] : fields_) {
        out += inner_indent + name + ": ";
        value.write_pretty(out, depth + 1);
        out += ",\n";
      }
      out += outer_indent + "}";
      return;
    case Kind::List:
      if (items_.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (const auto& item : items_) {
        out += inner_indent;
        item.write_pretty(out, depth + 1);
        out += ",\n";
      }
      out += outer_indent + "]";
      return;
    case Kind::Map:
      if (fields_.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (const auto& [key, value] : fields_) {
        out += inner_indent + text::quote(key) + ": ";
        value.write_pretty(out, depth + 1);
        out += ",\n";
      }
      out += outer_indent + "}";
      return;
    case Kind::Wrapped:
      // A wrapped value is always spread over lines, even around a leaf: Some(1) becomes "Some(\n
      // 1,\n)".
      out += text_ + "(\n" + inner_indent;
      items_.front().write_pretty(out, depth + 1);
      out += ",\n" + outer_indent + ")";
      return;
  }
}

// The const char* overload is needed because a string literal would otherwise pick of(bool), since
// a pointer-to-bool conversion beats the conversion to string_view.
Node of(std::string_view text) { return Node::leaf(text::quote(text)); }
Node of(const std::string& text) { return Node::leaf(text::quote(text)); }
Node of(const char* text) { return Node::leaf(text::quote(text)); }
Node of(bool value) { return Node::leaf(value ? "true" : "false"); }
Node of(int64_t value) { return Node::leaf(std::to_string(value)); }
Node of(int32_t value) { return Node::leaf(std::to_string(value)); }
Node of(uint32_t value) { return Node::leaf(std::to_string(value)); }
Node of(uint16_t value) { return Node::leaf(std::to_string(value)); }
Node of(uint64_t value) { return Node::leaf(std::to_string(value)); }

}  // namespace corvane::debug
