#!/usr/bin/env bash
# Runs the start-up benchmark (build/bench/studio_start_bench): exec of
# velmora-studio to backend:initialized, with the share of each start-up
# stage, on a virtual X server of its own inside a D-Bus session as on a
# desktop. Arguments go to the benchmark (e.g. --benchmark_format=json).
set -euo pipefail
cd "$(dirname "$0")/.."
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
  env NO_AT_BRIDGE=1 GDK_BACKEND=x11 build/bench/studio_start_bench "$@"
