#!/usr/bin/env bash
# Threads and resident memory of `corvane start` before and after a burst of
# 200 concurrent GET /api/projects over 10,000 projects (about 3 MB each).
# Usage: bench/http_burst.sh [settle seconds after the burst, default 15]
# (build first; needs only /usr/bin/python3)
set -euo pipefail
cd "$(dirname "$0")/.."
settle="${1:-15}"
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

port=18183
build/src-corvane/corvane start -d "$work/data" -s "$work" -r "$work" --grpc-port 0 --http-port "$port" \
  >"$work/corvane.out" 2>"$work/corvane.err" &
pid=$!

/usr/bin/python3 - "$pid" "$port" "$work/data/databases/velmora_studio.db" "$settle" <<'PY'
import http.client, sqlite3, sys, threading, time

pid, port, db_path, settle = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])

def get(path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    connection.request("GET", path)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, body

deadline = time.time() + 30
while True:
    try:
        if get("/health")[0] == 200:
            break
    except OSError:
        pass
    if time.time() > deadline:
        sys.exit("the backend did not answer /health")
    time.sleep(0.1)

db = sqlite3.connect(db_path)
db.execute(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
    " INSERT INTO project (id, name, description, original_data_filename, tags, created_at, updated_at,"
    " team_id, created_by)"
    " SELECT 'project-' || i, 'Project ' || i, 'A description of project ' || i, 'data-' || i || '.csv',"
    " '[\"sales\",\"q' || (i % 4) || '\"]', datetime(1767225600 + i * 60, 'unixepoch'),"
    " datetime(1767225600 + i * 90, 'unixepoch') || '.123456', 'team-1', 'user-1' FROM n")
db.commit()
db.close()

def sample():
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) / 1024

status, body = get("/api/projects")  # one request first, so "idle" includes a warmed-up server
assert status == 200, status
size = len(body)
time.sleep(settle)
idle = sample()

burst = 200
start = threading.Barrier(burst)
results = [None] * burst
def one(i):
    start.wait()
    results[i] = get("/api/projects")
threads = [threading.Thread(target=one, args=(i,)) for i in range(burst)]
t0 = time.time()
for t in threads:
    t.start()
peak = (0, 0.0)
while any(t.is_alive() for t in threads):
    now = sample()
    peak = (max(peak[0], now[0]), max(peak[1], now[1]))
    time.sleep(0.02)
elapsed = time.time() - t0
ok = sum(1 for status, body in results if status == 200 and len(body) == size)
after = sample()
time.sleep(settle)
settled = sample()

print(f"answer size {size / 1e6:.1f} MB; {ok}/{burst} complete answers in {elapsed:.1f} s")
print(f"{'moment':40} {'threads':>8} {'RSS MB':>8}")
print(f"{'idle, before the burst':40} {idle[0]:8} {idle[1]:8.0f}")
print(f"{'peak during the burst (sampled)':40} {peak[0]:8} {peak[1]:8.0f}")
print(f"{'just after the burst':40} {after[0]:8} {after[1]:8.0f}")
print(f"{f'idle, {settle:.0f} s after the burst':40} {settled[0]:8} {settled[1]:8.0f}")
PY
