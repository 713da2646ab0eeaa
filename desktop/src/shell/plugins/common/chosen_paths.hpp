#pragma once
// The files the user named in a save dialog during this run. The page may
// write such a file wherever it lies outside the application's data
// directory: the user chose that place for it. It may write no other file,
// since a page that could write anywhere in the home folder could plant a
// script and a desktop entry that the opener would then run.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora_studio_lib::shell::plugins::common {

class ChosenPaths {
 public:
  // Remembers the path in resolved form; a path that does not resolve is
  // not remembered.
  void remember(const std::string& path);
  // The remembered paths, resolved.
  std::vector<std::filesystem::path> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
