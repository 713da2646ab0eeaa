#pragma once
// A global database as the backend's start leaves it: its file with the
// current schema, and whatever rows a test says the user has made since.

#include <filesystem>
#include <string>

namespace velmora_studio_lib::testing {

// Creates the database at `path` (and its folder) as the backend does, with
// its global schema, then runs `rows` (";"-separated statements) with foreign keys off,
// so that a row can stand in one table alone. Fails the test on error.
void make_global_database(const std::filesystem::path& path, const std::string& rows = "");

}  // namespace velmora_studio_lib::testing
