#!/usr/bin/env bash
# One command for a new machine: install, build, then run the desktop
# application (`setup.sh run`), the backend alone (`setup.sh backend
# [corvane arguments]`) or every test (`setup.sh test`). Each builds only
# what it runs: the application and the backend leave the tests unbuilt,
# which `setup.sh test` builds as well.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-run}"
shift || true
case "$mode" in
  # The desktop program (which embeds the front end's bundle), the backend
  # it starts, and their links beside it (the backend and uv).
  run) targets=(velmora-studio corvane velmora_sidecars)
    what="the desktop application (velmora-studio, with the front end's bundle) and its backend (corvane)" ;;
  backend) targets=(corvane) what="the backend (corvane)" ;;
  test) targets=() what="everything, the tests too" ;;
  *) echo "usage: setup.sh run|backend|test" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
# From here on the Node.js that install-deps.sh chose (the scripts below
# pick it up themselves as well).
source scripts/node-path.sh
echo "setup.sh: building $what" >&2
[ "$mode" = test ] || echo "setup.sh: the tests are built by \`bash scripts/setup.sh test\`" >&2
bash scripts/build.sh "${targets[@]}"
case "$mode" in
  run)
    # The build links uv beside the application when one is on PATH; the
    # Python runtime archive and the service wheel are not built here. The
    # application names what it lacks in the words its window uses.
    build/desktop/velmora-studio --check-installation ||
      echo "setup.sh: put uv on PATH (the build links it beside the application) and the other files at" \
        "the paths above, then run this again" >&2
    exec build/desktop/velmora-studio ;;
  backend) exec bash scripts/run-backend.sh "$@" ;;
  test) exec bash scripts/run-tests.sh ;;
esac
