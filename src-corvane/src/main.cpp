// The standalone backend: `corvane create <NAME>` or `corvane start`.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "process/shutdown.hpp"
#include "util/standard_streams.hpp"

int main(int argc, char** argv) {
  // Before anything opens a file: the "[GRPC SERVER]" lines must not land in
  // the first file opened after a closed stdout (the metadata file, a log).
  corvane::util::keep_standard_streams_open();
  // Whoever started the backend may be gone together with the pipes it read
  // our output from; a line written there then fails with EPIPE instead of
  // killing the backend before it can stop its services. Children get the
  // default action back when they are spawned.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT stop every process the backend started before it
  // ends; without the watcher they end it at once, as by default.
  if (auto watched = corvane::process::watch_termination_signals(); !watched) {
    std::cerr << "Failed to watch for SIGTERM and SIGINT: " << watched.error() << "\n";
  }
  const int status = corvane::app::run_corvane(std::vector<std::string>(argv + 1, argv + argc));
  // A start ends as soon as one server fails, while the other may still be
  // setting up on its own thread (loading the TLS libraries, say). The
  // exit-time destructors and library unloading must not run under it: that
  // crashed the process. So the run ends the way the parent monitor ends it.
  corvane::process::exit_after_stopping_children(status);
}
