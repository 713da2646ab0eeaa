#!/usr/bin/env bash
# Runs bench/desktop_memory.mjs (the program's memory on its signed-in
# projects page beside a bare WebKitGTK window, and after opening seeded
# projects) under a virtual X server of its own, in a private D-Bus session
# with an unlocked throwaway keyring, as the desktop walk runs. The sign-in
# takes the walk's fixed loopback ports (47310, 61234): run it in a network
# namespace of its own, after scripts/build.sh:
#   unshare -n bash -c 'ip link set lo up && bash bench/desktop_memory.sh [build]'
# ROUNDS (3), PROJECTS (20) and VELMORA_BENCH_IDLE_SECONDS (10) set the runs;
# a round that fails leaves a picture and the log in build/bench-artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)

if [ "${VELMORA_BENCH_INNER:-}" != 1 ]; then
  exec env VELMORA_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
    dbus-run-session -- bash "$0" "$build_dir"
fi

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/data" "$keyring_home/runtime"
keyring_env=(env XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/runtime")
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  "${keyring_env[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null
"${keyring_env[@]}" gnome-keyring-daemon --start --components=secrets >/dev/null

source "$source_dir/scripts/node-path.sh"
export VELMORA_SOURCE_DIR="$source_dir"
export VELMORA_E2E_BINARY="${VELMORA_E2E_BINARY:-$build_dir/desktop/velmora-studio-e2e}"
export CORVANE_BINARY="$build_dir/src-corvane/corvane"
export FAKE_UV_SCRIPT="$source_dir/src-corvane/tests/fixtures/fake_uv.py"
export VELMORA_FRONTEND_DIR="$source_dir/frontend"
export VELMORA_BARE_WINDOW="$build_dir/bench/bare_webkit_window"
export VELMORA_WALK_PAGE_DIR="$build_dir/desktop/walk-page"
export VELMORA_BENCH_ARTIFACTS="${VELMORA_BENCH_ARTIFACTS:-$build_dir/bench-artifacts}"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
exec node "$here/desktop_memory.mjs"
