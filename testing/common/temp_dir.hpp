#pragma once
// Files for tests: a temporary directory and whole-file reads and writes.

#include <filesystem>
#include <string>

namespace corvane::testing {

// A fresh directory under the system temp dir, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Writes the content, creating missing parent directories.
void write_file(const std::filesystem::path& path, const std::string& content);
// The file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace corvane::testing
