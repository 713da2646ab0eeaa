#!/usr/bin/env bash
# One command for a new machine: install, build, then run the backend
# (`setup.sh run [corvane arguments]`, see scripts/run-backend.sh) or every
# test (`setup.sh test`).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-run}"
shift || true
bash scripts/install-deps.sh
bash scripts/build.sh
case "$mode" in
  run) exec bash scripts/run-backend.sh "$@" ;;
  test) exec bash scripts/run-tests.sh ;;
  *) echo "usage: setup.sh run|test" >&2; exit 2 ;;
esac
