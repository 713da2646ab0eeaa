#!/usr/bin/env bash
# Exec to exit of `corvane --help` beside `nginx -v`, two programs that do
# next to nothing once loaded, so that the difference is the loading: the
# dynamic linker's work on each program's shared libraries. The two run in
# turns, RUNS times each (default 40), and the script prints the median wall
# time of each, their ratio, and the dynamic linker's own figures
# (LD_DEBUG=statistics: startup cycles and relocations, median over the
# runs) with the number of shared libraries loaded.
#
#   bash bench/load_time.sh [corvane binary]     (default build/src-corvane/corvane)
#
# nginx comes from Debian (`bash scripts/install-deps.sh --bench`).
set -euo pipefail
cd "$(dirname "$0")/.."
corvane="${1:-build/src-corvane/corvane}"
runs="${RUNS:-40}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$corvane" ] || { echo "load_time.sh: no $corvane (build first)" >&2; exit 1; }
[ -x "$nginx_bin" ] || { echo "load_time.sh: nginx is missing (bash scripts/install-deps.sh --bench)" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.0f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall time of one run in microseconds, from bash's clock around the exec.
time_once() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

# One figure of the dynamic linker's statistics of a run.
loader_figure() {
  local pattern="$1"; shift
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null | awk -v p="$pattern" 'index($0, p) { sub(/^.*: */, ""); print $1; exit }'
}

corvane_times=() nginx_times=() corvane_cycles=() nginx_cycles=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    corvane_times+=("$(time_once "$corvane" --help)")
    nginx_times+=("$(time_once "$nginx_bin" -v)")
  else
    nginx_times+=("$(time_once "$nginx_bin" -v)")
    corvane_times+=("$(time_once "$corvane" --help)")
  fi
  corvane_cycles+=("$(loader_figure "total startup time in dynamic loader" "$corvane" --help)")
  nginx_cycles+=("$(loader_figure "total startup time in dynamic loader" "$nginx_bin" -v)")
done

corvane_us=$(printf '%s\n' "${corvane_times[@]}" | median)
nginx_us=$(printf '%s\n' "${nginx_times[@]}" | median)
corvane_cy=$(printf '%s\n' "${corvane_cycles[@]}" | median)
nginx_cy=$(printf '%s\n' "${nginx_cycles[@]}" | median)
libraries() { LD_TRACE_LOADED_OBJECTS=1 "$@" 2>/dev/null | grep -c '=>' || true; }
relocations() { loader_figure "final number of relocations:" "$@"; }

echo "runs: $runs each, alternated"
printf '%-16s %10s %14s %18s %12s\n' program "median ms" "loader cycles" "relocations" "libraries"
printf '%-16s %10.2f %14s %18s %12s\n' "corvane --help" "$(echo "$corvane_us / 1000" | bc -l)" "$corvane_cy" \
  "$(relocations "$corvane" --help)" "$(libraries "$corvane")"
printf '%-16s %10.2f %14s %18s %12s\n' "nginx -v" "$(echo "$nginx_us / 1000" | bc -l)" "$nginx_cy" \
  "$(relocations "$nginx_bin" -v)" "$(libraries "$nginx_bin")"
printf 'ratio (corvane / nginx): time %.2f, loader cycles %.2f\n' "$(echo "$corvane_us / $nginx_us" | bc -l)" \
  "$(echo "$corvane_cy / $nginx_cy" | bc -l)"
