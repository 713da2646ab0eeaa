#pragma once
// What a save from the page may write: only a file of one of the kinds the
// application exports (a PDF report, a project's ZIP archive), named so,
// where the user chose it in a save dialog that offered those kinds. A page
// that could save any name could write a shell's start-up file, the
// backend's settings file or a service unit wherever the user was led to
// press Return; with only these names a save writes a document, whatever
// folder it lands in. A save never goes through a link (the name the user
// saw would not be the file written) and never replaces a file of another
// kind (the user's own file of that name).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

// The extensions of the kinds the application exports, lower case, without
// the dot: "pdf", "zip".
const std::vector<std::string>& export_extensions();

// The extensions a save dialog offers (those of all its filters), lower
// case, when there is at least one and every one is an export kind; else
// why such a dialog is not shown.
corvane::Result<std::vector<std::string>, std::string> save_extensions(
    const std::vector<std::vector<std::string>>& filter_extensions);

// The path the user chose, named as a document of the dialog's kinds: a
// name that ends in none of `extensions` gets the first of them, as a name
// typed without its extension means that document. Nothing when a file is
// already there under the longer name: the dialog asked whether to replace
// the name the user typed, not that one, so the user chooses it there.
corvane::Result<std::filesystem::path, std::string> named_as_export(const std::filesystem::path& path,
                                                                    const std::vector<std::string>& extensions);

// Why a save to `path` (the path as chosen, or in resolved form) may not
// go there, or nothing when it may: its name must end in "." and one of
// `extensions` (any case), it must not be a link, and a file already there
// must be a regular file that is empty or of that kind by its first bytes.
std::optional<std::string> save_target_refusal(const std::filesystem::path& path,
                                               const std::vector<std::string>& extensions);

}  // namespace velmora_studio_lib::shell::plugins::common
