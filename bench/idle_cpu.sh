#!/usr/bin/env bash
# Idle CPU of the desktop application on its start-up screen: the program
# and its web processes, under a virtual X server, with a home and data
# directory of their own. It waits SETTLE seconds (default 45: the dots fade
# in over the first 17), then counts the CPU time (user + system, from
# /proc/<pid>/stat) of every process of the program's session over SECONDS
# seconds (default 30) and prints it as a share of one core.
#   bash bench/idle_cpu.sh [binary]      (default build/desktop/velmora-studio)
# REDUCED_MOTION=1 runs it with the GTK setting that web pages see as
# prefers-reduced-motion.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/desktop/velmora-studio}")"
settle="${SETTLE:-45}"
span="${SECONDS_MEASURED:-30}"
if [ "${IDLE_CPU_INNER:-}" != 1 ]; then
  exec env IDLE_CPU_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$binary"
fi
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{home,data,config/gtk-3.0,cache,run}
chmod 700 "$root/run"
[ "${REDUCED_MOTION:-}" = 1 ] && printf '[Settings]\ngtk-enable-animations=false\n' >"$root/config/gtk-3.0/settings.ini"
# Nothing leaves the machine: outside requests go to a proxy that is not there.
env HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" \
  XDG_RUNTIME_DIR="$root/run" NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost \
  setsid "$binary" >"$root/output.txt" 2>&1 &
session=$!
ticks() {
  local total=0 pid fields
  for pid in $(ps -o pid= -s "$session"); do
    fields=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) && total=$((total + fields))
  done
  echo "$total"
}
sleep "$settle"
processes=$(ps -o comm= -s "$session" | sort | tr '\n' ' ')
before=$(ticks)
sleep "$span"
after=$(ticks)
kill -TERM -- "-$session" 2>/dev/null || true
sleep 2
kill -KILL -- "-$session" 2>/dev/null || true
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$span" -v p="$processes" \
  'BEGIN { printf "%.1f%% of one core over %d s (%d ticks at %d Hz): %s\n", t * 100 / (hz * s), s, t, hz, p }'
