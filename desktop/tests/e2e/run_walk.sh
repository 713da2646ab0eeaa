#!/usr/bin/env bash
# Runs the walk (walk.test.mjs) under a virtual X server of its own, in a
# private D-Bus session with an unlocked throwaway keyring
# (window_session.sh).
# ctest runs it (label e2e); by hand, after scripts/build.sh (or only its
# targets velmora-studio-e2e velmora-studio corvane window_drag_source):
#   bash desktop/tests/e2e/run_walk.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)

source "$here/window_session.sh"
window_session "$0" "$source_dir" "$build_dir"
export VELMORA_STUDIO_BINARY="$build_dir/desktop/velmora-studio"
export VELMORA_E2E_ARTIFACTS="$build_dir/e2e-artifacts"
# Every stage must have run and passed: a harness that ends early (its event
# loop drained, or a signal) can leave the runner reporting the stages it
# saw as a success.
report="$keyring_home/walk.tap"
status=0
# Once the stages are done the harness ends even if something it started
# still holds its event loop.
node --test --test-force-exit --test-reporter=tap "$here/walk.test.mjs" | tee "$report" || status=$?
stages=$(grep -c '^test(' "$here/walk.test.mjs")
passed=$(grep -cE '^ok [0-9]+ ' "$report" || true)
if [ "$status" -eq 0 ] && [ "$passed" -ne "$stages" ]; then
  echo "run_walk.sh: $passed of the walk's $stages stages passed; the walk ended early" >&2
  status=1
fi
exit "$status"
