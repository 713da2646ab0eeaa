#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; only the
# missing ones, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git procps
  libgtest-dev libgmock-dev libbenchmark-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsqlite3-dev nlohmann-json3-dev libtomlplusplus-dev libarchive-dev libcli11-dev
  libboost1.74-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev libsodium-dev libbrotli-dev
  python3 python3-grpcio python3-ipykernel python3-jupyter-client
  dbus gnome-keyring libsecret-tools
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev xvfb xauth util-linux fonts-dejavu-core
  minisign chromium poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end builds with Node.js 20.19 or later (not in Debian 12's own
# archive; install it from your Node.js distribution of choice).
node_version=$(node --version 2>/dev/null || true)
if ! printf '%s\n' "$node_version" | awk -F'[v.]' '{ exit !($2 > 20 || ($2 == 20 && $3 >= 19)) }'; then
  echo "install-deps.sh: Node.js >= 20.19 is needed for the front end (found: ${node_version:-none})" >&2
  exit 1
fi
