#include "app/cli.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include <CLI/CLI.hpp>

#include "util/text.hpp"

namespace corvane::app {
namespace {

constexpr char ABOUT[] = "Provides a CLI and gRPC Interface for creating and managing Python environments.";
constexpr char HELP_APP_DATA[] =
    "The path to the application data directory where corvane will store\n"
    "its metadata and create environments. If provided will create the\n"
    "directory if it does not exist.";
constexpr char HELP_SIDECAR[] = "The path where the sidecar executables can be found.";
constexpr char HELP_RESOURCES[] = "The path to the resources directory.";
constexpr char HELP_GRPC_PORT[] = "The port to run the grpc server on.";
constexpr char HELP_GRPC_HOST[] = "The host to run the grpc server on.";
constexpr char HELP_HTTP_PORT[] = "The port to run the HTTP REST API server on.";
constexpr char ABOUT_CREATE[] = "Creates a new environment.";
constexpr char ABOUT_START[] = "Starts the gRPC server.";
constexpr char ABOUT_HELP[] = "Print this message or the help of the given subcommand(s)";
constexpr char HELP_NAME[] = "The name of the environment to create.";

// Decimal digits with an optional leading "+", 0 to 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

const CLI::Validator kPort(
    [](std::string& value) -> std::string {
      if (parse_port(value)) return {};
      return "invalid value '" + value + "': not a port number in 0 to 65535";
    },
    "");

const CLI::Validator kNonEmpty(
    [](std::string& value) -> std::string {
      return value.empty() ? "a value is required but none was supplied" : std::string();
    },
    "");

std::string version_line(std::string_view subcommand) {
  return std::string(CLI_NAME) + "-" + std::string(subcommand) + " " + std::string(CLI_VERSION);
}

// The help of a subcommand lists the command's options too: they are valid
// after the subcommand as well.
class SubcommandFormatter final : public CLI::Formatter {
 public:
  explicit SubcommandFormatter(std::vector<const CLI::Option*> global) : global_(std::move(global)) {}

  std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
    if (!is_positional) opts.insert(opts.end(), global_.begin(), global_.end());
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
  }

 private:
  std::vector<const CLI::Option*> global_;
};

// A run that ends in the parser, with its exit status.
Result<Cli, int> ended(int status) { return corvane::err(status); }

}  // namespace

Result<Cli, int> parse_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{ABOUT, std::string(CLI_NAME)};
  app.require_subcommand(1);

  std::string app_data, sidecar, resources, grpc_port_text, grpc_host, http_port_text;
  auto* app_data_option =
      app.add_option("-d,--app-data-path", app_data, HELP_APP_DATA)->type_name("PATH")->check(kNonEmpty);
  auto* sidecar_option =
      app.add_option("-s,--sidecar-path", sidecar, HELP_SIDECAR)->type_name("PATH")->check(kNonEmpty);
  auto* resources_option =
      app.add_option("-r,--resources-path", resources, HELP_RESOURCES)->type_name("PATH")->check(kNonEmpty);
  app.add_option("--grpc-port", grpc_port_text, HELP_GRPC_PORT)
      ->type_name("PORT")->check(kPort)->default_val(std::to_string(DEFAULT_GRPC_PORT));
  app.add_option("--grpc-host", grpc_host, HELP_GRPC_HOST)
      ->type_name("HOST")->default_val(std::string(DEFAULT_GRPC_HOST));
  app.add_option("--http-port", http_port_text, HELP_HTTP_PORT)
      ->type_name("PORT")->check(kPort)->default_val(std::to_string(DEFAULT_HTTP_PORT));

  const std::vector<CLI::Option*> global_options =
      app.get_options([&app](const CLI::Option* option) { return option != app.get_help_ptr(); });
  auto subcommand_formatter = std::make_shared<SubcommandFormatter>(
      std::vector<const CLI::Option*>(global_options.begin(), global_options.end()));
  // After the list above: the subcommands have a version flag of their own.
  app.set_version_flag("-V,--version", std::string(CLI_NAME) + " " + std::string(CLI_VERSION), "Print version");

  std::string name;
  auto* create = app.add_subcommand("create", ABOUT_CREATE)->fallthrough();
  create->add_option("name", name, HELP_NAME)->type_name("NAME")->required()->check(kNonEmpty);
  create->set_version_flag("-V,--version", version_line("create"), "Print version");
  auto* start = app.add_subcommand("start", ABOUT_START)->fallthrough();
  start->set_version_flag("-V,--version", version_line("start"), "Print version");
  create->formatter(subcommand_formatter);
  start->formatter(subcommand_formatter);
  std::vector<std::string> help_topics;
  auto* help = app.add_subcommand("help", ABOUT_HELP)->fallthrough();
  help->add_option("subcommand", help_topics, "The subcommand whose help to print")->type_name("COMMAND");

  try {
    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return ended(EXIT_OK);
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return ended(EXIT_OK);
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return ended(EXIT_OK);
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    // A word that names no subcommand is reported as such, not as the missing subcommand.
    if (const auto rest = app.remaining(); !rest.empty() && dynamic_cast<const CLI::RequiredError*>(&error)) {
      const std::string& word = rest.front();
      message = word.rfind('-', 0) == 0 ? "unexpected argument '" + word + "' found"
                                        : "unrecognized subcommand '" + word + "'";
    }
    const CLI::App* context = &app;
    for (const CLI::App* sub : {static_cast<const CLI::App*>(create), static_cast<const CLI::App*>(start)}) {
      if (sub->parsed()) context = sub;
    }
    std::string usage_name(CLI_NAME);
    if (context != &app) usage_name += " " + context->get_name();
    err << "error: " << message << "\n\n"
        << CLI::Formatter().make_usage(context, usage_name) << "\n"
        << "For more information, try '--help'.\n";
    return ended(EXIT_USAGE);
  }

  if (help->parsed()) {
    const CLI::App* topic = &app;
    if (!help_topics.empty()) {
      try {
        topic = app.get_subcommand(help_topics.front());
      } catch (const CLI::OptionNotFound&) {
        err << "error: unrecognized subcommand '" << help_topics.front() << "'\n\n"
            << CLI::Formatter().make_usage(help, std::string(CLI_NAME) + " help") << "\n";
        return ended(EXIT_USAGE);
      }
    }
    // The command's own help: app.help() would show the help subcommand's.
    out << (topic == &app ? app.get_formatter()->make_help(&app, std::string(CLI_NAME), CLI::AppFormatMode::Normal)
                          : topic->help(std::string(CLI_NAME)));
    return ended(EXIT_OK);
  }

  Cli cli;
  if (app_data_option->count() > 0) cli.app_data_path = app_data;
  if (sidecar_option->count() > 0) cli.sidecar_path = sidecar;
  if (resources_option->count() > 0) cli.resources_path = resources;
  cli.grpc_port = *parse_port(grpc_port_text);
  cli.grpc_host = grpc_host;
  cli.http_port = *parse_port(http_port_text);
  if (create->parsed()) {
    cli.command = CreateCommand{text::from_utf8_lossy(name)};
  } else {
    cli.command = StartCommand{};
  }
  return cli;
}

