#!/usr/bin/env bash
# Runs the window start benchmark (build/bench/window_start_bench) on a
# virtual X server of its own, inside a D-Bus session as on a desktop
# (without one, GLib's attempts to reach a session bus add seconds to every
# start of either program): velmora-studio and the bare WebKitGTK window,
# serving the same built front end through the same "app" scheme, started in
# turns, 10 times each. VELMORA_BENCH_IDLE_SECONDS (10) is the idle time
# after the first paint before the memory is read. Arguments go to the
# benchmark (e.g. --benchmark_format=json).
set -euo pipefail
cd "$(dirname "$0")/.."
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
  env NO_AT_BRIDGE=1 build/bench/window_start_bench "$@"
