#!/usr/bin/env bash
# Runs the window start benchmark (build/bench/window_start_bench) on a
# virtual X server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
  env NO_AT_BRIDGE=1 build/bench/window_start_bench "$@"
