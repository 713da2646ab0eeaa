#pragma once
// The shell plugin's open: a web, mail or telephone link to its default
// handler. Anything else (a local file, a program, another scheme) is
// refused: whatever xdg-open would do with it, this command is no way to run
// it.

#include <string>

#include "shell/plugins/common/spawn.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::opener {

corvane::Result<void, std::string> shell_open(const std::string& target, common::RunningPrograms& programs,
                                              common::Asker asker = common::Asker::Page);

}  // namespace velmora_studio_lib::shell::plugins::opener
