#!/usr/bin/env bash
# wrk against the backend's /health and /api/projects (1,000 projects), side by
# side with nginx serving the same 40-byte health body from a static file.
# Usage: bench/http_wrk.sh [seconds]   (needs wrk and nginx; build first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# A backend whose global database holds 1,000 projects.
build/src-corvane/corvane start -d "$work/data" -s "$work" -r "$work" --grpc-port 0 --http-port 18181 \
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
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
until curl -sf http://127.0.0.1:18182/health >/dev/null; do sleep 0.1; done

run() {  # label url
  local out rps p99
  out=$(wrk -t4 -c64 -d"${seconds}s" --latency "$2")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-28s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
  echo "$rps" >"$work/rps-$3"
}
run "nginx static /health" http://127.0.0.1:18182/health nginx
run "corvane /health" http://127.0.0.1:18181/health health
run "corvane /api/projects" http://127.0.0.1:18181/api/projects projects
awk -v a="$(cat "$work/rps-health")" -v b="$(cat "$work/rps-nginx")" 'BEGIN {printf "corvane /health : nginx = %.2f\n", a / b}'