namespace {

bool has_parent_part(std::string_view path) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string absolute_against(const std::string& working_directory, const std::string& path) {
  const bool absolute = !path.empty() && path.front() == '/';
  // An absolute path is kept as written, unless a ".." in it leaves a
  // folder: then it is recorded where it leads, as a relative one is.
  if (absolute && !has_parent_part(path)) return path;
  std::string out = absolute ? "/" : working_directory;
  // Where the part up to the last ".." ends in `out`.
  size_t through_parent = std::string::npos;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + at, end - at);
    if (!part.empty() && part != ".") {
      if (out.empty() || out.back() != '/') out += '/';
      out += part;
      if (part == "..") through_parent = out.size();
    }
    at = end + 1;
  }
  // A ".." is taken by the system now, as the folder it names is found
  // now: the path recorded must not go through the folder it leaves (often
  // the working directory), which may be gone by a later run, and with it
  // every environment recorded below.
  if (through_parent != std::string::npos) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(out.substr(0, through_parent).c_str(), nullptr),
                                                         &std::free);
    if (resolved && text::is_valid_utf8(resolved.get())) {
      std::string rest = out.substr(through_parent);
      out = resolved.get();
      if (!rest.empty() && out.back() == '/') rest.erase(0, 1);
      out += rest;
    }
  }
  return out;
}

Result<StartupConfig, std::string> resolve_config(const Cli& cli) {
  // Paths become texts in the settings, the metadata file and the commands
  // of every child: a path that is no text would be stored changed, and the
  // next run would no longer find what this one recorded under it.
  const std::pair<const char*, const std::optional<std::string>*> options[] = {
      {"--app-data-path", &cli.app_data_path},
      {"--sidecar-path", &cli.sidecar_path},
      {"--resources-path", &cli.resources_path},
  };
  for (const auto& [name, value] : options) {
    if (*value && !text::is_valid_utf8(**value)) {
      return err(std::string("The value of ") + name + " is not valid UTF-8: " +
                 text::quote(text::from_utf8_lossy(**value)));
    }
  }
  // A relative path is taken against the working directory once, here: the
  // paths are recorded (the environments' folders in the metadata file) and
  // handed to children that run elsewhere, and a later run started from
  // another folder must find what this one recorded.
  const auto relative = [](const std::optional<std::string>& path) {
    return !path || path->empty() || path->front() != '/';
  };
  std::string working_directory;
  if (relative(cli.app_data_path) || relative(cli.sidecar_path) || relative(cli.resources_path)) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return err("Failed to determine the current working directory: " + error.message());
    working_directory = cwd.string();
    if (!text::is_valid_utf8(working_directory)) {
      return err("The current working directory is not valid UTF-8: " +
                 text::quote(text::from_utf8_lossy(working_directory)));
    }
  }
  StartupConfig config;
  const auto resolve = [&](const std::optional<std::string>& path) {
    return path ? absolute_against(working_directory, *path) : working_directory;
  };
  config.app_data_path = resolve(cli.app_data_path);
  config.sidecar_path = resolve(cli.sidecar_path);
  config.resources_path = resolve(cli.resources_path);
  config.grpc_host = cli.grpc_host;
  config.grpc_port = cli.grpc_port;
  config.http_port = cli.http_port;
  return config;
}

}  // namespace corvane::app
