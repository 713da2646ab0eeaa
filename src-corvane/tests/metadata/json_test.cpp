/*
 * Checks the metadata JSON reader and writers against fixed texts. A table of inputs either parses
 * with parse_env_data and writes back through to_compact_json as an exact expected text, or is
 * refused with an error that contains a given fragment. The accepted rows show that left-out
 * optional fields come back as null, unknown keys are skipped, and a later environment of the same
 * name replaces an earlier one. Further tests pin the indented layout and its round trip, the
 * escapes used for control characters, the debug renderings of the records, and how
 * insert_environment replaces a record and returns the old one.
 */
#include "metadata/json.hpp"

#include <gtest/gtest.h>

namespace corvane::metadata {
namespace {

// The compact text of a default EnvData: pid 0, no strategy, no environments. It is also the
// expected write-back for every input that only adds whitespace to it.
constexpr const char* kDefault = R"({"corvane":{"pid":0,"ssl_strategy":null},"environments":{}})";

// A whole file around one environment "e" of the given services text.
std::string with_services(const std::string& services) {
  // Fixes pid 1 and one environment "e" at "/p" of type Project, so only the services value
  // differs between rows. The closing "}}}" ends the environment, the environments object and the
  // whole record.
  return R"({"corvane":{"pid":1,"ssl_strategy":null},"environments":{"e":{"path":"/p","env_type":"Project","services":)" +
         services + "}}}";
}

// Wraps one service object in a one-element array, so with_service("{}") gives a services value of
// [{}].
std::string with_service(const std::string& service) { return with_services("[" + service + "]"); }

// One table row; its name becomes the test name, so it must be unique and use only letters, digits
// and underscores.
struct Case {
  const char* name;
  std::string text;
  // Empty: rejected. Otherwise the compact text the record writes back.
  std::string written_back;
  // Defaults to "", which find locates at position 0 in any message, so a refused row without a
  // fragment only checks that the text is refused.
  const char* error_fragment = "";
};

// Keeps the test names short: ctest shows the case name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own; each instantiated row reaches the test through GetParam.
class ReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderTable, ReadsOrRejects) {
  const Case& c = GetParam();
  auto parsed = parse_env_data(c.text);
  // An empty expected text selects the refusal branch. The ASSERT stops the test there, so error()
  // is never read from a success and the value is never read from a failure.
  if (c.written_back.empty()) {
    ASSERT_FALSE(parsed.ok()) << "accepted: " << c.text;
    EXPECT_NE(parsed.error().find(c.error_fragment), std::string::npos) << parsed.error();
  } else {
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Comparing the compact output, not the input, means texts with whitespace, left-out optionals
    // or unknown keys pass only if they normalise to exactly this form.
    EXPECT_EQ(to_compact_json(*parsed), c.written_back);
  }
}

// The minimal Preview service spelled out in full. A service that gives only service_type and
// uv_command is written back like this, with whl_file, pid and port null and the keys in this
// fixed order.
const std::string kService = R"({"service_type":"Preview","whl_file":null,"uv_command":"u","pid":null,"port":null})";

// The last argument names each generated test after Case::name, as in
// Texts/ReaderTable.ReadsOrRejects/port_too_large. In unknown_keys_everywhere, "x":{"a":1,"a":2}
// shows that repeated keys inside an unknown member are skipped, while repeated known fields such
// as pid are refused further down.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderTable,
    ::testing::Values(
        Case{"default", kDefault, kDefault},
        Case{"pid_without_strategy", R"({"corvane":{"pid":7},"environments":{}})",
             R"({"corvane":{"pid":7,"ssl_strategy":null},"environments":{}})"},
        Case{"strategy", R"({"corvane":{"pid":1,"ssl_strategy":"NativeTlsSystemCerts"},"environments":{}})",
             R"({"corvane":{"pid":1,"ssl_strategy":"NativeTlsSystemCerts"},"environments":{}})"},
        Case{"service_optionals_left_out", with_service(R"({"service_type":"Preview","uv_command":"u"})"),
             with_service(kService)},
        Case{"empty_services_stay_empty", with_services("[]"), with_services("[]")},
        Case{"null_services", with_services("null"), with_services("null")},
        Case{"missing_services",
             R"({"corvane":{"pid":1,"ssl_strategy":null},"environments":{"e":{"path":"/p","env_type":"Project"}}})",
             with_services("null")},
        Case{"unknown_keys_everywhere",
             R"({"x":{"a":1,"a":2},"corvane":{"pid":1,"ssl_strategy":null,"y":[1]},"environments":{"e":{"z":null,"path":"/p","env_type":"Project","services":[{"service_type":"Preview","uv_command":"u","w":{}}]}}})",
             with_service(kService)},
        Case{"port_zero_and_max", with_service(R"({"service_type":"Server","whl_file":"w","uv_command":"u","pid":4294967295,"port":0})"),
             with_service(R"({"service_type":"Server","whl_file":"w","uv_command":"u","pid":4294967295,"port":0})")},
        Case{"trailing_whitespace", std::string(kDefault) + "\n \t\r\n", kDefault},
        Case{"leading_whitespace", std::string(" \n") + kDefault, kDefault},
        Case{"indented", "{\n  \"corvane\": {\n    \"pid\": 0,\n    \"ssl_strategy\": null\n  },\n  \"environments\": {}\n}\n",
             kDefault},
        Case{"later_environment_of_same_name_wins",
             R"({"corvane":{"pid":1,"ssl_strategy":null},"environments":{"e":{"path":"/old","env_type":"DataView"},"e":{"path":"/p","env_type":"Project","services":[]}}})",
             with_services("[]")},
        Case{"escaped_name",
             R"({"corvane":{"pid":0,"ssl_strategy":null},"environments":{"q\"b\\n\n\u0001/é":{"path":"/p","env_type":"Internal","services":null}}})",
             R"({"corvane":{"pid":0,"ssl_strategy":null},"environments":{"q\"b\\n\n\u0001/é":{"path":"/p","env_type":"Internal","services":null}}})"},
        // Rejected.
        Case{"empty", "", "", "unexpected end of input"},
        Case{"only_whitespace", " \n", "", "unexpected end of input"},
        Case{"trailing_characters", std::string(kDefault) + "x", "", "expected end of input"},
        Case{"second_object", std::string(kDefault) + "{}", "", "expected end of input"},
        Case{"missing_corvane", R"({"environments":{}})", "", "missing field \"corvane\""},
        Case{"missing_environments", R"({"corvane":{"pid":0}})", "", "missing field \"environments\""},
        Case{"missing_pid", R"({"corvane":{},"environments":{}})", "", "missing field \"pid\""},
        Case{"missing_path", R"({"corvane":{"pid":0},"environments":{"e":{"env_type":"Project"}}})", "",
             "missing field \"path\" in environment \"e\""},
        Case{"missing_env_type", R"({"corvane":{"pid":0},"environments":{"e":{"path":"/p"}}})", "",
             "missing field \"env_type\""},
        Case{"missing_service_type", with_service(R"({"uv_command":"u"})"), "", "missing field \"service_type\""},
        Case{"missing_uv_command", with_service(R"({"service_type":"Preview"})"), "", "missing field \"uv_command\""},
        Case{"lower_case_env_type", R"({"corvane":{"pid":0},"environments":{"e":{"path":"/p","env_type":"project"}}})",
             "", "expected one of \"Internal\""},
        Case{"strategy_label", R"({"corvane":{"pid":0,"ssl_strategy":"native-tls-system-certs"},"environments":{}})",
             "", "\"ssl_strategy\""},
        Case{"service_type_number", with_service(R"({"service_type":1,"uv_command":"u"})"), "", "\"service_type\""},
        Case{"port_too_large", with_service(R"({"service_type":"Preview","uv_command":"u","port":65536})"), "",
             "expected an integer from 0 to 65535, found 65536"},
        Case{"pid_negative", R"({"corvane":{"pid":-1},"environments":{}})", "", "found -1"},
        Case{"pid_too_large", R"({"corvane":{"pid":4294967296},"environments":{}})", "", "\"pid\""},
        Case{"pid_fraction", R"({"corvane":{"pid":1.5},"environments":{}})", "", "\"pid\""},
        Case{"pid_exponent", R"({"corvane":{"pid":1e3},"environments":{}})", "", "\"pid\""},
        Case{"pid_string", R"({"corvane":{"pid":"7"},"environments":{}})", "", "\"pid\""},
        Case{"pid_null", R"({"corvane":{"pid":null},"environments":{}})", "", "\"pid\""},
        Case{"null_path", R"({"corvane":{"pid":0},"environments":{"e":{"path":null,"env_type":"Project"}}})", "",
             "\"path\""},
        Case{"path_number", R"({"corvane":{"pid":0},"environments":{"e":{"path":1,"env_type":"Project"}}})", "",
             "\"path\""},
        Case{"services_object", with_services("{}"), "", "\"services\""},
        Case{"service_not_object", with_services("[1]"), "", "\"services\""},
        Case{"environments_array", R"({"corvane":{"pid":0},"environments":[]})", "", "\"environments\""},
        Case{"top_level_array", "[]", "", "expected the metadata object"},
        Case{"duplicate_pid", R"({"corvane":{"pid":1,"pid":2},"environments":{}})", "",
             "duplicate field \"pid\" in \"corvane\""},
        Case{"duplicate_top_level", R"({"corvane":{"pid":1},"corvane":{"pid":1},"environments":{}})", "",
             "duplicate field \"corvane\""},
        Case{"duplicate_path", R"({"corvane":{"pid":0},"environments":{"e":{"path":"/a","path":"/b","env_type":"Project"}}})",
             "", "duplicate field \"path\" in environment \"e\""},
        Case{"duplicate_port", with_service(R"({"service_type":"Preview","uv_command":"u","port":1,"port":2})"), "",
             "duplicate field \"port\""},
        Case{"comment", std::string("/*c*/") + kDefault, "", "syntax error"},
        Case{"invalid_utf8_in_string", "{\"corvane\":{\"pid\":0},\"environments\":{\"\xff\":{}}}", "", "UTF-8"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Pins the indented layout: two spaces per level, environment keys in map order, fields in
// declaration order, an empty services list as [] and no trailing newline. The same text must then
// parse back to an equal record.
TEST(MetadataJson, IndentedLayout) {
  EnvData data;
  data.corvane.pid = 3;
  // Braced values follow field order, path, env_type, services for EnvDetails and service_type,
  // whl_file, uv_command, pid, port for Service, which is the order the keys are written in.
  data.environments["a"] = EnvDetails{"/a", EnvType::Internal,
                                      std::vector<Service>{{ServiceType::Server, "src_backend", "server", 10, 9000}}};
  data.environments["b"] = EnvDetails{"/b", EnvType::DataView, std::vector<Service>{}};
  const std::string expected = R"({
  "corvane": {
    "pid": 3,
    "ssl_strategy": null
  },
  "environments": {
    "a": {
      "path": "/a",
      "env_type": "Internal",
      "services": [
        {
          "service_type": "Server",
          "whl_file": "src_backend",
          "uv_command": "server",
          "pid": 10,
          "port": 9000
        }
      ]
    },
    "b": {
      "path": "/b",
      "env_type": "DataView",
      "services": []
    }
  }
})";
  EXPECT_EQ(to_indented_json(data), expected);
  auto back = parse_env_data(expected);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, data);
  // A default record writes 59 bytes, the length of kDefault.
  EXPECT_EQ(to_compact_json(EnvData{}).size(), 59u);
}

