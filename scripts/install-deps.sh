#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; only the
# missing ones, so a second run does nothing.
#   --bench  also the tools that bench/http_wrk.sh measures with (wrk, and
#            nginx to compare with; its service is not needed and may be
#            left stopped)
set -euo pipefail

# Fonts: DejaVu has the plain status marks; a warning sign written with the
# emoji selector ("⚠️") WebKitGTK draws only from a colour emoji font, and
# without one shows an empty box.
packages=(
  build-essential cmake pkg-config git procps
  libgtest-dev libgmock-dev libbenchmark-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsqlite3-dev nlohmann-json3-dev libtomlplusplus-dev libarchive-dev zlib1g-dev libcli11-dev
  libboost1.74-dev libcurl4-openssl-dev libnghttp2-dev libssl-dev libsecret-1-dev libsodium-dev libbrotli-dev
  python3 python3-grpcio python3-ipykernel python3-jupyter-client
  dbus gnome-keyring libsecret-tools
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev xvfb xauth util-linux iproute2 fonts-dejavu-core fonts-noto-color-emoji
  minisign chromium poppler-utils
  webkit2gtk-driver xdotool imagemagick sqlite3 xdg-utils
)
case "${1:-}" in
  "") ;;
  --bench) packages+=(wrk nginx-light) ;;
  *) echo "usage: scripts/install-deps.sh [--bench]" >&2; exit 2 ;;
esac

# One query for all of them.
declare -A installed=()
while read -r name status; do
  [ "$status" != ii ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end builds with Node.js 20.19 or later, which Debian 12's own
# archive does not have (it has 18). Without one, Debian's nodejs and npm
# install a Node.js 20 and an npm for it from the npm registry (the `node`
# and `npm` packages) into the tools folder; scripts/node-path.sh puts them
# first on PATH for every script after this one.
source "$(dirname "$0")/node-path.sh"
if ! velmora_node_is_recent; then
  echo "install-deps.sh: no Node.js >= 20.19 on PATH (found: $(node --version 2>/dev/null || echo none));" \
       "installing one into $velmora_tools_dir/node" >&2
  node_packages=()
  command -v node >/dev/null || node_packages+=(nodejs)
  # A Node.js from another archive brings its own npm, which Debian's npm
  # package would conflict with.
  command -v npm >/dev/null || node_packages+=(npm)
  if [ ${#node_packages[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${node_packages[@]}"
  fi
  mkdir -p "$velmora_tools_dir/node"
  npm install --prefix "$velmora_tools_dir/node" --no-save --no-package-lock --no-audit --no-fund --no-update-notifier \
    node@20 npm@10
  source "$(dirname "$0")/node-path.sh"
  if ! velmora_node_is_recent "$velmora_node_bin/node"; then
    echo "install-deps.sh: the Node.js installed into $velmora_tools_dir/node is not >= 20.19" \
         "(found: $("$velmora_node_bin/node" --version 2>/dev/null || echo none))" >&2
    exit 1
  fi
  echo "install-deps.sh: using Node.js $(node --version) and npm $(npm --version) from $velmora_node_bin" >&2
fi
