#!/usr/bin/env bash
# Runs every test of an existing build. The tests run inside a private D-Bus
# session with a gnome-keyring-daemon of their own (a throwaway, unlocked
# keyring under a temporary directory), so the token store meets a real
# Secret Service and never the user's own keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
# The front-end tests run on the Node.js that install-deps.sh chose.
source scripts/node-path.sh

if [ "${VELMORA_TEST_SESSION:-}" != 1 ]; then
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    exec env VELMORA_TEST_SESSION=1 dbus-run-session -- bash "$0" "$@"
  fi
  echo "run-tests.sh: dbus-run-session or gnome-keyring-daemon missing (scripts/install-deps.sh installs them);" \
       "the keyring tests will fail" >&2
else
  source scripts/throwaway-keyring.sh
fi

# VELMORA_BUILD_DIR picks another build (build-sanitize: see build.sh).
build_dir="${VELMORA_BUILD_DIR:-build}"
if grep -q '^VELMORA_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  # Leaks inside the system's GUI and D-Bus libraries are theirs, not ours.
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
# Further arguments go to ctest (-R <pattern>, -L <label>, ...).
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300 "$@"
