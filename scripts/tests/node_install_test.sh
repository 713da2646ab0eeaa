#!/usr/bin/env bash
# install-deps.sh on systems whose Node.js is too old for the front end, or
# missing, with fakes for node, npm and apt-get on a PATH of their own: what
# it installs from where, and that the scripts after it get the new node.
# Nothing here reaches a registry or changes the system.
set -euo pipefail
source "$(dirname "$0")/cases.sh"

# A fake program that prints a version for --version.
fake_version() {  # path version
  printf '#!/bin/sh\n[ "$1" = --version ] && { echo %s; exit 0; }\nexit 1\n' "$2" >"$1"
  chmod +x "$1"
}

# The fakes log their calls; npm "installs" a node of $FAKE_NODE_VERSION and
# an npm 10 into the prefix, apt-get installs an old node and an npm.
write_fakes() {  # bin
  local bin=$1
  cat >"$bin/npm" <<'NPM'
#!/bin/bash
echo "npm $*" >>"$FAKE_LOG"
[ "$1" = --version ] && { echo 9.2.0; exit 0; }
[ "$1" = install ] && [ "$2" = --prefix ] || exit 1
mkdir -p "$3/node_modules/.bin"
printf '#!/bin/sh\n[ "$1" = --version ] && { echo %s; exit 0; }\nexit 1\n' "$FAKE_NODE_VERSION" >"$3/node_modules/.bin/node"
printf '#!/bin/sh\n[ "$1" = --version ] && { echo 10.9.4; exit 0; }\nexit 1\n' >"$3/node_modules/.bin/npm"
chmod +x "$3/node_modules/.bin/node" "$3/node_modules/.bin/npm"
NPM
  cat >"$bin/apt-get" <<APT
#!/bin/bash
echo "apt-get \$*" >>"\$FAKE_LOG"
for word in "\$@"; do
  case "\$word" in
    nodejs) printf '#!/bin/sh\n[ "\$1" = --version ] && { echo v18.19.0; exit 0; }\nexit 1\n' >"$bin/node"; chmod +x "$bin/node" ;;
    npm) cp "$bin/npm.fake" "$bin/npm" ;;
  esac
done
APT
  chmod +x "$bin/npm" "$bin/apt-get"
  cp "$bin/npm" "$bin/npm.fake"
}

run_case() {  # name, node on PATH (none|version), npm on PATH (yes|no), version npm installs, expected status
  case_name=$1
  local node=$2 npm=$3 expected=$5
  local dir="$work/$case_name"
  local bin="$dir/bin"
  mkdir -p "$bin"
  # Only what install-deps.sh runs besides the fakes.
  for tool in bash sh env dpkg-query grep awk mkdir dirname id cp chmod cat printf; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  write_fakes "$bin"
  [ "$npm" = yes ] || rm "$bin/npm"
  [ "$node" = none ] || fake_version "$bin/node" "$node"
  export FAKE_LOG="$dir/calls" FAKE_NODE_VERSION=$4 VELMORA_TOOLS_DIR="$dir/tools"
  : >"$FAKE_LOG"
  local status=0
  PATH="$bin" bash "$repo/scripts/install-deps.sh" >"$dir/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "exit status $status, not $expected: $(cat "$dir/out")"
}

# What a later script sees after sourcing the hand-over.
node_after() {  # case dir
  PATH="$1/bin" VELMORA_TOOLS_DIR="$1/tools" bash -c "source '$repo/scripts/node-path.sh'; node --version; npm --version" 2>&1
}

node_installs() { grep -c "^npm install --prefix $1/tools/node .*node@20 npm@10" "$1/calls" || true; }
apt_installs() { grep "^apt-get install" "$1/calls" | sed 's/.*--no-install-recommends //' || true; }

# Debian 12's own node, with or without npm, and no node at all: npm from
# Debian puts Node.js 20 and npm 10 into the tools folder, which comes first
# on PATH for every script after install-deps.sh.
for spec in "old-node-with-npm v18.19.0 yes" "old-node-without-npm v18.19.0 no" "no-node none no"; do
  read -r name node npm <<<"$spec"
  run_case "$name" "$node" "$npm" v20.20.2 0
  dir="$work/$name"
  [ "$(node_installs "$dir")" = 1 ] || fail "npm did not install node@20 and npm@10 once: $(cat "$dir/calls")"
  want_apt=""
  [ "$node" != none ] || want_apt="nodejs"
  [ "$npm" = yes ] || want_apt="${want_apt:+$want_apt }npm"
  got_apt=$(apt_installs "$dir" | grep -E '(^| )(nodejs|npm)$' || true)
  [ "$got_apt" = "$want_apt" ] || fail "apt-get installed '$got_apt', not '$want_apt'"
  [ "$(node_after "$dir")" = $'v20.20.2\n10.9.4' ] || fail "later scripts see: $(node_after "$dir")"
  grep -q "v18.19.0\|none" "$dir/out" || fail "the old version is not reported: $(cat "$dir/out")"

  # A second run finds the installed node and does nothing more.
  case_name="$name, second run"
  : >"$FAKE_LOG"
  PATH="$dir/bin" bash "$repo/scripts/install-deps.sh" >"$dir/out2" 2>&1 || fail "exit status $?: $(cat "$dir/out2")"
  [ "$(node_installs "$dir")" = 0 ] || fail "installed again: $(cat "$dir/calls")"
done

# A recent enough node is used as it is.
run_case recent-node v20.19.0 yes v20.20.2 0
[ "$(node_installs "$work/recent-node")" = 0 ] || fail "installed a node beside a recent one"
[ ! -e "$work/recent-node/tools" ] || fail "made a tools folder"
[ "$(node_after "$work/recent-node" | head -1)" = v20.19.0 ] || fail "later scripts see: $(node_after "$work/recent-node")"

# A node from the registry that is still too old is an error, not a success.
run_case registry-node-too-old v18.19.0 yes v20.18.1 1
grep -q "v20.18.1" "$work/registry-node-too-old/out" || fail "the installed version is not named"

finish "node install"
