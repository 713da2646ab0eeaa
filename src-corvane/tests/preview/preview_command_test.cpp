// The preview's command: backend URL, variables, and a rendering that never
// shows a variable's value.
#include "preview/preview_command.hpp"

#include <gtest/gtest.h>

namespace corvane::preview {
namespace {

using metadata::EnvDetails;
using metadata::EnvType;
using metadata::Service;
using metadata::ServiceType;

Service service(ServiceType type, std::optional<uint16_t> port) {
  Service s;
  s.service_type = type;
  s.port = port;
  return s;
}

EnvDetails env(EnvType type, std::optional<std::vector<Service>> services) {
  EnvDetails d;
  d.path = "/x";
  d.env_type = type;
  d.services = std::move(services);
  return d;
}

TEST(PreviewCommand, BackendUrlComesFromTheFirstInternalEnvironmentsServerWithAPort) {
  struct Case {
    const char* name;
    metadata::Environments environments;
    std::string url;
  };
  const Case cases[] = {
      {"no environments", {}, "http://127.0.0.1:9000"},
      {"server with port",
       {{"application_backend", env(EnvType::Internal, std::vector{service(ServiceType::Server, 9123)})}},
       "http://127.0.0.1:9123"},
      {"server without port, then one with",
       {{"application_backend", env(EnvType::Internal, std::vector{service(ServiceType::Server, std::nullopt),
                                                                   service(ServiceType::Server, 9200)})}},
       "http://127.0.0.1:9200"},
      {"server without port",
       {{"application_backend", env(EnvType::Internal, std::vector{service(ServiceType::Server, std::nullopt)})}},
       "http://127.0.0.1:9000"},
      {"only the first internal environment is looked at",
       {{"a_first", env(EnvType::Internal, std::nullopt)},
        {"b_second", env(EnvType::Internal, std::vector{service(ServiceType::Server, 9300)})}},
       "http://127.0.0.1:9000"},
      {"project servers do not count",
       {{"p1", env(EnvType::Project, std::vector{service(ServiceType::Server, 9400)})}},
       "http://127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    metadata::EnvData data;
    data.environments = c.environments;
    EXPECT_EQ(backend_url(find_backend_service(data)), c.url) << c.name;
  }
}

TEST(PreviewCommand, RunsAppPyInTheEnvironmentWithTheFivePreviewVariables) {
  process::Command base("/side/uv");
  base.add_args({"run", "--python", "3.13.11"}).env_remove("PYTHONHOME");
  const auto cmd = build_preview_command(base, "/app/uploads/p1", 8051, "p1", "http://127.0.0.1:9123");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"run", "--python", "3.13.11", "--directory", "/app/uploads/p1",
                                                "app.py"}));
  EXPECT_EQ(cmd.cwd, "/app/uploads/p1");
  const std::vector<std::pair<std::string, std::optional<std::string>>> tail(cmd.env_changes.end() - 5,
                                                                             cmd.env_changes.end());
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                      {"PORT", "8051"},
                      {"HOST", "localhost"},
                      {"TESSAL_DEBUG", "True"},
                      {"PROJECT_ID", "p1"},
                      {"VELMORA_STUDIO_BACKEND_URL", "http://127.0.0.1:9123"}}));
  EXPECT_EQ(cmd.stdout_mode, process::Stdio::Piped);
  EXPECT_EQ(cmd.stderr_mode, process::Stdio::Piped);
  EXPECT_EQ(cmd.stdin_mode, process::Stdio::Inherit);
}

TEST(PreviewCommand, DescriptionNamesChangedVariablesButNeverTheirValues) {
  process::Command cmd("/side/uv");
  cmd.add_args({"run", "app.py"})
      .current_dir("/app/uploads/p1")
      .env("HTTPS_PROXY", "http://alice:s3cret@proxy:3128")
      .env("UV_INDEX_URL", "https://bob:t0ken@index.example/simple")
      .env_remove("PYTHONHOME");
  const std::string text = describe_command(cmd);
  EXPECT_EQ(text, "cd \"/app/uploads/p1\" && \"/side/uv\" \"run\" \"app.py\" [sets HTTPS_PROXY, UV_INDEX_URL] "
                  "[removes PYTHONHOME]");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("t0ken"), std::string::npos);
}

}  // namespace
}  // namespace corvane::preview
