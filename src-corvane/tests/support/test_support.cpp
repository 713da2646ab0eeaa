#include "test_support.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "process/process.hpp"
#include "process/tree_stop.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

fs::path fixtures_dir() { return VELMORA_FIXTURES_DIR; }

FakeUv::FakeUv(fs::path sidecar_dir) : dir_(std::move(sidecar_dir)) {
  fs::create_directories(dir_);
  fs::copy_file(fixtures_dir() / "fake_uv.py", uv_path(), fs::copy_options::overwrite_existing);
  fs::permissions(uv_path(), fs::perms::owner_all, fs::perm_options::add);
}

void FakeUv::set_rules(const nlohmann::json& rules) const {
  fs::remove(dir_ / "fake_uv_state.json");  // "times" counts start again
  write_file(dir_ / "fake_uv.json", nlohmann::json{{"rules", rules}}.dump());
}

std::vector<nlohmann::json> FakeUv::calls() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "uv_calls.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

ProcessGroupGuard::~ProcessGroupGuard() {
  if (leader_ <= 0) return;
  ::kill(-leader_, SIGKILL);
  // A leader started through the process layer is collected by it; one
  // forked by the test is collected here.
  if (!process::wait(static_cast<process::Pid>(leader_), std::chrono::seconds(5))) {
    (void)::waitpid(leader_, nullptr, 0);
  }
}

}  // namespace corvane::testing
