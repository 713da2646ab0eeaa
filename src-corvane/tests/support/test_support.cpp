#include "test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("velmora-test-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path fixtures_dir() { return VELMORA_FIXTURES_DIR; }

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

}  // namespace corvane::testing
