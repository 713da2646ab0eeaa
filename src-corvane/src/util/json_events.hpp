#pragma once
// A reader of the JSON library's event (SAX) interface that takes every
// value and keeps none: the base of readers that look at some events only,
// each of which still says what a parse error means to it.

#include <cstddef>

#include <nlohmann/json.hpp>

namespace corvane::util {

class JsonEventSkipper : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
};

}  // namespace corvane::util
