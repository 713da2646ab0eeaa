#pragma once
// The backend calls the project migrations make, behind one seam so that the
// migrations can be tested against an in-memory stand-in. The production
// implementation goes through the desktop's gRPC client.

#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::startup {

class ProjectBackend {
 public:
  virtual ~ProjectBackend() = default;
  // ActivateProject for the project id: its environment exists and is
  // synchronised with its pyproject.toml afterwards.
  virtual corvane::Result<void, std::string> activate_project(const std::string& project_id) = 0;
  // The environment's requirement lines, joined by line feeds.
  virtual corvane::Result<std::string, std::string> list_dependencies(const std::string& env_name) = 0;
  // Replaces the environment's requirement list without synchronising it.
  virtual corvane::Result<void, std::string> update_dependencies_no_sync(const std::string& env_name,
                                                                         const std::vector<std::string>& lines) = 0;
};

// The in-process backend through the desktop's gRPC client.
std::shared_ptr<ProjectBackend> client_project_backend();

}  // namespace velmora_studio_lib::startup
