/*
 * Writes EnvData records as ordered JSON and reads them back in two passes. env_data_json and
 * service_json build the written text, with absent optionals written as null. On reading,
 * RepeatedKeyFinder first walks the text as parser events, building nothing, and stops at a
 * repeated record key, excessive nesting or a syntax error. Only then is the text parsed into a
 * json value, which Converter walks into EnvData. The first failing read stores its message in
 * error_ and ends the walk.
 */
#include "metadata/json.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_error.hpp"
#include "util/json_events.hpp"
#include "util/json_nesting.hpp"

namespace corvane::metadata {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- writing ---------------------------------------------------------------

template <class T>
ordered_json optional_value(const std::optional<T>& value) {
  // An absent value is written as an explicit null, so every record key appears in the output
  // whether or not it is set.
  if (!value) return nullptr;
  return *value;
}

// The SSL strategy is written by its variant name, or null when none is chosen.
ordered_json optional_name(const std::optional<SslStrategy>& value) {
  if (!value) return nullptr;
  return std::string(variant_name(*value));
}

// ordered_json keeps insertion order, so these assignments fix the key order in the file:
// service_type, whl_file, uv_command, pid, port.
ordered_json service_json(const Service& service) {
  ordered_json out = ordered_json::object();
  out[keys::kServiceType] = std::string(variant_name(service.service_type));
  out[keys::kWhlFile] = optional_value(service.whl_file);
  out[keys::kUvCommand] = service.uv_command;
  out[keys::kPid] = optional_value(service.pid);
  out[keys::kPort] = optional_value(service.port);
  return out;
}

ordered_json env_data_json(const EnvData& data) {
  ordered_json corvane = ordered_json::object();
  // The pid is always written as a number; ssl_strategy becomes null when unset.
  corvane[keys::kPid] = data.corvane.pid;
  corvane[keys::kSslStrategy] = optional_name(data.corvane.ssl_strategy);

  ordered_json environments = ordered_json::object();
  for (const auto& [name, details] : data.environments) {
    ordered_json env = ordered_json::object();
    env[keys::kPath] = details.path;
    env[keys::kEnvType] = std::string(variant_name(details.env_type));
    // An environment without a service list is written as null, while an empty list is written as
    // [], so a read keeps the two apart.
    if (details.services) {
      ordered_json services = ordered_json::array();
      for (const auto& service : *details.services) services.push_back(service_json(service));
      env[keys::kServices] = std::move(services);
    } else {
      env[keys::kServices] = nullptr;
    }
    // The names come sorted and unique from the map; appending skips the
    // ordered object's search for an existing key, which would make a file
    // of many environments quadratic to write.
    environments.get_ref<ordered_json::object_t&>().emplace_back(name, std::move(env));
  }

  // The root object always holds exactly two keys, corvane first, then environments.
  ordered_json out = ordered_json::object();
  out[keys::kCorvane] = std::move(corvane);
  out[keys::kEnvironments] = std::move(environments);
  return out;
}

// Texts in the records come from valid UTF-8 sources; should one not be, its
// bad bytes become U+FFFD rather than making the write fail.
std::string dump(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// A text as a JSON string, for error messages.
std::string json_quoted(std::string_view text) {
  // For example, the text a"b comes out as "a\"b", quotes included, ready to put into a message.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- repeated keys -----------------------------------------------------------

// Which record an object of the text stands for, so that a repeated key can be
// refused in records (but not among environment names, where the later entry
// wins, nor inside values the records do not have).
enum class Scope { Root, Corvane, Environments, Env, Services, Service, Other };

// One open object or array of the text. Each Frame keeps the key most recently read in its object
// so that push can classify the container opened right after it. seen holds the record keys met so
// far; a scope has at most five, so a linear search is enough.
struct Frame {
  Scope scope;
  std::string env_name;  // for Env, Services and Service
  std::string last_key;
  std::vector<std::string> seen;
};

// Only keys the records read are checked. An unknown key repeated inside a service passes, and
// Environments falls to false, so repeated environment names also pass.
bool is_record_key(Scope scope, std::string_view key) {
  using namespace keys;
  switch (scope) {
    case Scope::Root:
      return key == kCorvane || key == kEnvironments;
    case Scope::Corvane:
      return key == kPid || key == kSslStrategy;
    case Scope::Env:
      return key == kPath || key == kEnvType || key == kServices;
    case Scope::Service:
      return key == kServiceType || key == kWhlFile || key == kUvCommand || key == kPid ||
             key == kPort;
    default:
      return false;
  }
}

std::string scope_text(const Frame& frame) {
  switch (frame.scope) {
    case Scope::Root:
      return "the top-level object";
    case Scope::Corvane:
      return "\"corvane\"";
    case Scope::Env:
      return "environment " + json_quoted(frame.env_name);
    case Scope::Service:
      return "a service of environment " + json_quoted(frame.env_name);
    default:
      return "an object";
  }
}

// Reads the text once, without building anything, and stops at the first
// repeated record key, nesting past json_nesting::kMaxNesting or syntax
// error, whichever comes first in the text. (The records nest five levels;
// a value built from a deeper text would be copied and written out
// recursively, one stack frame per level, until the stack ran out.) (The library's filtering parser would do the same while building
// the value, but it searches the enclosing object at the end of every nested
// one: quadratic in the number of environments.)
class RepeatedKeyFinder : public util::JsonEventSkipper {
 public:
  std::optional<std::string> repeated;
  std::optional<std::string> syntax_error;
  bool too_deep = false;

  // An object and an array go through the same depth check and classification; only the array flag
  // differs.
  bool start_object(std::size_t) override { return push(/*is_array=*/false); }
  bool end_object() override {
    // The parser reports an end only after its matching start, so the stack is not empty here.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return push(/*is_array=*/true); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool key(string_t& key) override { return on_key(key); }
  // Returning false stops sax_parse; the message is kept for parse_env_data to report.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    syntax_error = describe_json_error(error);
    return false;
  }

 private:
  bool push(bool is_array) {
    // The check runs before the push, so with a limit of N the (N+1)th nested opening is refused
    // and sets too_deep.
    if (stack_.size() >= static_cast<size_t>(json_nesting::kMaxNesting)) {
      too_deep = true;
      return false;
    }
    Frame frame{Scope::Other, {}, {}, {}};
    if (stack_.empty()) {
      // A top-level array is Other, so nothing inside it is checked; Converter later rejects it as
      // not an object.
      frame.scope = is_array ? Scope::Other : Scope::Root;
    } else {
      const Frame& parent = stack_.back();
      // Root's children are classified by the key just read. An array under "corvane", or an
      // object under any other key, stays Other.
      if (parent.scope == Scope::Root && !is_array) {
        if (parent.last_key == keys::kCorvane) frame.scope = Scope::Corvane;
        if (parent.last_key == keys::kEnvironments) frame.scope = Scope::Environments;
      } else if (parent.scope == Scope::Environments && !is_array) {
        frame.scope = Scope::Env;
        frame.env_name = parent.last_key;
      } else if (parent.scope == Scope::Env && is_array && parent.last_key == keys::kServices) {
        frame.scope = Scope::Services;
        frame.env_name = parent.env_name;
      } else if (parent.scope == Scope::Services && !is_array) {
        frame.scope = Scope::Service;
        frame.env_name = parent.env_name;
      }
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  // last_key is stored before the record check because push needs it even for keys that are not
  // record keys, such as environment names. For example, {"corvane":{"pid":1,"pid":2}} stops at
  // the second pid with: duplicate field "pid" in "corvane".
  bool on_key(const std::string& key) {
    Frame& frame = stack_.back();
    frame.last_key = key;
    if (!is_record_key(frame.scope, key)) return true;
    for (const auto& seen : frame.seen) {
      if (seen == key) {
        repeated = "duplicate field " + json_quoted(key) + " in " + scope_text(frame);
        return false;
      }
    }
    frame.seen.push_back(key);
    return true;
  }

  std::vector<Frame> stack_;
};

// ---- records from the parsed value -------------------------------------------

// A rejected value as a message shows it: never more than 60 characters,
// made without recursion, whatever the value holds.
std::string shown(const json& value) { return json_nesting::excerpt(value, 60); }

class Converter {
 public:
  // Checks run in text-independent order: the root type, then "corvane", then each environment in
  // the order items() yields. The first failure is the only error reported.
  Result<EnvData, std::string> env_data(const json& value) {
    if (!value.is_object()) return fail("invalid type: " + shown(value) + ", expected the metadata object");
    EnvData data;
    const json* corvane = member(value, keys::kCorvane);
    if (!corvane) return fail(missing(keys::kCorvane, "the top-level object"));
    if (!corvane->is_object()) {
      return fail("invalid type for \"corvane\": expected an object, found " + shown(*corvane));
    }
    if (!read_corvane(*corvane, data.corvane)) return fail(error_);

    const json* environments = member(value, keys::kEnvironments);
    if (!environments) return fail(missing(keys::kEnvironments, "the top-level object"));
    if (!environments->is_object()) {
      return fail("invalid type for \"environments\": expected an object, found " + shown(*environments));
    }
    for (const auto& [name, env] : environments->items()) {
      EnvDetails details;
      if (!read_env(name, env, details)) return fail(error_);
      data.environments[name] = std::move(details);
    }
    return data;
  }

 private:
  static Result<EnvData, std::string> fail(std::string message) { return err(std::move(message)); }

  // The returned pointer points into `object` and stays valid only while that value lives.
  static const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  static std::string missing(std::string_view key, const std::string& where) {
    return "missing field " + json_quoted(key) + " in " + where;
  }

  // The stored message goes to error_, and the false return lets a reader write return error(...).
  bool error(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool bad(std::string_view key, const std::string& where, const std::string& expected, const json& found) {
    return error("invalid value for " + json_quoted(key) + " in " + where + ": expected " +
                 expected + ", found " + shown(found));
  }

  // Null counts as absent. When the field is required, a null is reported as an invalid value,
  // while a missing key is reported as a missing field.
  template <class T>
  bool read_number(const json& object, std::string_view key, const std::string& where, bool required,
                   std::optional<T>& out) {
    const json* value = member(object, key);
    if (!value || value->is_null()) {
      if (required) return value ? bad(key, where, range_text<T>(), *value) : error(missing(key, where));
      out.reset();
      return true;
    }
    // With T = uint32_t, as for the corvane pid, 4294967295 is accepted and 4294967296 is rejected
    // with "an integer from 0 to 4294967295".
    constexpr uint64_t max = std::numeric_limits<T>::max();
    if (value->is_number_unsigned()) {
      const auto n = value->get<uint64_t>();
      if (n <= max) {
        out = static_cast<T>(n);
        return true;
      }
    } else if (value->is_number_integer() && value->get<int64_t>() == 0) {
      out = 0;  // "-0"
      return true;
    }
    return bad(key, where, range_text<T>(), *value);
  }

  template <class T>
  static std::string range_text() {
    return "an integer from 0 to " + std::to_string(std::numeric_limits<T>::max());
  }

  // Same absent-or-null rule as read_number; any non-string value is rejected.
  bool read_text(const json& object, std::string_view key, const std::string& where, bool required,
                 std::optional<std::string>& out) {
    const json* value = member(object, key);
    if (!value || value->is_null()) {
      if (required) return value ? bad(key, where, "a string", *value) : error(missing(key, where));
      out.reset();
      return true;
    }
    if (!value->is_string()) return bad(key, where, "a string", *value);
    out = value->get<std::string>();
    return true;
  }

  // Reads an enumeration through `parse` (variant name -> value).
  template <class E, class Parse>
  bool read_variant(const json& object, std::string_view key, const std::string& where, bool required,
                    const char* variants, Parse parse, std::optional<E>& out) {
    // The type is checked here first so that a non-string value reports the list of variant names
    // as expected, instead of read_text's "a string".
    std::optional<std::string> text;
    const std::string expected = std::string("one of ") + variants;
    const json* value = member(object, key);
    if (value && !value->is_null() && !value->is_string()) return bad(key, where, expected, *value);
    if (!read_text(object, key, where, required, text)) return false;
    if (!text) {
      out.reset();
      return true;
    }
    out = parse(*text);
    // value is not null here because text was set, so the rejected string itself is shown; for
    // example, "Foo" is reported against the three listed names.
    if (!out) return bad(key, where, expected, *value);
    return true;
  }

  bool read_corvane(const json& object, Corvane& out) {
    const std::string where = "\"corvane\"";
    std::optional<uint32_t> pid;
    if (!read_number(object, keys::kPid, where, true, pid)) return false;
    // The dereference holds because the pid was read as required, so a false return would already
    // have left.
    out.pid = *pid;
    return read_variant(object, keys::kSslStrategy, where, false,
                        "\"NativeTlsWithCertFile\", \"NativeTlsSystemCerts\", \"UvDefaultTls\"",
                        parse_ssl_strategy, out.ssl_strategy);
  }

  bool read_env(const std::string& name, const json& object, EnvDetails& out) {
    const std::string where = "environment " + json_quoted(name);
    if (!object.is_object()) return error("invalid type for " + where + ": expected an object, found " + shown(object));
    std::optional<std::string> path;
    if (!read_text(object, keys::kPath, where, true, path)) return false;
    out.path = std::move(*path);
    std::optional<EnvType> env_type;
    if (!read_variant(object, keys::kEnvType, where, true, "\"Internal\", \"Project\", \"DataView\"",
                      parse_env_type, env_type)) {
      return false;
    }
    out.env_type = *env_type;

    const json* services = member(object, keys::kServices);
    // An absent or null list leaves services unset; emplace then turns [] into an empty list,
    // which is written back as [].
    if (!services || services->is_null()) return true;
    if (!services->is_array()) return bad(keys::kServices, where, "an array or null", *services);
    out.services.emplace();
    const std::string service_where = "a service of " + where;
    // Elements are read in order, and the first bad element ends the read of the whole
    // environment.
    for (const auto& element : *services) {
      if (!element.is_object()) {
        return error("invalid type in \"services\" of " + where + ": expected an object, found " + shown(element));
      }
      Service service;
      if (!read_service(element, service_where, service)) return false;
      out.services->push_back(std::move(service));
    }
    return true;
  }

  bool read_service(const json& object, const std::string& where, Service& out) {
    std::optional<ServiceType> service_type;
    if (!read_variant(object, keys::kServiceType, where, true, "\"Server\", \"Preview\", \"None\"",
                      parse_service_type, service_type)) {
      return false;
    }
    out.service_type = *service_type;
    // whl_file may be absent or null; uv_command below is required, and pid and port are optional.
    if (!read_text(object, keys::kWhlFile, where, false, out.whl_file)) return false;
    std::optional<std::string> uv_command;
    if (!read_text(object, keys::kUvCommand, where, true, uv_command)) return false;
    out.uv_command = std::move(*uv_command);
    if (!read_number(object, keys::kPid, where, false, out.pid)) return false;
    return read_number(object, keys::kPort, where, false, out.port);
  }

  std::string error_;
};

}  // namespace

std::string to_compact_json(const EnvData& data) { return dump(env_data_json(data), -1); }

std::string to_indented_json(const EnvData& data) { return dump(env_data_json(data), 2); }

// Only the tag prefix is removed; the rest of the library's message is kept.
std::string describe_json_error(const std::exception& error) {
  // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
  return util::without_json_exception_tag(error.what());
}

// The finder stops at its first problem, so at most one of repeated, too_deep and syntax_error is
// set. "unreadable JSON" covers a failure that set none of them.
Result<EnvData, std::string> parse_env_data(std::string_view text) {
  RepeatedKeyFinder finder;
  if (!json::sax_parse(text.begin(), text.end(), &finder)) {
    if (finder.repeated) return err(std::move(*finder.repeated));
    if (finder.too_deep) {
      return err("parse error at " + json_nesting::too_deep_position(text) + ": " + json_nesting::too_deep_text());
    }
    return err(finder.syntax_error.value_or(std::string("unreadable JSON")));
  }
  // The text is parsed a second time to build the value; this catch also reports errors that the
  // event pass did not reject.
  json value;
  try {
    value = json::parse(text.begin(), text.end());
  } catch (const json::exception& error) {
    return err(describe_json_error(error));
  }
  // The record rules (types, required keys, ranges and variant names) are applied only at this
  // point, on the built value.
  return env_data_from_json(value);
}

Result<EnvData, std::string> env_data_from_json(const json& value) { return Converter{}.env_data(value); }

}  // namespace corvane::metadata
