#!/usr/bin/env bash
# Configures build/ and builds everything into it, or only the given targets.
#   scripts/build.sh [--sanitize] [<target>...]
#   --sanitize  a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer
#               into build-sanitize/ (run its tests with
#               VELMORA_BUILD_DIR=build-sanitize bash scripts/run-tests.sh)
# VELMORA_BUILD_JOBS sets the number of parallel compile jobs (default: all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=OFF)
targets=()
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build_dir=build-sanitize
      cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON)
      ;;
    -*) echo "usage: scripts/build.sh [--sanitize] [<target>...]" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done
# The Node.js that install-deps.sh chose, for npm here and for CMake's
# front-end steps, which are given its node and npm by path.
source scripts/node-path.sh
node_path=$(command -v node || true)
npm_path=$(command -v npm || true)
[ -z "$node_path" ] || cmake_args+=(-DNODE_EXECUTABLE="$node_path")
[ -z "$npm_path" ] || cmake_args+=(-DNPM_EXECUTABLE="$npm_path")
# The front end's packages, from the committed lock file; again only when
# the lock file changed since the last install.
if [ -f frontend/package-lock.json ] && { [ ! -f frontend/node_modules/.velmora-npm-ci ] || [ frontend/package-lock.json -nt frontend/node_modules/.velmora-npm-ci ]; }; then
  (cd frontend && npm ci --no-audit --no-fund && touch node_modules/.velmora-npm-ci)
fi
cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
build_args=()
[ ${#targets[@]} -eq 0 ] || build_args=(--target "${targets[@]}")
cmake --build "$build_dir" -j"${VELMORA_BUILD_JOBS:-$(nproc)}" "${build_args[@]}"
