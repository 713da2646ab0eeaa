#!/usr/bin/env bash
# wrk against the backend's /health, side by side with nginx serving the same
# 40-byte body from a static file, in alternating runs (the machine may be
# shared, so each round measures both under the same load), then once
# against /api/projects over 1,000 projects.
#
# Usage: bash bench/http_wrk.sh [seconds per run, default 10] [rounds, default 5]
# From any folder; build first (bash scripts/build.sh). wrk and nginx come
# from Debian (scripts/install-deps.sh --bench, run here when they are
# missing); nginx runs as this user on a port of its own, its system service
# is not used. WRK_THREADS and WRK_CONNECTIONS change the load (2 and 64);
# CORVANE_BINARY measures another build of the backend; BASELINE_BINARY adds
# a second build to each round (an older commit, say), measured in turn with
# the other two, so that a change is weighed against the build before it
# under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
rounds="${2:-5}"
threads="${WRK_THREADS:-2}"
connections="${WRK_CONNECTIONS:-64}"
corvane="${CORVANE_BINARY:-build/src-corvane/corvane}"
baseline="${BASELINE_BINARY:-}"
[ -x "$corvane" ] || { echo "http_wrk.sh: $corvane is missing; build first: bash scripts/build.sh" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "http_wrk.sh: BASELINE_BINARY $baseline is not a program" >&2; exit 1; }
find_nginx() { command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true; }
nginx_bin=$(find_nginx)
if ! command -v wrk >/dev/null || [ -z "$nginx_bin" ]; then
  bash scripts/install-deps.sh --bench
  nginx_bin=$(find_nginx)
fi

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# A backend whose global database holds 1,000 projects.
"$corvane" start -d "$work/data" -s "$work" -r "$work" --grpc-port 0 --http-port 18181 \
  >"$work/corvane.out" 2>"$work/corvane.err" &
pids+=($!)
until curl -sf http://127.0.0.1:18181/health >/dev/null; do sleep 0.1; done
/usr/bin/python3 - "$work/data/databases/velmora_studio.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executemany(
    "INSERT INTO project (id, name, description, original_data_filename, tags, created_at, updated_at, team_id, created_by)"
    " VALUES (?, ?, 'benchmark project', NULL, '[\"a\",\"b\"]', '2026-01-01 08:00:00', ?, NULL, NULL)",
    [(f"p{i}", f"Project {i}", f"2026-01-02 10:{i // 60 % 60:02d}:{i % 60:02d}") for i in range(1000)])
db.commit()
PY

if [ -n "$baseline" ]; then
  "$baseline" start -d "$work/baseline-data" -s "$work" -r "$work" --grpc-port 0 --http-port 18183 \
    >"$work/baseline.out" 2>"$work/baseline.err" &
  pids+=($!)
  until curl -sf http://127.0.0.1:18183/health >/dev/null; do sleep 0.1; done
fi

# nginx with the same body as a static file.
mkdir -p "$work/www" "$work/nginx/logs"
chmod 755 "$work" "$work/www"  # nginx workers run as an unprivileged user
printf '%s' '{"service":"corvane-http","status":"ok"}' >"$work/www/health"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes auto;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:18182;
    location = /health { root $work/www; default_type application/json; }
  }
}
NGINX
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
until curl -sf http://127.0.0.1:18182/health >/dev/null; do sleep 0.1; done

# One wrk run: prints "<requests/s> <p99 in ms>".
measure() {  # url
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$1" | awk '
    /Requests\/sec/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v
    }
    END { printf "%.0f %.3f\n", rps, p99 }'
}

echo "wrk -t$threads -c$connections -d${seconds}s --latency, $rounds rounds; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
header=(round "nginx req/s" "p99 ms" "corvane req/s" "p99 ms" "rps x" "p99 x")
[ -z "$baseline" ] || header+=("baseline req/s" "p99 ms" "rps x" "p99 x")
printf '%-6s %14s %10s %14s %10s %8s %8s' "${header[@]:0:7}"
[ -z "$baseline" ] || printf ' %15s %10s %8s %8s' "${header[@]:7}"
echo
servers=(nginx corvane)
[ -z "$baseline" ] || servers+=(baseline)
declare -A port=([nginx]=18182 [corvane]=18181 [baseline]=18183) rps p99
: >"$work/rounds"
for round in $(seq 1 "$rounds"); do
  # Which server goes first turns with the rounds, so that none always meets
  # another's leftovers.
  for k in $(seq 0 $((${#servers[@]} - 1))); do
    name=${servers[$(((round - 1 + k) % ${#servers[@]}))]}
    read -r "rps[$name]" "p99[$name]" < <(measure "http://127.0.0.1:${port[$name]}/health")
  done
  awk -v r="$round" -v nr="${rps[nginx]}" -v np="${p99[nginx]}" -v cr="${rps[corvane]}" -v cp="${p99[corvane]}" \
    -v br="${rps[baseline]:-}" -v bp="${p99[baseline]:-}" 'BEGIN {
    printf "%-6s %14d %10.2f %14d %10.2f %8.2f %8.2f", r, nr, np, cr, cp, cr / nr, cp / np
    if (br != "") printf " %15d %10.2f %8.2f %8.2f", br, bp, br / nr, bp / np
    printf "\n" }' | tee -a "$work/rounds"
done
# Prints the median and range of one column of the rounds.
summary() {  # column, label
  sort -k"$1,$1"n "$work/rounds" | awk -v c="$1" -v label="$2" '{ v[NR] = $c } END {
    printf "%s median %.2f (%.2f-%.2f over %d rounds)\n", label, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}
summary 6 "corvane /health : nginx, requests/s:"
summary 7 "corvane /health : nginx, p99:       "
if [ -n "$baseline" ]; then
  summary 10 "baseline /health : nginx, requests/s:"
  summary 11 "baseline /health : nginx, p99:       "
fi
read -r p_rps p_p99 < <(measure http://127.0.0.1:18181/api/projects)
printf 'corvane /api/projects (1,000 projects): %s req/s, p99 %s ms\n' "$p_rps" "$p_p99"
