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
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/data" "$keyring_home/runtime"
keyring_env=(env XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/runtime")
# A random password creates and unlocks the fresh login keyring.
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  "${keyring_env[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null
"${keyring_env[@]}" gnome-keyring-daemon --start --components=secrets >/dev/null
"$binary" "$@"