TEST(MetadataJson, ControlCharactersUseShortestEscapes) {
  EnvData data;
  // \x1f stops before the quote because a quote is not a hex digit, giving exactly the nine
  // characters the length names.
  data.environments[std::string("\b\t\n\f\r\x1f\"\\/", 9)] = EnvDetails{"ü", EnvType::Project, std::nullopt};
  EXPECT_EQ(to_compact_json(data),
            R"({"corvane":{"pid":0,"ssl_strategy":null},"environments":{"\b\t\n\f\r\u001f\"\\/":{"path":"ü","env_type":"Project","services":null}}})");
}

// debug::render writes a record on one line, with optionals as Some(...) or None, strings quoted
// and maps in braces. render_pretty puts each field on its own line, indents four spaces per level
// and ends every field with a comma.
TEST(MetadataRecords, DebugRendering) {
  EnvData data;
  data.corvane.ssl_strategy = SslStrategy::UvDefaultTls;
  data.environments["x"] = EnvDetails{"/x", EnvType::Project,
                                      std::vector<Service>{{ServiceType::Preview, std::nullopt, "", 5, std::nullopt}}};
  EXPECT_EQ(debug::render(data),
            "EnvData { corvane: Corvane { pid: 0, ssl_strategy: Some(UvDefaultTls) }, environments: {\"x\": EnvDetails "
            "{ path: \"/x\", env_type: Project, services: Some([Service { service_type: Preview, whl_file: None, "
            "uv_command: \"\", pid: Some(5), port: None }]) }} }");
  EXPECT_EQ(debug::render(EnvData{}), "EnvData { corvane: Corvane { pid: 0, ssl_strategy: None }, environments: {} }");
  EXPECT_EQ(debug::render_pretty(Corvane{}), "Corvane {\n    pid: 0,\n    ssl_strategy: None,\n}");
  EnvData one;
  one.environments["a"] = EnvDetails{"/a", EnvType::Internal, std::nullopt};
  EXPECT_EQ(debug::render_pretty(one.environments),
            "{\n    \"a\": EnvDetails {\n        path: \"/a\",\n        env_type: Internal,\n        services: None,\n    },\n}");
}

// insert_environment returns the displaced record, or nothing for a new key. The new record
// replaces the old one whole: services goes from none to an empty list and is not merged.
TEST(MetadataRecords, InsertReplacesWholeAndHandsBackTheOldValue) {
  EnvData data;
  EXPECT_FALSE(data.insert_environment("a", EnvDetails{"/1", EnvType::Project, std::nullopt}).has_value());
  auto replaced = data.insert_environment("a", EnvDetails{"/2", EnvType::DataView, std::vector<Service>{}});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->path, "/1");
  EXPECT_EQ(data.environments.at("a").path, "/2");
  EXPECT_TRUE(data.environments.at("a").services->empty());

  std::vector<Service> services{{ServiceType::Server, "w", "server", 1, 2}};
  // clone_services gives an independent copy, so clearing pid in the copy leaves the original's
  // pid at 1.
  auto copy = clone_services(services);
  copy[0].pid.reset();
  EXPECT_EQ(services[0].pid, 1u);
}

}  // namespace
}  // namespace corvane::metadata
