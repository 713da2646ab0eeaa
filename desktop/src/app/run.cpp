#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.hpp"
#include "app/menu_handler.hpp"
#include "app/setup.hpp"
#include "app/uuid.hpp"
#include "core/cells.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/updater/updater.hpp"
#include "startup/updater_factory.hpp"
#include "telemetry/file_logger.hpp"
#include "util/debug.hpp"
#include "util/io_error.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

constexpr const char* kTarget = "velmora_studio_lib";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

struct ContextJob {
  const shell::FrontendAssetTable* assets;
  std::optional<shell::Context> context;
  std::string failure;
};

void context_thread_main(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context =
        shell::generate_context(*job->assets, shell::build_settings(), shell::messenger_build_settings());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
}

}  // namespace

corvane::Result<void, std::string> become_process_group_leader() {
  if (getpgrp() == getpid()) return {};
  if (setpgid(0, 0) != 0) return corvane::err(corvane::os_error_text(errno));
  return {};
}

corvane::Result<void, std::string> init_session_id() {
  auto id = random_uuid_v4();
  if (!id) return corvane::err(id.error());
  if (!SESSION_ID().set(std::move(*id))) {
    std::fputs("Failed to set session ID, continuing without it\n", stderr);
  }
  return {};
}

shell::Builder app_builder() {
  namespace plugins = shell::plugins;
  shell::Builder builder;
  builder.plugin(plugins::clipboard_manager::init())
      .plugin(plugins::single_instance::init(on_second_instance))
      .plugin(plugins::deep_link::init())
      .plugin(plugins::http::init())
      .plugin(plugins::dialog::init())
      .plugin(plugins::oauth::init())
      .plugin(plugins::fs::init())
      .plugin(plugins::shell_access::init())
      .plugin(plugins::opener::init())
      .plugin(plugins::updater::init([](const plugins::updater::UpdaterSettings& settings) {
        startup::set_updater_factory(startup::make_updater_factory(settings));
      }));
  builder.invoke_handler(invoke_handler).setup(setup_app).on_menu_event(menu_handler::handle_menu_event);
  return builder;
}

bool run_with_stack(std::size_t stack_size, void (*task)(void*), void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  struct Start {
    void (*task)(void*);
    void* argument;
  } start{task, argument};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* data) -> void* {
                       auto* start = static_cast<Start*>(data);
                       start->task(start->argument);
                       return nullptr;
                     },
                     &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);
  return true;
}

corvane::Result<shell::Context, std::string> build_context_on_thread(
    const shell::FrontendAssetTable& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  if (!run_with_stack(kContextThreadStack, context_thread_main, &job)) {
    return corvane::err(std::string("unable to create thread with 8MiB stack"));
  }
  if (!job.context) {
    return corvane::err("the generated application context failed during creation: " + job.failure);
  }
  return std::move(*job.context);
}

void on_second_instance(shell::AppHandle&, const std::vector<std::string>& args, const std::string&) {
  CORVANE_DEBUG(kTarget, "Prevented new instance with args: ", corvane::debug::render(args));
}

void on_run_event(shell::AppHandle&, shell::RunEvent event) {
  if (event == shell::RunEvent::Exit) exit_process_group(::kill);
}

void exit_process_group(SignalSender send) {
  // The signal ends this process too; what the logger still holds is
  // written out first.
  file_logger::drain_installed();
  if (send(0, SIGTERM) == 0) return;
  const int error = errno;
  std::fprintf(stderr, "Failed to send SIGTERM to all process in the group: %s\n", errno_name(error).c_str());
  std::fflush(stderr);
  std::exit(1);
}

std::string errno_name(int error_number) {
  const char* name = strerrorname_np(error_number);
  return name ? name : "UnknownErrno";
}

void run() {
  if (auto leader = become_process_group_leader(); !leader) {
    std::fprintf(stderr, "Failed to start a process group of its own: %s\n", leader.error().c_str());
  }
  if (auto session = init_session_id(); !session)
    fatal("Failed to create the session ID: " + session.error());
  shell::Builder builder = app_builder();
  auto context = build_context_on_thread(shell::frontend_asset_table());
  if (!context) fatal(context.error());
  auto app = std::move(builder).build(std::move(*context));
  if (!app) fatal("error while running the Velmora Studio application: " + app.error());
  (*app)->run(on_run_event);
}

}  // namespace velmora_studio_lib
