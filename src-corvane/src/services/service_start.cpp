/*
 * Starts a service through `uv run` with the highest-versioned matching wheel from the resources
 * directory, giving the child the backend's paths, gRPC address and telemetry settings, with the
 * request's variables laid over them. Two detached threads drain the child's stdout and stderr.
 * The stderr reader stores the pid from the "Started server process" line in a PidSlot that
 * start_service polls under its mutex. The wait ends in one of three ways: the announced pid; uv's
 * own pid once a live but silent child passes the limit; or an error once uv has exited and its
 * output has drained or the grace period has run out.
 */
#include "services/service_start.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "uv/uv_run_command.hpp"
#include "services/service_environment.hpp"
#include "util/json_error.hpp"
#include "util/text.hpp"

// VELMORA_OTLP_ENDPOINT, the collector a service reports to when the
// backend's environment names none, is a CMake cache option.

namespace corvane::services {
namespace {

constexpr const char* kTarget = "corvane::utils::methods";
constexpr std::string_view kWheelSuffix = ".whl";

using json = nlohmann::json;

// The value the hosting application supplied, else the backend's own.
std::optional<std::string> own_env(const char* name) { return services::value(name); }

// Names a JSON value's type for the error texts of parse_request_vars. Scalars carry their dumped
// value, so 5 gives "integer `5`" and true gives "boolean `true`". Arrays and objects give only
// "sequence" or "map", and a string falls to "value".
std::string json_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// The request's variables: a JSON object whose values are all texts.
Result<std::map<std::string, std::string>, std::string> parse_request_vars(const std::string& text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // A malformed text returns the exception's text through without_json_exception_tag;
    // start_service only logs it and goes on without variables.
    return err(util::without_json_exception_tag(e.what()));
  }
  // The top level must be an object: "[1]" yields "invalid type: sequence, expected a map".
  if (!value.is_object()) return err("invalid type: " + json_kind(value) + ", expected a map");
  std::map<std::string, std::string> vars;
  for (const auto& [name, v] : value.items()) {
    // The first non-text value ends the parse. For {"A":"x","B":1} this gives "invalid type:
    // integer `1`, expected a string for `B`", and the map holding A is discarded with it.
    if (!v.is_string()) return err("invalid type: " + json_kind(v) + ", expected a string for `" + name + "`");
    vars[name] = v.get<std::string>();
  }
  return vars;
}

// True for the empty text too, since all_of over no characters holds, so "" and " \n" both mean no
// variables.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Orders version texts as people read them: runs of digits by value, other
// runs by their characters ("1.10" after "1.9").
bool version_less(std::string_view a, std::string_view b) {
  // i and j walk the two texts separately, because digit runs of different lengths, such as "007"
  // against "7", advance them by different amounts.
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na = a.substr(i, ei - i);
      std::string_view nb = b.substr(j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // A longer run is the larger number, and equal lengths compare as text, which for digits
      // matches value. Comparing "1.9" with "1.10": "1" equals "1", "." equals ".", then "9" has
      // one digit against two, so "1.9" is less.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    // Outside digit runs, or where only one side has a digit, single characters compare by their
    // value.
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one text runs out, the one with less left over is smaller, so "1.0" is less than "1.0.1".
  // Equal texts leave zero on both sides and give false both ways.
  return a.size() - i < b.size() - j;
}

// One matching wheel: the full file name for ties, the version text, and the path that is
// returned.
struct WheelCandidate {
  std::string file_name;
  std::string version;
  std::filesystem::path path;
};

// Detached, a reader runs until its pipe closes, however long after start_service returns.
void start_detached(std::thread& thread) { thread.detach(); }

}  // namespace

// Only lines containing the announcement text are examined. "INFO: Started server process [4242]"
// gives parse_pid("4242"), and a "]" before the "[" gives none.
std::optional<uint32_t> server_pid_from_line(std::string_view line) {
  if (line.find(kStartedServerProcess) == std::string_view::npos) return std::nullopt;
  const auto open = line.find('[');
  const auto close = line.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return process::parse_pid(line.substr(open + 1, close - open - 1));
}

std::optional<std::filesystem::path> find_wheel(const std::filesystem::path& dir, std::string_view wheel_name) {
  std::error_code ec;
  // The error_code forms keep a missing or unreadable directory from throwing; it becomes a logged
  // error and no wheel.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    CORVANE_ERROR(kTarget, "Could not read resources directory");
    return std::nullopt;
  }
  // Wheel files are named "<distribution>-<version>-...whl", so the name
  // must be followed by "-": "src_backend" is not "src_backend_tools".
  const std::string prefix = std::string(wheel_name) + "-";
  std::vector<WheelCandidate> matches;
  // The loop stops on an iteration error as well as at the end, so a failure mid-listing ends the
  // scan with the matches found so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string file_name = text::from_utf8_lossy(it->path().filename().string());
    // Skips names too short to hold prefix and suffix: wheel "a" needs at least "a-" plus ".whl",
    // six characters. An empty wheel name skips every entry, leaving no match.
    if (wheel_name.empty() || file_name.size() < prefix.size() + kWheelSuffix.size()) continue;
    if (file_name.rfind(prefix, 0) != 0 || !file_name.ends_with(kWheelSuffix)) continue;
    // The version is the part after the prefix up to the next "-". With name "pkg",
    // "pkg-1.2.0-py3-none-any.whl" leaves "1.2.0-py3-none-any" and the version "1.2.0". Without a
    // "-", find gives npos and the whole rest is kept.
    std::string rest = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kWheelSuffix.size());
    matches.push_back({file_name, rest.substr(0, rest.find('-')), it->path()});
  }
  if (matches.empty()) {
    CORVANE_WARN(kTarget, "No wheel with name '", wheel_name, "' found in resources directory");
    return std::nullopt;
  }
  // Highest version first; among equal versions the first name.
  std::sort(matches.begin(), matches.end(), [](const WheelCandidate& a, const WheelCandidate& b) {
    // Puts a before b when b's version is the lower one, so the order is descending.
    if (version_less(b.version, a.version)) return true;
    if (version_less(a.version, b.version)) return false;
    return a.file_name < b.file_name;
  });
  const auto& chosen = matches.front().path;
  if (matches.size() == 1) {
    CORVANE_DEBUG(kTarget, "Found wheel: ", chosen.string());
  } else {
    // Several matches are logged at error level, but the highest one is still returned.
    CORVANE_ERROR(kTarget, "ERROR: Multiple wheel files found matching '", wheel_name, "': using wheel ",
                  chosen.string());
  }
  return chosen;
}

