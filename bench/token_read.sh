#!/usr/bin/env bash
# Runs the token-read memory benchmark (token_read_bench.cpp) against a
# throwaway gnome-keyring in a private D-Bus session, never the user's own
# keyring. Arguments go to the benchmark. BENCH_BINARY picks another build.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${BENCH_BINARY:-build/bench/token_read_bench}"

if [ "${VELMORA_BENCH_SESSION:-}" != 1 ]; then
  exec env VELMORA_BENCH_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source scripts/throwaway-keyring.sh
"$binary" "$@"
