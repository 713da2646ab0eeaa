/*
 * Writes the studio state that later starts read to decide their install kind, stamped with the
 * time as formatted by rfc3339_utc. The JSON keeps its keys in insertion order and replaces the
 * old file as a whole through a private-file helper.
 */
#include "startup/preflight_checks.hpp"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/version.hpp"
#include "fs/private_files.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t fraction = nanos % 1'000'000'000;
  // Floor division for times before the epoch: half a second before it gives seconds -1 and
  // fraction 500000000, so the text shows the previous second plus ".500".
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  // The fraction uses the fewest digits of 3, 6 or 9 that stay exact: 1.5 s gives ".500", 1.00025
  // s gives ".000250", and 1 ns past a second gives ".000000001".
  if (fraction != 0) {
    char digits[16];
    if (fraction % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction / 1'000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    }
    out += digits;
  }
  out += "+00:00";
  return out;
}

corvane::Result<void, std::string> write_studio_state(const std::filesystem::path& app_data_dir,
                                                      std::chrono::system_clock::time_point now) {
  const auto path = app_data_dir / kStudioStateFile;
  // Insertion order is kept, so the file lists version, setup_completed and last_startup in that
  // order.
  nlohmann::ordered_json state;
  state["version"] = APP_VERSION;
  state["setup_completed"] = true;
  state["last_startup"] = rfc3339_utc(now);
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8; that surfaces here as an error instead of
    // escaping.
    text = state.dump(2);
  } catch (const std::exception& e) {
    return corvane::err(std::string("Failed to serialize studio state: ") + e.what());
  }
  // Written beside the state and renamed over it, so that the file is always
  // one whole state, also when two writes meet or the process stops midway;
  // owner-only, since it decides what the next start-up runs.
  const std::string target = path.string();
  auto written = corvane::files::replace_private_file(target, text);
  if (!written.ok()) return corvane::err("Failed to write studio state file: " + written.error().to_string());
  CORVANE_DEBUG("velmora_studio_lib::preflight_checks",
                "Wrote studio state: version=", APP_VERSION, ", setup_completed=true");
  return {};
}

}  // namespace velmora_studio_lib::startup
