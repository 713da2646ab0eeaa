#!/usr/bin/env bash
# Runs every test of an existing build.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
