#pragma once
// An environment's directory, kind and pyproject.toml, looked up by its name
// in the metadata file (read without the lock).

#include <optional>
#include <string>

#include <toml++/toml.h>

#include "metadata/records.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"
#include "util/status.hpp"

namespace corvane::env {

// The recorded directory of environment `name`; none when no environment has
// that name. A failed read of the metadata file is its I/O error.
Result<std::optional<std::string>, IoError> get_env_path(const std::string& name);

// The recorded kind of environment `name`; none when no environment has that
// name. A failed read of the metadata file is its I/O error.
Result<std::optional<metadata::EnvType>, IoError> get_env_type(const std::string& name);

// <environment directory>/pyproject.toml (the file need not exist). Prints
// "getting pyproject path for: <name>" on standard error first. An unknown
// name is a NotFound error "Environment '<name>' not found in metadata".
Result<std::string, IoError> get_pyproject_path(const std::string& name);

// The parsed pyproject.toml of environment `name`, or NotFound (no such
// environment, no such file) or Internal (unreadable, not UTF-8, not TOML).
// Only a regular file of at most kMaxPyprojectBytes is read; anything else
// in its place (a named pipe, a device, a folder) is unreadable, at once.
StatusOr<toml::table> read_pyproject(const std::string& name);

// Replaces environment `name`'s pyproject.toml with `table` as TOML (keys of
// every table in ascending order; every value reads back as it was). The
// file is replaced whole through a temporary file, so an interrupted write
// never leaves it truncated; a symbolic link there stays, and the file it
// points to is the one rewritten. A file the user made read-only is not
// written; in a folder that takes no new file a writable one is written in
// place (files::replace_file_through_links). The error is the message of
// the failing step.
Result<void, std::string> write_pyproject(const std::string& name, const toml::table& table);

}  // namespace corvane::env
