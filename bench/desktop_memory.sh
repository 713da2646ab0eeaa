#!/usr/bin/env bash
# Runs bench/desktop_memory.mjs (the program's memory on its signed-in
# projects page beside a bare WebKitGTK window, and after opening seeded
# projects) under a virtual X server of its own, in a private D-Bus session
# with an unlocked throwaway keyring, as the desktop walk runs
# (desktop/tests/e2e/window_session.sh). The sign-in
# takes the walk's fixed loopback ports (27310, 61234): run it in a network
# namespace of its own, after scripts/build.sh:
#   unshare -n bash -c 'ip link set lo up && bash bench/desktop_memory.sh [build]'
# ROUNDS (3), PROJECTS (20) and VELMORA_BENCH_IDLE_SECONDS (10) set the runs;
# a round that fails leaves a picture and the log in build/bench-artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)

source "$source_dir/desktop/tests/e2e/window_session.sh"
window_session "$0" "$source_dir" "$build_dir"
export VELMORA_BARE_WINDOW="$build_dir/bench/bare_webkit_window"
export VELMORA_WALK_PAGE_DIR="$build_dir/desktop/walk-page"
export VELMORA_BENCH_ARTIFACTS="${VELMORA_BENCH_ARTIFACTS:-$build_dir/bench-artifacts}"
exec node "$here/desktop_memory.mjs"
