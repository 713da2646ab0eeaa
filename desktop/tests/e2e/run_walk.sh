#!/usr/bin/env bash
# Runs the walk (walk.test.mjs) under a virtual X server of its own, in a
# private D-Bus session with an unlocked throwaway keyring, so that the
# program's token store meets a real Secret Service and never the user's.
# ctest runs it (label e2e); by hand, after scripts/build.sh:
#   bash desktop/tests/e2e/run_walk.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)

if [ "${VELMORA_WALK_INNER:-}" != 1 ]; then
  exec env VELMORA_WALK_INNER=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
    dbus-run-session -- bash "$0" "$build_dir"
fi

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/data" "$keyring_home/runtime"
keyring_env=(env XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/runtime")
# A random password creates and unlocks the fresh login keyring.
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  "${keyring_env[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null
"${keyring_env[@]}" gnome-keyring-daemon --start --components=secrets >/dev/null

source "$source_dir/scripts/node-path.sh"
export VELMORA_SOURCE_DIR="$source_dir"
export VELMORA_E2E_BINARY="$build_dir/desktop/velmora-studio-e2e"
export VELMORA_STUDIO_BINARY="$build_dir/desktop/velmora-studio"
export CORVANE_BINARY="$build_dir/src-corvane/corvane"
export FAKE_UV_SCRIPT="$source_dir/src-corvane/tests/fixtures/fake_uv.py"
export VELMORA_E2E_ARTIFACTS="$build_dir/e2e-artifacts"
export VELMORA_FRONTEND_DIR="$source_dir/frontend"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# Every stage must have run and passed: a harness that ends early (its event
# loop drained, or a signal) can leave the runner reporting the stages it
# saw as a success.
report="$keyring_home/walk.tap"
status=0
node --test --test-reporter=tap "$here/walk.test.mjs" | tee "$report" || status=$?
stages=$(grep -c '^test(' "$here/walk.test.mjs")
passed=$(grep -cE '^ok [0-9]+ ' "$report" || true)
if [ "$status" -eq 0 ] && [ "$passed" -ne "$stages" ]; then
  echo "run_walk.sh: $passed of the walk's $stages stages passed; the walk ended early" >&2
  status=1
fi
exit "$status"
