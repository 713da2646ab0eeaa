#pragma once
// Debug renderings of records, optional values and lists, as log lines and
// status messages show them: Name { field: value, ... }, Some(x) / None,
// [a, b], texts quoted. Each value first becomes a small tree (Node) so that
// the same value can be written on one line or in the multi-line form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::debug {

class Node {
 public:
  // A value written as it stands (a number, a quoted text, None).
  static Node leaf(std::string text);
  // Name { field: value, ... }; a record without fields is its name alone.
  static Node record(std::string name, std::vector<std::pair<std::string, Node>> fields);
  // [a, b, ...]
  static Node list(std::vector<Node> items);
  // Name(value), as in Some(x) or a one-field tuple record.
  static Node wrapped(std::string name, Node inner);
  // {"key": value, ...}: a map with text keys, written quoted.
  static Node map(std::vector<std::pair<std::string, Node>> entries);

  // One line: Name { a: 1, b: "x" }.
  std::string compact() const;
  // Each field or element on its own line, indented by four spaces and
  // followed by a comma; the closing bracket on its own line.
  std::string pretty() const;

 private:
  enum class Kind { Leaf, Record, List, Wrapped, Map };
  void write_pretty(std::string& out, int depth) const;

  Kind kind_ = Kind::Leaf;
  std::string text_;
  std::vector<std::pair<std::string, Node>> fields_;
  std::vector<Node> items_;
};

Node of(std::string_view text);
Node of(const std::string& text);
Node of(const char* text);
Node of(bool value);
Node of(int64_t value);
Node of(int32_t value);
Node of(uint32_t value);
Node of(uint16_t value);
Node of(uint64_t value);

// The generic renderings, declared first so that they can nest in any order
// (an optional list, a map of records holding lists).
template <class T>
  requires requires(const T& t) { t.to_debug(); }
Node of(const T& value);
template <class T>
Node of(const std::optional<T>& value);
template <class T>
Node of(const std::vector<T>& values);
template <class T>
Node of(const std::map<std::string, T>& values);

// Records take part by offering `debug::Node to_debug() const`.
template <class T>
  requires requires(const T& t) { t.to_debug(); }
Node of(const T& value) {
  return value.to_debug();
}

template <class T>
Node of(const std::optional<T>& value) {
  if (!value) return Node::leaf("None");
  return Node::wrapped("Some", of(*value));
}

template <class T>
Node of(const std::vector<T>& values) {
  std::vector<Node> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(of(v));
  return Node::list(std::move(items));
}

template <class T>
Node of(const std::map<std::string, T>& values) {
  std::vector<std::pair<std::string, Node>> entries;
  entries.reserve(values.size());
  for (const auto& [key, value] : values) entries.emplace_back(key, of(value));
  return Node::map(std::move(entries));
}

template <class T>
std::string render(const T& value) {
  return of(value).compact();
}

template <class T>
std::string render_pretty(const T& value) {
  return of(value).pretty();
}

}  // namespace corvane::debug
