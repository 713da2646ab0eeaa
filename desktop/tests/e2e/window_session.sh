# Sourced by the scripts that drive the real program in a window of its own
# (run_walk.sh, bench/desktop_memory.sh).
#
# `window_session <script> <source dir> <build dir>`: the first call re-runs
# <script> with <build dir> under a virtual X server of its own, in a private
# D-Bus session, and does not return. Inside, it starts an unlocked throwaway
# keyring there, so that the program's token store meets a real Secret
# Service and never the user's (its folder, `$keyring_home`, goes at exit),
# and exports what the harness reads of the source and build trees.
window_session() {
  local script=$1 source_dir=$2 build_dir=$3
  if [ "${VELMORA_WINDOW_SESSION:-}" != 1 ]; then
    exec env VELMORA_WINDOW_SESSION=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" \
      dbus-run-session -- bash "$script" "$build_dir"
  fi

  source "$source_dir/scripts/throwaway-keyring.sh"
  source "$source_dir/scripts/node-path.sh"
  export VELMORA_SOURCE_DIR="$source_dir"
  export VELMORA_E2E_BINARY="${VELMORA_E2E_BINARY:-$build_dir/desktop/velmora-studio-e2e}"
  export VELMORA_DRAG_SOURCE="${VELMORA_DRAG_SOURCE:-$build_dir/desktop/window_drag_source}"
  export CORVANE_BINARY="$build_dir/src-corvane/corvane"
  export FAKE_UV_SCRIPT="$source_dir/src-corvane/tests/fixtures/fake_uv.py"
  export VELMORA_FRONTEND_DIR="$source_dir/frontend"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
}
