#!/usr/bin/env bash
# Configures and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The front end's packages, from the committed lock file; again only when
# the lock file changed since the last install.
if [ -f frontend/package-lock.json ] && { [ ! -f frontend/node_modules/.velmora-npm-ci ] || [ frontend/package-lock.json -nt frontend/node_modules/.velmora-npm-ci ]; }; then
  (cd frontend && npm ci --no-audit --no-fund && touch node_modules/.velmora-npm-ci)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