// Reads until stderr closes, logging each UTF-8 line. A pid announced later replaces an earlier
// one in the slot.
void watch_service_stderr(process::UniqueFd pipe, std::shared_ptr<PidSlot> slot) {
  process::for_each_line(pipe.get(), [&](std::string_view line) {
    if (!text::is_valid_utf8(line)) return;
    CORVANE_DEBUG(kTarget, kUvStderrPrefix, line);
    if (auto pid = server_pid_from_line(line)) {
      CORVANE_INFO(kTarget, "Found server process PID: ", *pid);
      std::lock_guard lock(slot->mutex);
      slot->pid = *pid;
    }
  });
  // Setting `ended` under the mutex after the loop tells the polling start_service that no further
  // announcement can arrive.
  std::lock_guard lock(slot->mutex);
  slot->ended = true;
}

// Only logs, but draining the pipe keeps the child from blocking on a full stdout.
void forward_service_stdout(process::UniqueFd pipe) {
  process::for_each_line(pipe.get(), [&](std::string_view line) {
    if (text::is_valid_utf8(line)) CORVANE_DEBUG(kTarget, kUvStdoutPrefix, line);
  });
}

Result<RunningService, std::string> start_service(const std::string& env_dir, const std::string& wheel_name,
                                                  const std::string& env_vars, const std::string& host, uint16_t port,
                                                  bool grpc_args, const std::string& service_command,
                                                  const ServiceStartOptions& options) {
  namespace gs = util::global_state;
  const std::string resources = gs::get_resources_path();
  const std::filesystem::path wheel_dir = std::filesystem::path(resources) / "resources";
  // The wheel is looked up before anything is spawned, so a missing wheel ends the start with no
  // process.
  auto wheel = find_wheel(wheel_dir, wheel_name);
  if (!wheel) return err("Could not find wheel file for " + wheel_name + " in resources");

  const std::string app_data = gs::get_app_data_path();
  const std::string uv_path = gs::get_uv_path();
  CORVANE_INFO(kTarget, "Running ", text::quote(service_command), " in ", text::quote(env_dir), " with ",
               text::quote(wheel->string()), " and extra resources in ", text::quote(wheel_dir.string()));

  std::map<std::string, std::string> request_vars;
  // An unparsable text is only logged; the service still starts, without request variables.
  if (is_blank(env_vars)) {
    CORVANE_DEBUG(kTarget, "No environment variables provided, continuing");
  } else if (auto parsed = parse_request_vars(env_vars); parsed.ok()) {
    request_vars = std::move(parsed).value();
  } else {
    // All or nothing: no entry of a partly valid object is applied.
    CORVANE_WARN(kTarget, "Failed to parse environment variables, continuing: ", parsed.error());
  }

  // Arguments follow the base command in this order: "--with <wheel> --directory <env>
  // --find-links <dir> <command> --host <host> --port <port>", then the optional gRPC pair.
  process::Command command = options.base_command ? options.base_command() : uv::build_uv_run_command();
  command.add_args({"--with", wheel->string(), "--directory", env_dir, "--find-links", wheel_dir.string(),
                    service_command, "--host", host, "--port", std::to_string(port)});
  const std::string grpc_host = gs::get_grpc_host();
  const std::string grpc_port = std::to_string(gs::get_grpc_port());
  command.env("APP_DATA_PATH", app_data)
      .env("RESOURCES_PATH", resources)
      .env("UV_EXECUTABLE", uv_path)
      .env("CORVANE_GRPC_HOST", grpc_host)
      .env("CORVANE_GRPC_PORT", grpc_port)
      .env("VELMORA_STUDIO_VERSION", own_env("VELMORA_STUDIO_VERSION").value_or(""))
      .env("SESSION_ID", own_env("SESSION_ID").value_or(""))
      .env("DEVICE_ID", own_env("DEVICE_ID").value_or(""))
      .env("OTEL_EXPORTER_OTLP_ENDPOINT", own_env("OTEL_EXPORTER_OTLP_ENDPOINT").value_or(VELMORA_OTLP_ENDPOINT))
      .env("OTEL_EXPORTER_OTLP_HEADERS", own_env("OTEL_EXPORTER_OTLP_HEADERS").value_or(""));
  if (grpc_args) command.add_args({"--corvane-grpc-host", grpc_host, "--corvane-grpc-port", grpc_port});
  // Last, so that the request's variables replace the fixed ones.
  for (auto& [name, value] : request_vars) command.env(name, value);
  // Both streams are piped so the two readers below can consume them.
  command.set_stdout(process::Stdio::Piped).set_stderr(process::Stdio::Piped);

  auto started = process::spawn(command);
  // A spawn failure's text is returned as it stands.
  if (!started.ok()) return err(std::move(started).error());
  process::Child child = std::move(started).value();
  const uint32_t uv_pid = child.pid;

  // Shared so that the stderr reader's copy keeps the slot alive after start_service has returned.
  auto slot = std::make_shared<PidSlot>();
  try {
    std::thread out(forward_service_stdout, std::move(child.stdout_pipe));
    start_detached(out);
    std::thread errs(watch_service_stderr, std::move(child.stderr_pipe), slot);
    start_detached(errs);
  } catch (const std::system_error& e) {
    // Without its readers the service would block on a full pipe.
    (void)process::signal(uv_pid, SIGKILL);
    return err(std::string("Failed to start the service's output readers: ") + e.what());
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Set once uv is first seen gone; from then on the exit grace applies in place of the pid wait
  // limit.
  std::optional<Clock::time_point> exited_at;
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      // An announced pid wins at any point, even after uv has exited.
      if (slot->pid) return RunningService{wheel_name, host, *slot->pid, port};
      // After uv's exit the wait ends when the reader reaches end of stream or the grace passes.
      // With the defaults of 1000 ms grace and 250 ms polls, that is about four polls.
      if (exited_at && (slot->ended || Clock::now() - *exited_at >= options.exit_grace)) break;
    }
    // The liveness check runs only until the first exit is seen.
    if (!exited_at && !process::is_running(uv_pid)) {
      exited_at = Clock::now();
      continue;  // its last lines may still be on their way
    }
    // The limit counts from spawn and applies only while uv lives; the defaults of 30000 ms at 250
    // ms polls give about 120 checks.
    if (!exited_at && Clock::now() - start >= options.pid_wait_limit) {
      CORVANE_ERROR(kTarget, kPidFallbackWarning);
      return RunningService{wheel_name, host, uv_pid, port};
    }
    // The sleep is outside the lock, so the reader can store a pid meanwhile.
    std::this_thread::sleep_for(options.poll_interval);
  }
  // An unreadable status falls back to a default ExitStatus for the message.
  const auto status = process::exit_status(uv_pid).value_or(process::ExitStatus{});
  return err("The service process exited before it announced its server process (" + status.to_string() + ")");
}

}  // namespace corvane::services
