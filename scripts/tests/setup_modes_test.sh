#!/usr/bin/env bash
# setup.sh's modes against fakes of what they start (the package install,
# cmake, the programs and the test runner), in a copy of the scripts: what
# each mode builds, what it says it builds, and what it runs afterwards.
# Nothing here installs, builds or starts anything real.
set -euo pipefail
source "$(dirname "$0")/cases.sh"

# A tree of the three scripts under test; every program they start logs its
# arguments and succeeds.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/desktop" "$tree/bin"
cp "$repo/scripts/setup.sh" "$repo/scripts/build.sh" "$repo/scripts/node-path.sh" "$tree/scripts/"
fake() {  # path name
  printf '#!/bin/sh\necho "%s${*:+ $*}" >>"$FAKE_LOG"\n' "$2" >"$1"
  chmod +x "$1"
}
fake "$tree/scripts/install-deps.sh" install-deps
fake "$tree/scripts/run-tests.sh" run-tests
fake "$tree/scripts/run-backend.sh" run-backend
fake "$tree/build/desktop/velmora-studio" velmora-studio
fake "$tree/bin/cmake" cmake
export FAKE_LOG="$work/calls" VELMORA_BUILD_JOBS=3 VELMORA_TOOLS_DIR="$work/no-tools"

# mode | the build's targets ("" for all) | words its report names | what runs after the build
cases=(
  "run|velmora-studio corvane velmora_sidecars|velmora-studio,corvane,front end's bundle,setup.sh test|velmora-studio --check-installation;velmora-studio"
  "backend|corvane|corvane,setup.sh test|run-backend --http-port 8081"
  "test||everything|run-tests"
)
for spec in "${cases[@]}"; do
  IFS='|' read -r mode targets words after <<<"$spec"
  case_name=$mode
  : >"$FAKE_LOG"
  extra=()
  [ "$mode" != backend ] || extra=(--http-port 8081)
  status=0
  PATH="$tree/bin:$PATH" bash "$tree/scripts/setup.sh" "$mode" "${extra[@]}" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/out")"
  build_call=$(grep '^cmake --build' "$FAKE_LOG" || true)
  want="cmake --build build -j3${targets:+ --target $targets}"
  [ "$build_call" = "$want" ] || fail "built with '$build_call', not '$want'"
  IFS=',' read -ra expected_words <<<"$words"
  for word in "${expected_words[@]}"; do
    grep -qF "$word" "$work/out" || fail "its report does not name '$word': $(cat "$work/out")"
  done
  [ "$mode" != test ] || ! grep -qF "setup.sh test" "$work/out" || fail "the test mode points to itself"
  ran=$(sed -n '/^cmake --build/,$p' "$FAKE_LOG" | tail -n +2 | paste -sd ';')
  [ "$ran" = "$after" ] || fail "ran '$ran' after the build, not '$after'"
done

# An unknown mode is refused before anything is installed or built.
case_name="unknown mode"
: >"$FAKE_LOG"
status=0
PATH="$tree/bin:$PATH" bash "$tree/scripts/setup.sh" install >"$work/out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "exit status $status, not 2"
[ ! -s "$FAKE_LOG" ] || fail "started: $(cat "$FAKE_LOG")"

finish "setup modes"
