/*
 * Classifies this start from the studio state file. read_text loads the file with a size bound and
 * without waiting, parse_studio_state turns the text into a StudioState, and detect_install_kind
 * compares its version and setup flag with the running version. Parsing accepts an object or a
 * three-element array, and a parser callback records the first repeated top-level key while the
 * library parses. Every read or parse failure falls back to Fresh, so the classification itself
 * never fails.
 */
#include "startup/install_kind.hpp"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "fs/regular_file.hpp"
#include "startup/preflight_checks.hpp"
#include "util/json_error.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace velmora_studio_lib::startup {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::preflight_checks";
using json = nlohmann::json;

// This order is also the array form's element order and the order in which duplicates and missing
// fields are reported: with both `version` and `last_startup` absent, the error names `version`.
constexpr std::array<std::string_view, 3> kFields = {"version", "setup_completed", "last_startup"};

// For example, a number where a string belongs gives "invalid type: number, expected a string".
std::string type_error(const json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

// Types are checked in field order and the first mismatch is the only one reported, so {"version":
// 1, "setup_completed": "x", ...} names just the version.
corvane::Result<StudioState, std::string> from_values(const json& version, const json& completed,
                                                      const json& last_startup) {
  if (!version.is_string()) return corvane::err(type_error(version, "a string"));
  if (!completed.is_boolean()) return corvane::err(type_error(completed, "a boolean"));
  if (!last_startup.is_string()) return corvane::err(type_error(last_startup, "a string"));
  return StudioState{version.get<std::string>(), completed.get<bool>(), last_startup.get<std::string>()};
}

// The whole file as UTF-8 text; none when it cannot be read (missing, a
// directory, no permission, not a regular file, longer than the bound) or is
// not UTF-8. Opened without waiting: a named pipe there must not hold the
// start before its first step.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = corvane::files::read_regular_file(path.string(), kMaxStudioStateBytes);
  if (!text.ok() || !corvane::text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

corvane::Result<StudioState, std::string> parse_studio_state(std::string_view text) {
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  // Runs for every parse event; a key event at depth 1 is a key of the top-level object, so
  // repeated keys inside nested values are not tracked. Only the first repeated key is kept, and
  // returning true keeps every value.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second && !duplicate) duplicate = parsed.get<std::string>();
    }
    return true;
  };
  json value;
  try {
    // A malformed document ends here with the library's message, its exception tag removed.
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return corvane::err(corvane::util::without_json_exception_tag(e.what()));
  }
  // Array form, such as ["1.0", true, "<time>"]; a two-element array gives "invalid length 2,
  // expected struct StudioState with 3 elements".
  if (value.is_array()) {
    if (value.size() != kFields.size()) {
      return corvane::err("invalid length " + std::to_string(value.size()) +
                          ", expected struct StudioState with 3 elements");
    }
    return from_values(value[0], value[1], value[2]);
  }
  if (!value.is_object()) return corvane::err(type_error(value, "struct StudioState"));
  // Duplicates are reported before missing fields, and only for the three known fields. Because
  // only the first repeated key is recorded, an unknown key repeated earlier in the text hides a
  // known one repeated later.
  for (auto field : kFields) {
    if (duplicate && *duplicate == field) return corvane::err("duplicate field `" + *duplicate + "`");
  }
  for (auto field : kFields) {
    if (!value.contains(std::string(field))) return corvane::err("missing field `" + std::string(field) + "`");
  }
  // Extra keys are ignored; the non-const lookups cannot insert here, since each key was checked
  // above.
  return from_values(value["version"], value["setup_completed"], value["last_startup"]);
}

std::pair<InstallKind, std::optional<StudioState>> detect_install_kind(const std::filesystem::path& app_data_dir,
                                                                       std::string_view current_version) {
  // A missing, oversized, non-regular or non-UTF-8 file all arrive here as no text.
  auto text = read_text(app_data_dir / kStudioStateFile);
  if (!text) {
    CORVANE_INFO(kTarget, "No .studio file found, fresh install");
    return {InstallKind::Fresh, std::nullopt};
  }
  auto state = parse_studio_state(*text);
  if (!state) {
    CORVANE_WARN(kTarget, "Failed to parse .studio file: ", state.error(), ", treating as fresh install");
    return {InstallKind::Fresh, std::nullopt};
  }
  // The version decides first, so an older version whose setup never completed is still an
  // Upgrade.
  if (state->version != current_version) {
    CORVANE_INFO(kTarget, "Version changed from ", state->version, " to ", current_version, ", upgrade startup");
    return {InstallKind::Upgrade, std::move(state).value()};
  }
  if (state->setup_completed) {
    CORVANE_INFO(kTarget, "Version unchanged (", current_version, "), subsequent startup");
    return {InstallKind::Subsequent, std::move(state).value()};
  }
  // Same version with setup unfinished: the parsed state is still returned alongside Fresh.
  CORVANE_INFO(kTarget, "Setup not completed, treating as fresh install");
  return {InstallKind::Fresh, std::move(state).value()};
}

}  // namespace velmora_studio_lib::startup
