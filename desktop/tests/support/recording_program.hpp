#pragma once
// A stand-in for a desktop helper program (xdg-open, xdg-mime): a script of
// that name, placed first on PATH, that appends its arguments, one line
// each, followed by a line "--", to a log file. Given a hold file, each call
// then keeps running until that file exists (30 s at most), as an opener
// that stays with what it opened does.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_studio_lib::testing {

class RecordingProgram {
 public:
  // Installs `name` into `bin_dir` and puts `bin_dir` first on PATH.
  RecordingProgram(const std::filesystem::path& bin_dir, const std::string& name,
                   const std::filesystem::path& hold_until = {});

  // The argument lists of the calls so far.
  std::vector<std::vector<std::string>> calls() const;
  // Waits until `count` calls are recorded (the program may run detached).
  std::vector<std::vector<std::string>> wait_for_calls(size_t count,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path log_;
};

}  // namespace velmora_studio_lib::testing
