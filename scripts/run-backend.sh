#!/usr/bin/env bash
# Runs the standalone backend built into build/ on the app data directory the
# desktop app uses ($XDG_DATA_HOME/com.velmora.studio, by default
# ~/.local/share/com.velmora.studio), with the sidecar directory (where `uv`
# and `realpath` are looked for) beside the executable.
#
#   bash scripts/run-backend.sh                          # corvane start
#   bash scripts/run-backend.sh start --http-port 8081   # arguments replace `start`
#
# Ctrl-C or SIGTERM stops it, together with every process it started.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corvane="${VELMORA_BUILD_DIR:-$root/build}/src-corvane/corvane"
if [ ! -x "$corvane" ]; then
  echo "run-backend.sh: $corvane is not built yet (bash scripts/build.sh)" >&2
  exit 1
fi
# A relative XDG_DATA_HOME is to be ignored, as an unset one.
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in
  /*) ;;
  *) data_home="$HOME/.local/share" ;;
esac
app_data="$data_home/com.velmora.studio"
mkdir -p "$app_data"
[ $# -gt 0 ] || set -- start
exec "$corvane" -d "$app_data" -s "$(dirname "$corvane")" "$@"
