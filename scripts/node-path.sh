# Sourced by the scripts that run Node.js or npm (install-deps.sh, build.sh,
# run-tests.sh, setup.sh): when install-deps.sh has put a Node.js of its own
# into the tools folder (on a system whose own Node.js is too old for the
# front end), that one and its npm come first on PATH from here on. CMake
# gets the same node and npm from build.sh by name.
#
# VELMORA_TOOLS_DIR: the tools folder (default: .tools/ of the repository,
# git-ignored).
velmora_tools_dir="${VELMORA_TOOLS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools}"
velmora_node_bin="$velmora_tools_dir/node/node_modules/.bin"
if [ -x "$velmora_node_bin/node" ] && [ -x "$velmora_node_bin/npm" ]; then
  case ":$PATH:" in
    *":$velmora_node_bin:"*) ;;
    *) export PATH="$velmora_node_bin:$PATH" ;;
  esac
fi

# True when the node on PATH (or the one given) is 20.19 or later: the
# oldest that the front end's build tools take.
velmora_node_is_recent() {
  local version
  version=$("${1:-node}" --version 2>/dev/null) || return 1
  printf '%s\n' "$version" | awk -F'[v.]' '{ exit !(NF >= 3 && ($2 > 20 || ($2 == 20 && $3 >= 19))) }'
}
