#pragma once
// The files the user named in a save dialog during this run, each good for
// one save of the kinds that dialog offered (save_kinds.hpp). The page may
// write such a file (wherever it lies outside the application's data
// directory and the places no save goes to, see save_places.hpp): the user
// chose that place for it. It may write no other file, since a page that
// could write anywhere in the home folder could plant a script and a
// desktop entry that the opener would then run; and it may not come back
// to the file later, to grow it or to put something else there once the
// user has moved on.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora_studio_lib::shell::plugins::common {

class ChosenPaths {
 public:
  // Remembers the path in resolved form, for one save of a file named with
  // one of `extensions`; a path that does not resolve is not remembered.
  // Chosen twice, it is good for two.
  void remember(const std::string& path, std::vector<std::string> extensions);
  // Takes one save of `resolved` (in resolved form): the extensions of the
  // dialog it was chosen in, when the user chose it and it has not been
  // saved since. A save taken is gone, whether the write then succeeds or
  // not.
  std::optional<std::vector<std::string>> take(const std::filesystem::path& resolved);

 private:
  struct Choice {
    std::filesystem::path resolved;
    std::vector<std::string> extensions;
  };
  std::mutex mutex_;
  std::vector<Choice> choices_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
